#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress window of the update download: the file's name after "File :", a progress bar,
// the bytes received after "Progress :", the speed after "Transfer rate :" and "Cancel". It is
// modal and stays on top of other windows; the download closes it when it ends.
class DownloadProgressWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadProgressWindow)

public:
    DownloadProgressWindow(const QString& title, const QString& fileName, QWidget* parent);
    ~DownloadProgressWindow() override;

    // Shows how far the download is (total 0: not known yet) and lets the window's events run,
    // so Cancel can be pressed also while the caller blocks. False once Cancel was pressed.
    bool setProgress(qint64 received, qint64 total);
    bool wasCancelled() const { return m_cancelled; }

    QPushButton* btnCancel() const { return m_btnCancel; }

protected:
    void reject() override; // Escape and the close box cancel as Cancel does

private:
    QLabel* m_lblFileA;
    QProgressBar* m_progress;
    QLabel* m_lblProgressA;
    QLabel* m_lblTransferRateA;
    QPushButton* m_btnCancel;
    QElapsedTimer m_elapsed;
    bool m_cancelled = false;
};
