#pragma once

#include <QString>

// Tickets in the "PDF file" printer's folder hold customers' names, addresses and barcodes that
// let a holder in; the journal holds the poll's job data, the log booking references, the
// settings the printer ID. All of it is for the user who runs the program: folders 0700, files
// 0600. The program sets a process umask of 077 at its start, so whatever Qt, SQLite or libcups
// create there is private too; the files holding ticket data are also given their mode where
// they are made, and what an earlier version left open is narrowed at each start.

// Creates `path` and every missing parent, and gives the folder itself to its owner only. False
// when it is not a folder afterwards.
bool makePrivateFolder(const QString& path);

// Gives the file `path` to its owner only (0600), without following a symbolic link.
bool makeFileOwnerOnly(const QString& path);

// Narrows access to the owner for the data folder `folder` itself, the program's folders in it
// (Settings, Log, Templates, Journal, Output, Download), the files directly in those and the
// lock file printing.lock: group and others lose every right. No symbolic link is followed, and
// nothing outside those, or owned by another user, is touched. Returns how many it changed.
int narrowDataFolderAccess(const QString& folder);
