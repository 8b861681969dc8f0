#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// The settings record: every stored setting. One instance lives for the whole process
// (appSetting()); loadSettings/saveSettings move the stored fields to and from
// Settings/userSettings.ini. Every field is empty, false or 0 until loadSettings runs. What the
// link check finds at run time is in LinkState.
struct ProgramSettings
{
    QString urlAPI;          // read-only: host or host:port of the API endpoints
    QString urlCDN;          // read-only: host or host:port of the content host
    QString printServerGUID; // run-time: derived from the host name at every load
    QString printerGUID;     // stored as identifier text, held in plain
    bool QuillbayHQ = false; // read-only
    QString printer;
    QString templateDesc;
    QString templateFile;
    bool includeAddress = false;
    bool includeReceipt = false;
    bool pollAlways = false;
    QTime pollFrom;
    QTime pollTo;
    qint32 pollInterval = 0;
    QDate updateLastCheck;
    bool updateOn = false;
    bool updateEvery = false;
    qint32 updateEveryNo = 0;
    bool internetConnectionWebPost = false;
    qint32 keepJobDataDays = 0; // how long a printed job's data is kept for a reprint
    QString identifierKey;      // read-only: key of the identifier cipher
    QString caFile;             // read-only: extra CA bundle trusted for the service
};

// The process-wide settings record.
ProgramSettings& appSetting();
