#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

// "printServer [--instance NAME] --status [--json]": how printing goes on this data folder, for
// a person or a monitoring check. What only the running instance knows (link, last poll, a
// request past its deadline) it answers over its instance socket; the rest (settings, printer,
// journal) is read from the data folder, so the query also answers when none runs. Exit status
// 0 when printing is healthy, 1 when not, 3 when no instance runs; 64 for a wrong argument.
int runStatusCommand(int argc, char** argv);

// The mode ("headless", "tray", "show") of the instance that answers on `socket`; nothing when
// it does not answer within `timeoutMs`.
std::optional<QString> runningInstanceMode(const QString& socket, int timeoutMs);

inline constexpr int kStatusHealthy = 0;
inline constexpr int kStatusUnhealthy = 1;
inline constexpr int kStatusNotRunning = 3;
