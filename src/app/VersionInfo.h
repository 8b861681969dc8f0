#pragma once

#include <QString>

// The items of the program's version information, in their traditional order (values 0 to 9).
enum VersionItem : int
{
    vtCompanyName,
    vtFileDescription,
    vtFileVersion,
    vtInternalName,
    vtLegalCopyright,
    vtLegalTradeMark,
    vtOriginalFileName,
    vtProductName,
    vtProductVersion,
    vtComments,
};

// The item's text, compiled in from the build's project version; empty for an item the
// program does not carry.
QString getVersionInfo(VersionItem item);
