#pragma once

#include "tickets/Reprint.h"

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QAbstractTableModel;
class QTableView;
class QTimer;
class Screen;

// The Print History page's body: the bookings that need a person first, then the journal's last
// 30 days, newest first; a search field that filters by booking reference or job id as one
// types; "Print again" and, for a booking that needs a person, "It printed"; and the setting of
// how long a job's ticket data is kept for a reprint. The rows come from the journal's own
// reading of its history (PrintJournal::readHistory), read-only, so the page never holds up the
// loop's writes.
class PrintHistoryPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintHistoryPage)

public:
    explicit PrintHistoryPage(QWidget* parent = nullptr);
    ~PrintHistoryPage() override;

    // Prints a booking again (the print loop's reprint); without one the button stays disabled
    // and says that only the instance that prints can reprint.
    // Prints the booking of `key` again; `done` gets the outcome, now or later.
    using ReprintHandler = std::function<void(const QString& key, Reprint::Done done)>;
    void setReprintHandler(ReprintHandler handler);
    // Marks a booking that needs a person as printed ("It printed"); without one the button
    // stays disabled.
    using MarkPrintedHandler = std::function<Reprint::Outcome(const QString& key)>;
    void setMarkPrintedHandler(MarkPrintedHandler handler);
    // Where the confirmation is asked and a refusal told (the window). Not owned.
    void setScreen(Screen* screen) { m_screen = screen; }

    // Reads the journal again, keeping the search and, where it is still there, the selection.
    void refresh();
    // Rows shown now (after the search) and in all.
    int visibleRows() const;
    int totalRows() const;

    void btnReprintClick();
    void btnMarkPrintedClick();
    // Room for two lines of the reason and a few rows, whatever the reason says now: the
    // window sizes itself by its pages when the font changes (SettingsPages calls this then).
    void applyFontMetrics();

    QLineEdit* edtHistorySearch = nullptr;
    QTableView* grdHistory = nullptr;
    QPushButton* btnReprint = nullptr;
    QPushButton* btnMarkPrinted = nullptr;
    QLabel* lblReprintState = nullptr;
    QSpinBox* spnKeepJobDataDays = nullptr;

    // The columns of the rows (the query's), the hidden ones included.
    enum Column
    {
        Time,
        JobId,
        BookingReference,
        Printer,
        Outcome,
        IsReprint,
        CanReprint,
        PrinterKey,
        At,
        NeedsPerson,
    };

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The booking of the selected row, as the buttons ask about it.
    struct SelectedBooking
    {
        QString jobId;
        QString reference;
        QString name; // "booking A12BCD (job 12)", or "job 12" without a reference
        bool needsPerson = false;
        bool canReprint = false;
    };
    std::optional<SelectedBooking> selectedBooking() const;
    void updateReprintState();
    QDateTime journalChanged() const;

    QAbstractTableModel* m_model;
    QSortFilterProxyModel* m_filter;
    QTimer* m_watch;
    QDateTime m_seen;
    ReprintHandler m_reprint;
    MarkPrintedHandler m_markPrinted;
    Screen* m_screen = nullptr;
    QString m_lastOutcome;
    // A reprint is on its way (its template may be fetched first): Reprint waits for it.
    bool m_reprinting = false;
};
