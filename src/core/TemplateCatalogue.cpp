/*
 * Fills the ticket template picker from the service and makes sure the template file a job needs
 * is in the templates folder and loads. refreshTemplateListAsync posts the printer GUID; when the
 * reply comes, pickerEntries turns it into descriptions, file names and a selection, and it keeps
 * the saved template selectable even when the service listed nothing. downloadTemplatesAsync first
 * asks needsDownload, which checks a present file through loads, and fetches only a file that is
 * missing or does not load, with downloadCheck guarding what gets stored. m_loaded keeps a
 * size-and-time stamp per path, filled by loads and by remember after a stored download, so an
 * unchanged file is not checked again on every poll.
 */
#include "core/TemplateCatalogue.h"

#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/JsonValue.h"
#include "app/PlainFileName.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "tickets/TemplateCheck.h"
#include "tickets/TemplateName.h"

#include <QFileInfo>

namespace {

void logRefused(const QString& fileName)
{
    writeDebugLog(QStringLiteral("Ticket template refused (not a plain file name): ") +
                  loggableName(fileName));
}

} // namespace

TemplateCatalogue::TemplateCatalogue(ServiceClient& client, LinkStatus& link, Screen& screen)
    : m_client(client), m_link(link), m_screen(screen)
{}

TemplateCatalogue::LoadedFile TemplateCatalogue::stamp(const QString& path)
{
    const QFileInfo info(path);
    // The metadata-change time is part of the stamp as well, so a file rewritten with the same
    // size and modification time still counts as changed.
    return {info.size(), info.lastModified(), info.metadataChangeTime()};
}

bool TemplateCatalogue::loads(const QString& path)
{
    // Loading costs as much as a layout, and the poll asks once per job: a file that loaded is
    // trusted until it changes.
    const LoadedFile now = stamp(path);
    // An unknown path gives a default stamp with size -1, which no real file has, so the first
    // call for a path always checks the file.
    if (m_loaded.value(path) == now)
        return true;
    // An empty problem text means the report engine can load the file.
    const QString problem = templateFileProblem(path);
    if (problem.isEmpty()) {
        m_loaded.insert(path, now);
        return true;
    }
    // The stale stamp is dropped so the next call checks the file again instead of trusting an
    // older load.
    m_loaded.remove(path);
    // Damaged on disk (or an error page kept by an earlier version): fetched again, and kept
    // until a template that loads has arrived.
    writeDebugLog(QStringLiteral("Ticket template cannot be loaded, fetching it again: ") +
                  problem);
    return false;
}

TemplateCatalogue::PickerEntries TemplateCatalogue::pickerEntries(const QString& reply,
                                                                  const QString& templateFile,
                                                                  const QString& templateDesc)
{
    PickerEntries entries;
    // Only a reply that looks like a JSON object is parsed; anything else leaves the lists empty
    // and the selection at -1, so the saved-template fallback below decides.
    if (LinkStatus::isObjectReply(reply)) {
        // A reply that does not parse or lacks the list counts as an empty list.
        JsonValue parsed;
        try {
            parsed = JsonValue::parse(reply);
        } catch (const JsonError&) {
        }
        // The list may come as an array or as an object; for an object only its member values are
        // used, in the object's order.
        if (const JsonValue* list = parsed.member(QStringLiteral("promoterTicketTemplate"))) {
            std::vector<const JsonValue*> items;
            if (list->isArray()) {
                for (const JsonValue& item : list->items())
                    items.push_back(&item);
            } else if (list->isObject()) {
                for (const JsonValue::Member& member : list->members())
                    items.push_back(&member.second);
            }
            for (const JsonValue* item : items) {
                const QString file =
                    item->memberText(QStringLiteral("promoterTicketTemplateFilename"));
                // An entry with no file name is kept, so its description still shows. A refused
                // name skips both texts, so descriptions and files stay paired by index.
                if (!isPlainFileName(file) && !file.isEmpty()) {
                    logRefused(file);
                    continue;
                }
                entries.descriptions.append(
                    item->memberText(QStringLiteral("promoterTicketTemplateDesc")));
                entries.files.append(file);
            }
        }
        // indexOf gives -1 when the saved file is not among the offered ones.
        entries.selected = static_cast<int>(entries.files.indexOf(templateFile));
    }
    // A saved template the service did not list is added as a last entry and selected. Its
    // description is the saved description or, when that is empty, the file name minus four
    // characters: "gala.fr3" shows as "gala".
    if (entries.selected < 0 && templateFile.contains(QStringLiteral(".fr3"))) {
        entries.descriptions.append(templateDesc.isEmpty() ? templateFile.chopped(4)
                                                           : templateDesc);
        entries.files.append(templateFile);
        entries.selected = static_cast<int>(entries.files.size()) - 1;
    }
    return entries;
}

