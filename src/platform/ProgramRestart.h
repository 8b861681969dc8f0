#pragma once

#include <QString>
#include <QStringList>

// Starting the program again after an update was installed. The new process is started only
// once this one has let go of its instance lock (RestartAfterExit goes last at the end of the
// entry routine), so it never finds the old instance still counted and ends at once.
void requestRestart();
bool restartRequested();

// Starts the program file `program` with `arguments` on its own, outliving this process; true
// when it started.
bool startAgain(const QString& program, const QStringList& arguments);

// Declared before the instance lock in the entry routine, so that it is destroyed after it:
// when a restart was requested, the destructor starts the program again in the same mode.
class RestartAfterExit final
{
public:
    RestartAfterExit() = default;
    ~RestartAfterExit();
    RestartAfterExit(const RestartAfterExit&) = delete;
    RestartAfterExit& operator=(const RestartAfterExit&) = delete;

    // The program file and arguments of this start, taken while the file is still the one
    // this process runs.
    void setProgram(const QString& program, const QStringList& arguments);

private:
    QString m_program;
    QStringList m_arguments;
};
