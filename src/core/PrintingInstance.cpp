/*
 * Runs one start of the program on its data folder. The constructor picks a printing or
 * configuration claim from the mode. open() creates the signal watch first, then records the
 * command for a restart, listens on the instance socket and publishes its path (or an empty one),
 * and builds the core and its status. A printing instance passes each socket message first to the
 * status, then to the front, then to the reprint handler. claim() comes before open(), and open()
 * before start(), which uses both the core and the signal watch.
 */
#include "core/PrintingInstance.h"

#include "app/AppTitle.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "core/PrintCore.h"
#include "core/ReprintRequest.h"
#include "core/RunningInstanceStatus.h"

#include <QCoreApplication>
#include <cstdio>

PrintingInstance::PrintingInstance(StartMode mode, QString modeName)
    : m_mode(mode), m_modeName(std::move(modeName)),
      m_claim(dataFolder(), isTrayInstance(mode) ? InstanceClaim::Kind::Printing
                                                 : InstanceClaim::Kind::Configuration)
{}

PrintingInstance::~PrintingInstance()
{
    // The core goes before the screen it reports to, the socket it answers on and the signals
    // it watches.
    m_status.reset();
    // The status is reset first because it holds a reference to the core it reports on.
    m_core.reset();
}

bool PrintingInstance::prints() const
{
    return isTrayInstance(m_mode);
}

bool PrintingInstance::claim()
{
    return m_claim.take();
}

bool PrintingInstance::open()
{
    m_termination = std::make_unique<TerminationSignals>();
    // The restart repeats this instance's arguments and then the caller's own arguments, with
    // mid(1) dropping the program path.
    m_restart.setProgram(QCoreApplication::applicationFilePath(),
                         instanceArguments() + QCoreApplication::arguments().mid(1));
    const bool listening = m_server.listen(m_claim.socketPath());
    // When the socket cannot listen, an empty path is published instead of one nobody answers on.
    m_claim.publishSocket(listening ? m_claim.socketPath() : QString());
    if (!listening)
        std::fprintf(stderr, "%s: a later \"show\" start cannot reach this instance: %s\n",
                     qPrintable(appTitle()), qPrintable(m_server.errorString()));

    m_core = std::make_unique<PrintCore>(m_mode, m_screen);
    m_status = std::make_unique<RunningInstanceStatus>(*m_core, m_modeName);
    // `printServer --status` and `--reprint` reach the instance that prints through its
    // socket; the front answers what is its own.
    if (prints())
        m_server.setReplyHandler([this](const QByteArray& message, InstanceServer::Reply reply) {
            // Only the status request, the front's own messages and "reprint " requests are taken;
            // answerReprintRequest returns false for anything else.
            if (m_status->answer(message, reply))
                return true;
            if (m_frontReplies && m_frontReplies(message, reply))
                return true;
            return answerReprintRequest(m_core->cycle(), message, std::move(reply));
        });
    connect(m_core.get(), &PrintCore::finished, this, [this] {
        // Whether a restart is wanted is read only once the core has finished; with no ending set,
        // nothing follows.
        const bool restart = m_core->restartWanted();
        if (m_ending)
            m_ending(restart);
    });
    return listening;
}

void PrintingInstance::setFrontReplies(InstanceServer::ReplyHandler handler)
{
    m_frontReplies = std::move(handler);
}

QString PrintingInstance::start(const std::function<void()>& steps)
{
    // Needs open() to have run first, because it dereferences both the core and the signal watch.
    const QString failure = m_core->runStart(*m_termination, steps);
    if (!failure.isEmpty()) {
        // The program never runs half-initialised: it says why and ends.
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), qPrintable(failure));
        logError(failure);
    }
    return failure;
}
