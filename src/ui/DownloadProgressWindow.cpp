/*
 * Builds the update download's progress dialog and updates it from byte counts. setProgress fills
 * the bar and labels from those counts and from the time since construction, and returns false
 * once reject has set the cancelled flag. Cancel, Escape and the close box all go through reject,
 * which only marks the window cancelled and leaves closing it to the caller.
 */
#include "ui/DownloadProgressWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A label that names the value label beside it, so assistive technology finds it by caption.
QLabel* captionFor(const QString& caption, QLabel* value, QWidget* parent)
{
    // Making the value label the caption's buddy and giving it the caption as its accessible name
    // pairs the two labels for assistive technology.
    auto* label = new QLabel(caption, parent);
    label->setBuddy(value);
    value->setAccessibleName(caption);
    return label;
}

} // namespace

DownloadProgressWindow::DownloadProgressWindow(const QString& title, const QString& fileName,
                                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_lblFileA(new QLabel(fileName, this)), m_progress(new QProgressBar(this)),
      m_lblProgressA(new QLabel(this)), m_lblTransferRateA(new QLabel(this)),
      m_btnCancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("DownloadProgressWindow"));
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    m_lblFileA->setObjectName(QStringLiteral("lblFileA"));
    m_progress->setObjectName(QStringLiteral("pbDownload"));
    m_progress->setAccessibleName(QStringLiteral("Download progress"));
    // A 0 to 0 range shows a busy indicator until a report with a known total sets a real range.
    m_progress->setRange(0, 0);
    m_lblProgressA->setObjectName(QStringLiteral("lblProgressA"));
    m_lblTransferRateA->setObjectName(QStringLiteral("lblTransferRateA"));
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnCancel->setAccessibleName(QStringLiteral("Cancel"));

    auto* form = new QFormLayout();
    form->addRow(captionFor(QStringLiteral("File :"), m_lblFileA, this), m_lblFileA);
    form->addRow(m_progress);
    form->addRow(captionFor(QStringLiteral("Progress :"), m_lblProgressA, this), m_lblProgressA);
    form->addRow(captionFor(QStringLiteral("Transfer rate :"), m_lblTransferRateA, this),
                 m_lblTransferRateA);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(m_btnCancel, &QPushButton::clicked, this, &DownloadProgressWindow::reject);
    // The transfer rate in setProgress is averaged over the whole time since this start.
    m_elapsed.start();
}

DownloadProgressWindow::~DownloadProgressWindow() = default;

bool DownloadProgressWindow::setProgress(qint64 received, qint64 total)
{
    const QLocale locale;
    if (total > 0) {
        // The bar counts in thousandths: 250 received of 1000 gives 250. The clamp keeps a
        // received count above the total at 1000.
        m_progress->setRange(0, 1000);
        m_progress->setValue(static_cast<int>(std::min<qint64>(received * 1000 / total, 1000)));
        m_lblProgressA->setText(
            QStringLiteral("%1 of %2")
                .arg(locale.formattedDataSize(received), locale.formattedDataSize(total)));
    } else {
        m_lblProgressA->setText(locale.formattedDataSize(received));
    }
    // The 1 ms floor avoids dividing by zero on a very early report. For example, 2000000 bytes
    // after 4000 ms gives 500000 bytes per second before formatting.
    const qint64 ms = std::max<qint64>(m_elapsed.elapsed(), 1);
    m_lblTransferRateA->setText(locale.formattedDataSize(received * 1000 / ms) +
                                QStringLiteral("/s"));
    // Reports arrive through the event loop, which paints the window and delivers Cancel in
    // between. Running other events from here could end the download, and with it this window,
    // inside its own report.
    return !m_cancelled;
}

void DownloadProgressWindow::reject()
{
    // QDialog::reject is not called, so the window stays open. The flag reaches the caller through
    // setProgress and wasCancelled, and disabling the button ignores further presses.
    m_cancelled = true;
    m_btnCancel->setEnabled(false);
}