void TemplateCatalogue::refreshTemplateListAsync(QObject* context, std::function<void()> done)
{
    const ProgramSettings& setting = appSetting();
    m_screen.setBusy(true);
    // The picker is cleared while the request runs, so a list from an earlier reply is never shown
    // as current.
    m_screen.setTemplateList({}, {}, -1);
    m_screen.selectPrinter(setting.printer);
    m_client.postToServiceAsync(
        QStringLiteral("/printServer_api_template.php"),
        {{QStringLiteral("printerGUID"), encryptIdentifier(setting.printerGUID)}},
        m_link.requestErrorHandler(), AgentRule::Program, context,
        [this, done = std::move(done)](const ServiceClient::AsyncReply& reply) {
            // An application-mode failure leaves the list unavailable; the link check reports
            // outages.
            const ProgramSettings& now = appSetting();
            // Settings are read again here rather than captured, so a template chosen while the
            // request was pending is the one selected.
            const PickerEntries entries =
                pickerEntries(reply.text, now.templateFile, now.templateDesc);
            m_screen.setTemplateList(entries.descriptions, entries.files, entries.selected);
            m_screen.setBusy(false);
            if (done)
                done();
        });
}

bool TemplateCatalogue::needsDownload(const QString& fileName)
{
    // No template name means nothing to fetch.
    if (fileName.isEmpty())
        return false;
    // A name that is not a plain file name is handed to refuseTemplateName before any path is
    // built from it.
    if (!isPlainFileName(fileName))
        refuseTemplateName(fileName);
    const QString path = templatesFolder() + u'/' + fileName;
    // A file counts as needing a download when it is missing, or when it is present but does not
    // load.
    return !(QFileInfo::exists(path) && loads(path));
}

DownloadCheck TemplateCatalogue::downloadCheck(const QString& fileName)
{
    // A reply that is not a template (an error page served with status 200) never replaces
    // anything.
    return [fileName, folder = templatesFolder()](const QByteArray& content) {
        try {
            checkTemplateData(content, fileName, folder);
        } catch (...) {
            writeDebugLog(QStringLiteral("Ticket template download refused: ") +
                          currentExceptionText());
            throw;
        }
    };
}

QString TemplateCatalogue::templateUrl(const QString& fileName)
{
    return ServiceClient::contentUrl(QStringLiteral("/printServer/templates/") + fileName);
}

void TemplateCatalogue::downloadTemplatesAsync(const QString& fileName, QObject* context,
                                               std::function<void(std::exception_ptr)> done)
{
    // Anything needsDownload throws goes to done, so the caller always hears back through done and
    // never through an exception.
    try {
        if (!needsDownload(fileName)) {
            done(nullptr);
            return;
        }
    } catch (...) {
        done(std::current_exception());
        return;
    }
    m_screen.setBusy(true);
    m_client.downloadToFileAsync(
        templateUrl(fileName), templatesFolder(), fileName, context,
        [this, fileName, done = std::move(done)](const ServiceClient::AsyncDownload& result) {
            m_screen.setBusy(false);
            // Only a stored download with no error is recorded. Its content already passed
            // downloadCheck, so loads will not check it again on the next poll.
            if (!result.error && result.outcome == DownloadOutcome::Stored)
                remember(fileName);
            done(result.error);
        },
        {}, downloadCheck(fileName));
}

void TemplateCatalogue::remember(const QString& fileName)
{
    // The path is built exactly as in needsDownload, so the key matches what loads looks up.
    const QString path = templatesFolder() + u'/' + fileName;
    m_loaded.insert(path, stamp(path));
}
