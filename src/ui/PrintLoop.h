#pragma once

#include <QObject>
#include <QString>
#include <memory>

class TfrmMain;
class ServiceSession;

// The program's main job, wired into the window: the template catalogue, the poll cycle with
// its clearing, the job printing on the chosen printer and the test ticket. Lives as long as
// the window (its QObject parent).
class PrintLoop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintLoop)

public:
    PrintLoop(TfrmMain& form, ServiceSession& service);
    ~PrintLoop() override;

    // Installs the template list step of the start sequence, the tick of tmrPoll and the
    // "Print Test Ticket" button.
    void install();

    // tmrPoll's tick: one poll cycle. An error that ends it is logged and shown without
    // blocking, once while it repeats. A tick that arrives while the previous one is still in
    // progress (a request that keeps the interface alive) does nothing, so cycles never pile up.
    void pollTick();
    void refreshTemplateList();
    void downloadTemplates(const QString& fileName);
    void btnPrintTestTicketClick();

private:
    struct Parts;
    TfrmMain& m_form;
    std::unique_ptr<Parts> m_parts;
    bool m_inTick = false;
    QString m_lastTickError;
};
