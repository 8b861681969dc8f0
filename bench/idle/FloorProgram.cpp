// The floor a waiting print server is measured against: only what no print server can skip.
// A tray icon, the CUPS destinations read once, a local socket for a second start to reach it,
// and every few seconds one HTTPS request over one reused libcurl handle (its connection and
// TLS session kept alive) followed by one synced SQLite write. Each poll prints a line, so
// the benchmark counts them.
//
//   floorProgram URL CA_FILE DATABASE SOCKET_NAME [SECONDS]

#include <QApplication>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cups/cups.h>
#include <curl/curl.h>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

size_t keepReply(char* data, size_t size, size_t count, void* reply)
{
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

struct CurlHandleFree
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct DatabaseClose
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: floorProgram URL CA_FILE DATABASE SOCKET_NAME [SECONDS]\n");
        return 64;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string url = argv[1];
    const std::string caFile = argv[2];
    const int seconds = argc > 5 ? std::atoi(argv[5]) : 5;

    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    menu.addAction(QStringLiteral("Exit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();

    // The printers to choose from, read once as a print server reads them at start.
    cups_dest_t* dests = nullptr;
    const int destCount = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cupsFreeDests(destCount, dests);

    QLocalServer channel;
    QLocalServer::removeServer(QString::fromLocal8Bit(argv[4]));
    if (!channel.listen(QString::fromLocal8Bit(argv[4]))) {
        std::fprintf(stderr, "cannot listen on %s\n", argv[4]);
        return 1;
    }
    QObject::connect(&channel, &QLocalServer::newConnection, &channel, [&channel] {
        while (QLocalSocket* peer = channel.nextPendingConnection())
            peer->deleteLater();
    });

    sqlite3* opened = nullptr;
    if (sqlite3_open(argv[3], &opened) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 1;
    }
    const std::unique_ptr<sqlite3, DatabaseClose> db(opened);
    sqlite3_exec(db.get(),
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE IF NOT EXISTS polls(id INTEGER PRIMARY KEY, at TEXT);",
                 nullptr, nullptr, nullptr);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::unique_ptr<CURL, CurlHandleFree> curl(curl_easy_init());
    std::string reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "printServerGUID=x&printerGUID=x");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keepReply);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);

    long polls = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        reply.clear();
        const CURLcode result = curl_easy_perform(curl.get());
        sqlite3_exec(db.get(), "INSERT OR REPLACE INTO polls(id, at) VALUES (1, datetime('now'))",
                     nullptr, nullptr, nullptr);
        std::printf("poll %ld: %s, %zu bytes\n", ++polls,
                    result == CURLE_OK ? "answered" : curl_easy_strerror(result), reply.size());
        std::fflush(stdout);
    });
    timer.start(seconds * 1000);
    const int status = QApplication::exec();
    curl_global_cleanup();
    return status;
}
