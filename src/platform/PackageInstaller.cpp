#include "platform/PackageInstaller.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <memory>

namespace {

// How long the desktop may take to say which program opens packages.
constexpr int kQueryTimeoutMs = 10000;

// `done`, called once whatever happens first.
class Once
{
public:
    explicit Once(std::function<void(bool)> done) : m_done(std::move(done)) {}
    void operator()(bool started)
    {
        if (!m_done)
            return;
        auto done = std::move(m_done);
        m_done = nullptr;
        done(started);
    }

private:
    std::function<void(bool)> m_done;
};

} // namespace

void startPackageInstaller(QProcess& process, const QString& packagePath,
                           std::function<void(bool started)> done)
{
    const auto finish = std::make_shared<Once>(std::move(done));
    // xdg-open hands files to the desktop's programs only where there is a display, and tries
    // a web browser when nothing else takes a file; a package needs a real handler, so one must
    // be named before anything is started.
    if ((qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) ||
        !QFileInfo(packagePath).isFile()) {
        (*finish)(false);
        return;
    }
    const QString path = QFileInfo(packagePath).absoluteFilePath();
    // The query belongs to the process it prepares: gone with it.
    auto* query = new QProcess(&process);
    query->setStandardErrorFile(QProcess::nullDevice());
    auto* limit = new QTimer(query);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, query, [query] { query->kill(); });
    QObject::connect(query, &QProcess::finished, &process,
                     [query, &process, path, finish](int exitCode, QProcess::ExitStatus status) {
                         query->deleteLater();
                         const bool named = status == QProcess::NormalExit && exitCode == 0 &&
                                            !query->readAllStandardOutput().trimmed().isEmpty();
                         if (!named) {
                             (*finish)(false);
                             return;
                         }
                         QObject::connect(&process, &QProcess::started, &process,
                                          [finish] { (*finish)(true); });
                         QObject::connect(&process, &QProcess::errorOccurred, &process,
                                          [finish](QProcess::ProcessError error) {
                                              if (error == QProcess::FailedToStart)
                                                  (*finish)(false);
                                          });
                         process.start(QStringLiteral("xdg-open"), {path});
                     });
    QObject::connect(query, &QProcess::errorOccurred, &process,
                     [query, finish](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         query->deleteLater();
                         (*finish)(false);
                     });
    query->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QString::fromLatin1(kDebianPackageMimeType)});
    limit->start(kQueryTimeoutMs);
}
