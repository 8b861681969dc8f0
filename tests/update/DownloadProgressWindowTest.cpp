// The progress window of the update download, driven as the window drives it.
#include "ui/DownloadProgressWindow.h"

#include "app/StartMode.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

TEST(DownloadProgressWindow, ShowsTheDownloadAndCancelsOnRequest)
{
    SettingsWindow form(StartMode::Show, false);
    form.beginProgress(
        QStringLiteral("Downloading Quillbay Vivivaz Ivavoz Odeve Dededi 7.4.0.19 ..."),
        QStringLiteral("printserver_7.4.0.19_amd64.deb"));
    DownloadProgressWindow* window = form.progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Downloading Quillbay Vivivaz Ivavoz Odeve Dededi 7.4.0.19 ..."));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* file = window->findChild<QLabel*>(QStringLiteral("lblFileA"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text(), QStringLiteral("printserver_7.4.0.19_amd64.deb"));
    EXPECT_EQ(file->accessibleName(), QStringLiteral("File :"));

    EXPECT_TRUE(form.showProgress(512 * 1024, 2048 * 1024));
    EXPECT_EQ(window->findChild<QProgressBar*>(QStringLiteral("pbDownload"))->value(), 250);
    const QString progress = window->findChild<QLabel*>(QStringLiteral("lblProgressA"))->text();
    EXPECT_EQ(progress, QStringLiteral("512.00 KiB of 2.00 MiB"));
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("lblTransferRateA"))
                    ->text()
                    .endsWith(QLatin1String("/s")));

    // Cancel: the next report of progress stops the download.
    window->btnCancel()->click();
    EXPECT_FALSE(form.showProgress(600 * 1024, 2048 * 1024));
    form.endProgress();
    EXPECT_EQ(form.progressWindow(), nullptr);
    // Without a window nothing cancels.
    EXPECT_TRUE(form.showProgress(1, 2));
}

TEST(DownloadProgressWindow, AReportLeavesTheDownloadsEndToTheEventLoop)
{
    // The download's end is already queued when a report of its progress is handled: it closes
    // the window. Run from inside the report, it would free the window under it (the
    // sanitizers abort the run).
    SettingsWindow form(StartMode::Show, false);
    form.beginProgress(QStringLiteral("Downloading"), QStringLiteral("printserver_7.4.0.19.deb"));
    bool ended = false;
    QMetaObject::invokeMethod(
        &form,
        [&form, &ended] {
            form.endProgress();
            ended = true;
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(form.showProgress(1024, 2048));
    EXPECT_FALSE(ended);
    ASSERT_NE(form.progressWindow(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended);
    EXPECT_EQ(form.progressWindow(), nullptr);
}

} // namespace
