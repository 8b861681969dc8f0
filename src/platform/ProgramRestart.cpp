/*
 * Records a restart request in a process-wide flag. RestartAfterExit's destructor acts on that
 * flag by starting the saved program detached, and it reports a failure on stderr.
 */
#include "platform/ProgramRestart.h"

#include <QProcess>
#include <cstdio>

namespace {

bool& restartFlag()
{
    static bool requested = false;
    return requested;
}

} // namespace

void requestRestart()
{
    restartFlag() = true;
}

bool restartRequested()
{
    return restartFlag();
}

bool startAgain(const QString& program, const QStringList& arguments)
{
    // An empty program, for example when setProgram was never called, counts as not started.
    return !program.isEmpty() && QProcess::startDetached(program, arguments);
}

RestartAfterExit::~RestartAfterExit()
{
    if (!restartRequested())
        return;
    if (!startAgain(m_program, m_arguments))
        std::fprintf(stderr, "printServer: the program could not be started again (%s)\n",
                     qPrintable(m_program));
}

void RestartAfterExit::setProgram(const QString& program, const QStringList& arguments)
{
    m_program = program;
    m_arguments = arguments;
}
