#pragma once

#include <QDateTime>
#include <QDialog>
#include <functional>

class QLabel;
class QUrl;

// The about box: the program's name, file version and build time, and a link to the service's
// website. Built afresh each time the tray menu opens it.
class AboutBox final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutBox)

public:
    using OpenUrl = std::function<bool(const QUrl&)>;

    // openUrl hands the website address to the desktop (tests record it instead).
    explicit AboutBox(QWidget* owner, OpenUrl openUrl = {});
    ~AboutBox() override;

    static QString websiteAddress();
    // "Build: " and the time the program file was last modified, to the file-date resolution
    // of two seconds, in the user's short date and long time (no time at exactly midnight).
    static QString buildText(const QDateTime& modified);

    QLabel* version() const { return m_version; }
    QLabel* build() const { return m_build; }
    QLabel* lblAboutBoxVisit2() const { return m_link; }

    // Sets the build text; runs each time the dialog becomes active.
    void showBuildTime();
    // Opens the link's own text in the default web browser; nothing is reported on failure.
    void lblAboutBoxVisit2Click();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OpenUrl m_openUrl;
    QLabel* m_version;
    QLabel* m_build;
    QLabel* m_link;
};
