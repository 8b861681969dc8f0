#pragma once

#include "service/ServiceClient.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class QObject;

class LinkStatus;
class Screen;

// The account's ticket templates: the list the service offers, shown in the template picker,
// and the template files kept in the Templates folder.
class TemplateCatalogue final
{
public:
    TemplateCatalogue(ServiceClient& client, LinkStatus& link, Screen& screen);

    // Asks the service for the account's templates and fills the template picker, keeping the
    // saved choice selectable even when the service cannot be asked. Nothing waits for the
    // reply: the picker is filled, and `done` runs, when it arrives (dropped once `context` is
    // gone).
    void refreshTemplateListAsync(QObject* context, std::function<void()> done = {});

    // Makes sure a template file that the report engine loads is in the Templates folder,
    // fetching it from the content host when it is missing or no longer loads; a present file
    // that loads is used as it is. A download that does not load (an error page) is refused and
    // logged, and replaces nothing. A name that is not a plain file name is refused (logged,
    // and an AppError) before anything is fetched or written. Nothing waits for the content
    // host: `done` gets what kept the file from being fetched (a ServiceError for a failed or
    // refused download in application mode), or null when it is in place or, in system mode,
    // simply stayed as it was; unless `context` is gone.
    void downloadTemplatesAsync(const QString& fileName, QObject* context,
                                std::function<void(std::exception_ptr)> done);
    // Whether fileName must be fetched: false for none or a stored file that loads; a name that
    // is not a plain file name is refused (throws).
    bool needsDownload(const QString& fileName);

    // The picker's entries for a template list reply: descriptions, file names and the selected
    // index (-1 for none), by the rules of the saved template. Names that are not plain file
    // names are left out and logged.
    struct PickerEntries
    {
        QStringList descriptions;
        QStringList files;
        int selected = -1;
    };
    static PickerEntries pickerEntries(const QString& reply, const QString& templateFile,
                                       const QString& templateDesc);

private:
    // A stored template file as it was when it last loaded: checked again only once it changed.
    struct LoadedFile
    {
        qint64 size = -1;
        QDateTime modified;
        QDateTime metadataChanged;
        bool operator==(const LoadedFile&) const = default;
    };
    static LoadedFile stamp(const QString& path);
    bool loads(const QString& path);
    static DownloadCheck downloadCheck(const QString& fileName);
    static QString templateUrl(const QString& fileName);
    void remember(const QString& fileName);

    ServiceClient& m_client;
    LinkStatus& m_link;
    Screen& m_screen;
    QHash<QString, LoadedFile> m_loaded; // by path
};
