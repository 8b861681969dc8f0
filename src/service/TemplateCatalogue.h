#pragma once

#include <QString>
#include <QStringList>

class LinkStatus;
class Screen;
class ServiceClient;

// The account's ticket templates: the list the service offers, shown in the template picker,
// and the template files kept in the Templates folder.
class TemplateCatalogue final
{
public:
    TemplateCatalogue(ServiceClient& client, LinkStatus& link, Screen& screen);

    // Asks the service for the account's templates and fills the template picker, keeping the
    // saved choice selectable even when the service cannot be asked.
    void refreshTemplateList();

    // Makes sure a template file is in the Templates folder, fetching it from the content host
    // when missing; a present file is used as it is. A name that is not a plain file name is
    // refused (logged, and an AppError) before anything is fetched or written. In application
    // mode a failed download throws ServiceError; in system mode the file simply stays missing.
    void downloadTemplates(const QString& fileName);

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
    ServiceClient& m_client;
    LinkStatus& m_link;
    Screen& m_screen;
};
