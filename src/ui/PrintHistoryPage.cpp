/*
 * Shows the print history. HistoryModel holds the journal's rows, and HistoryFilter sits between
 * it and the table for search, sorting and cell tips. The page reloads each time it is shown, and,
 * while visible, every three seconds when the journal or the file beside it with "-wal" appended
 * has a newer modification time. Selection, search, reloads and new handlers all end in
 * updateReprintState, which sets the two buttons and the reason line. Print again and It printed
 * hand the selected job id to handlers the owner sets. A reprint's outcome arrives later through a
 * callback; marking printed answers at once. Both then reload the rows.
 */
#include "ui/PrintHistoryPage.h"

#include "app/AppTitle.h"
#include "app/ErrorGuard.h"
#include "app/Screen.h"
#include "tickets/PrintJournal.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>
#include <utility>
#include <vector>

namespace {

// How often the page looks whether the journal changed while it is shown.
constexpr int kWatchIntervalMs = 3000;

// What the words of the Outcome column mean, as the column heading's tip.
QString outcomeWords()
{
    // %1 is filled with the journal's attempt limit, so that the tip states the same number the
    // journal uses. The same text is the table's accessible description.
    return QStringLiteral(
               "completed: the printer finished printing it\n"
               "cleared at the service: Quillbay was told it printed and no longer lists it in "
               "the print queue\n"
               "waiting for the printer: sent to the printer, which has not finished it yet\n"
               "failed at the printer: the printer gave up on it; it is tried again by itself "
               "once the printer is ready\n"
               "needs a person: whether its ticket came out is unknown, or the printer failed it "
               "%1 times; it is not printed again by itself: check the printer, then choose It "
               "printed or Print again\n"
               "printed (said by hand): someone chose It printed\n"
               "reprinted by hand: printed again with Print again")
        .arg(PrintJournal::kMaxPrintAttempts);
}

// The journal's history rows as the table shows them: the visible columns as text, the hidden
// ones as the page reads them (flags as 0/1).
class HistoryModel final : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A full reset: the filter and the table drop what they had, and the filter's keys must be
    // read again through readKeys.
    void setRows(std::vector<PrintJournal::HistoryRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    void clear() { setRows({}); }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat table: a valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        // Counts every column up to and including NeedsPerson, so the hidden columns the page
        // reads exist in the model too.
        return parent.isValid() ? 0 : PrintHistoryPage::NeedsPerson + 1;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the display and edit roles carry data; the row check keeps an index left over from
        // an earlier load from reading past the rows.
        if (!index.isValid() || index.row() >= rowCount() ||
            (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        const PrintJournal::HistoryRow& row = m_rows[static_cast<size_t>(index.row())];
        switch (index.column()) {
        case PrintHistoryPage::Time:
            // Time is the text the column shows; At, a hidden column, holds the row's date-time.
            return row.time;
        case PrintHistoryPage::JobId:
            return row.jobId;
        case PrintHistoryPage::BookingReference:
            return row.bookingReference;
        case PrintHistoryPage::Printer:
            return row.printer;
        case PrintHistoryPage::Outcome:
            return row.outcome;
        case PrintHistoryPage::IsReprint:
            // Flags are ints, 0 or 1, which the page reads back with toInt().
            return int(row.reprint);
        case PrintHistoryPage::CanReprint:
            return int(row.canReprint);
        case PrintHistoryPage::PrinterKey:
            return row.printerKey;
        case PrintHistoryPage::At:
            return row.at;
        case PrintHistoryPage::NeedsPerson:
            return int(row.needsPerson);
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only the five visible columns have headings; the others fall back to the base class's
        // numbers.
        static const QStringList headings = {QStringLiteral("Time"), QStringLiteral("Job"),
                                             QStringLiteral("Booking"), QStringLiteral("Printer"),
                                             QStringLiteral("Outcome")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < headings.size())
            return headings.at(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    std::vector<PrintJournal::HistoryRow> m_rows;
};

// Keeps the rows whose booking reference or job id contains the search text, in any letter
// case. The two texts of every row are read once per load: reading them through the SQL model
// at every keystroke costs thirty times as much.
class HistoryFilter final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSearch(const QString& text)
    {
        // The search is trimmed, so leading or trailing blanks never hide rows.
        m_search = text.trimmed();
        invalidateFilter();
    }

    // After the source model was loaded.
    void readKeys()
    {
        // One key per source row: booking reference and job id joined by a line break. A search
        // from the line edit holds no break, so it matches within one of the two texts and not
        // across their join.
        const QAbstractItemModel* model = sourceModel();
        m_keys.clear();
        m_keys.reserve(model->rowCount());
        for (int row = 0; row < model->rowCount(); ++row)
            m_keys.append(model->index(row, PrintHistoryPage::BookingReference).data().toString() +
                          u'\n' + model->index(row, PrintHistoryPage::JobId).data().toString());
        // The filter runs again with the new keys.
        invalidateFilter();
    }

    // A cell's whole text is its tip: a long outcome does not fit the column.
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The tip is the cell's display text, so a cut-off outcome can be read whole.
        if (role == Qt::ToolTipRole)
            return QSortFilterProxyModel::data(index, Qt::DisplayRole);
        return QSortFilterProxyModel::data(index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only the Outcome heading gets a tip, the list of outcome words.
        if (orientation == Qt::Horizontal && section == PrintHistoryPage::Outcome &&
            role == Qt::ToolTipRole)
            return outcomeWords();
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override
    {
        if (m_search.isEmpty())
            return true;
        // filterAcceptsRow gets source row numbers, which are the keys' indexes. A row with no key
        // yet is hidden while a search is in place.
        return row < m_keys.size() && m_keys.at(row).contains(m_search, Qt::CaseInsensitive);
    }

private:
    QString m_search;
    QStringList m_keys;
};

} // namespace

PrintHistoryPage::PrintHistoryPage(QWidget* parent)
    : QWidget(parent), m_model(new HistoryModel(this)), m_filter(new HistoryFilter(this)),
      m_watch(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* searchRow = new QHBoxLayout();
    edtHistorySearch = new QLineEdit(this);
    edtHistorySearch->setObjectName(QStringLiteral("edtHistorySearch"));
    edtHistorySearch->setAccessibleName(QStringLiteral("Search"));
    edtHistorySearch->setPlaceholderText(QStringLiteral("Booking reference or job id"));
    edtHistorySearch->setClearButtonEnabled(true);
    auto* searchLabel = new QLabel(QStringLiteral("&Search"), this);
    searchLabel->setObjectName(QStringLiteral("lblHistorySearch"));
    searchLabel->setBuddy(edtHistorySearch);
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(edtHistorySearch, 1);
    layout->addLayout(searchRow);

    // The table shows the filter, never the model, so every row number the page reads is a filter
    // row.
    m_filter->setSourceModel(m_model);
    m_filter->setSortCaseSensitivity(Qt::CaseInsensitive);
    grdHistory = new QTableView(this);
    grdHistory->setObjectName(QStringLiteral("grdHistory"));
    grdHistory->setAccessibleName(QStringLiteral("Print history"));
    grdHistory->setModel(m_filter);
    grdHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    grdHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdHistory->setSortingEnabled(true);
    grdHistory->sortByColumn(-1, Qt::AscendingOrder); // as the journal gives them: newest first
    grdHistory->verticalHeader()->hide();
    grdHistory->setWordWrap(false);
    // The columns before Outcome as wide as their texts, Outcome the rest of the page: a long
    // outcome ends in "…" and its cell's tip holds the whole text.
    grdHistory->horizontalHeader()->setStretchLastSection(true);
    grdHistory->setAccessibleDescription(outcomeWords());
    layout->addWidget(grdHistory, 1);

    auto* reprintRow = new QHBoxLayout();
    lblReprintState = new QLabel(this);
    lblReprintState->setObjectName(QStringLiteral("lblReprintState"));
    // One line that never widens the window; the whole text is also its tip and the Reprint
    // button's description. (A wrapped label would make the page's height depend on its text.)
    lblReprintState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    btnReprint = new QPushButton(QStringLiteral("P&rint again"), this);
    btnReprint->setObjectName(QStringLiteral("btnReprint"));
    btnReprint->setAccessibleName(QStringLiteral("Print again"));
    btnReprint->setEnabled(false);
    btnMarkPrinted = new QPushButton(QStringLiteral("It print&ed"), this);
    btnMarkPrinted->setObjectName(QStringLiteral("btnMarkPrinted"));
    btnMarkPrinted->setAccessibleName(QStringLiteral("It printed"));
    btnMarkPrinted->setEnabled(false);

    spnKeepJobDataDays = new QSpinBox(this);
    spnKeepJobDataDays->setObjectName(QStringLiteral("spnKeepJobDataDays"));
    spnKeepJobDataDays->setRange(1, PrintJournal::kMaxKeepJobDataDays);
    spnKeepJobDataDays->setValue(PrintJournal::kDefaultKeepJobDataDays);
    spnKeepJobDataDays->setAccessibleName(QStringLiteral("Keep ticket data for reprints (days)"));
    auto* keepLabel = new QLabel(QStringLiteral("&Keep ticket data for reprints (days)"), this);
    keepLabel->setObjectName(QStringLiteral("lblKeepJobDataDays"));
    keepLabel->setBuddy(spnKeepJobDataDays);
    reprintRow->addWidget(keepLabel);
    reprintRow->addWidget(spnKeepJobDataDays);
    reprintRow->addStretch(1);
    reprintRow->addWidget(btnMarkPrinted);
    reprintRow->addWidget(btnReprint);
    layout->addLayout(reprintRow);
    // The reason on a row of its own: a wrapped label beside a button is given too little height.
    layout->addWidget(lblReprintState);

    // A search can hide the selected row, so the buttons are decided again after filtering.
    connect(edtHistorySearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        static_cast<HistoryFilter*>(m_filter)->setSearch(text);
        updateReprintState();
    });
    connect(grdHistory->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateReprintState(); });
    // The source's reset reaches the filter as a reset, which drops the selection, so the state is
    // recomputed.
    connect(m_filter, &QAbstractItemModel::modelReset, this, [this] { updateReprintState(); });
    connect(btnReprint, &QPushButton::clicked, this, &PrintHistoryPage::btnReprintClick);
    connect(btnMarkPrinted, &QPushButton::clicked, this, &PrintHistoryPage::btnMarkPrintedClick);

    m_watch->setObjectName(QStringLiteral("tmrHistoryWatch"));
    m_watch->setInterval(kWatchIntervalMs);
    // The watch stops itself once the page is hidden; showEvent starts it again.
    connect(m_watch, &QTimer::timeout, this, [this] {
        if (!isVisible()) {
            m_watch->stop();
            return;
        }
        // Any journal write after the last refresh gives a later time than m_seen and causes a
        // reload.
        if (journalChanged() != m_seen)
            refresh();
    });
    applyFontMetrics();
    updateReprintState();
}

PrintHistoryPage::~PrintHistoryPage() = default;

void PrintHistoryPage::setReprintHandler(ReprintHandler handler)
{
    // Without a reprint handler, the page explains that reprints come from the instance that
    // prints.
    m_reprint = std::move(handler);
    updateReprintState();
}

void PrintHistoryPage::setMarkPrintedHandler(MarkPrintedHandler handler)
{
    m_markPrinted = std::move(handler);
    updateReprintState();
}

// Writes may reach only the file beside the journal with "-wal" appended, so the later of the two
// modification times is taken.
QDateTime PrintHistoryPage::journalChanged() const
{
    const QString path = PrintJournal::defaultPath();
    const QDateTime file = QFileInfo(path).lastModified();
    const QDateTime log = QFileInfo(path + QStringLiteral("-wal")).lastModified();
    return std::max(file, log);
}

void PrintHistoryPage::refresh()
{
    QString selectedJob;
    bool selectedReprint = false;
    // The selection is remembered by job id and reprint flag rather than by row number, which a
    // reload changes; a job and its reprint share the job id.
    if (const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
        !rows.isEmpty()) {
        selectedJob = m_filter->index(rows.first().row(), JobId).data().toString();
        selectedReprint = m_filter->index(rows.first().row(), IsReprint).data().toInt() != 0;
    }
    // Taken before reading, so that a write during the read leaves a newer time and is picked up
    // at the next look.
    m_seen = journalChanged();
    const QString path = PrintJournal::defaultPath();
    // Nothing printed yet: no journal to read, and none is made here.
    if (!QFileInfo::exists(path)) {
        static_cast<HistoryModel*>(m_model)->clear();
        static_cast<HistoryFilter*>(m_filter)->readKeys();
        lblReprintState->setText(QStringLiteral("Nothing has been printed yet."));
        return;
    }
    try {
        // Rows reach back over the journal's keep period.
        static_cast<HistoryModel*>(m_model)->setRows(PrintJournal::readHistory(
            path, QDateTime::currentDateTime().addDays(-PrintJournal::kKeepDays)));
    } catch (...) {
        // The rows shown stay; the next look tries again.
        const QString why = currentExceptionText();
        lblReprintState->setText(why);
        lblReprintState->setToolTip(why);
        return;
    }
    static_cast<HistoryFilter*>(m_filter)->readKeys();
    // These columns stay in the model for the page to read but are not shown.
    for (const int hidden : {IsReprint, CanReprint, PrinterKey, At, NeedsPerson})
        grdHistory->setColumnHidden(hidden, true);
    // Measured once a load (a mode that measures at every layout costs with many rows).
    grdHistory->resizeColumnsToContents();
    // After measuring, Outcome takes whatever width is left.
    grdHistory->horizontalHeader()->setSectionResizeMode(Outcome, QHeaderView::Stretch);

    // The first row with the same job id and reprint flag is selected again; if the search hides
    // it, nothing is selected.
    if (!selectedJob.isEmpty()) {
        for (int row = 0; row < m_filter->rowCount(); ++row) {
            if (m_filter->index(row, JobId).data().toString() == selectedJob &&
                (m_filter->index(row, IsReprint).data().toInt() != 0) == selectedReprint) {
                grdHistory->selectRow(row);
                break;
            }
        }
    }
    updateReprintState();
}

int PrintHistoryPage::visibleRows() const
{
    // Counts rows passing the search; totalRows counts every row loaded.
    return m_filter->rowCount();
}

int PrintHistoryPage::totalRows() const
{
    return m_model->rowCount();
}

void PrintHistoryPage::applyFontMetrics()
{
    // The heights follow the font: the reason line is one text line high, and the table at least
    // five.
    const int line = fontMetrics().height();
    lblReprintState->setMinimumHeight(line);
    grdHistory->setMinimumHeight(5 * line);
}

void PrintHistoryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing reads the journal fresh before the watch takes over.
    refresh();
    m_watch->start();
}

void PrintHistoryPage::updateReprintState()
{
    const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
    QString why;
    bool can = false;
    bool needsPerson = false;
    // Reasons in order: no handler, then no selection (the last outcome or a prompt), then why the
    // journal entry cannot be reprinted.
    if (!m_reprint) {
        why = QStringLiteral("Reprints are made by the print server that prints (its tray "
                             "icon), not by this window.");
    } else if (rows.isEmpty()) {
        why = m_lastOutcome.isEmpty() ? QStringLiteral("Select a booking to reprint it.")
                                      : m_lastOutcome;
    } else {
        const std::optional<SelectedBooking> selected = selectedBooking();
        // An Entry built from the row's columns, with hasJobData taken from CanReprint, is enough
        // for unavailableReason.
        PrintJournal::Entry entry;
        entry.jobId = selected->jobId;
        entry.bookingReference = selected->reference;
        entry.hasJobData = selected->canReprint;
        needsPerson = selected->needsPerson;
        why = Reprint::unavailableReason(entry);
        can = why.isEmpty();
        // When a reprint is possible, the line shows the last outcome, which is empty unless one
        // printed.
        if (can)
            why = m_lastOutcome;
        // A booking needing a person gets the instruction, unless an outcome is waiting to be
        // shown.
        if (needsPerson && m_lastOutcome.isEmpty())
            why = QStringLiteral("This booking needs a person: check whether its ticket came "
                                 "out, then choose It printed or Print again.");
    }
    // It printed needs a booking that needs a person, plus a handler; both buttons stay off while
    // a reprint is under way.
    btnMarkPrinted->setEnabled(needsPerson && m_markPrinted && !m_reprinting);
    btnReprint->setEnabled(can && !m_reprinting);
    lblReprintState->setText(why);
    lblReprintState->setToolTip(why);
    // Read with the button, so that a screen reader says why it cannot be pressed.
    btnReprint->setAccessibleDescription(can ? QString() : why);
    btnReprint->setToolTip(can ? QString() : why);
}

std::optional<PrintHistoryPage::SelectedBooking> PrintHistoryPage::selectedBooking() const
{
    const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const int row = rows.first().row();
    SelectedBooking selected;
    selected.jobId = m_filter->index(row, JobId).data().toString();
    selected.reference = m_filter->index(row, BookingReference).data().toString();
    selected.needsPerson = m_filter->index(row, NeedsPerson).data().toInt() != 0;
    selected.canReprint = m_filter->index(row, CanReprint).data().toInt() != 0;
    // Used in the questions: reference "AB12" with job "77" gives "booking AB12 (job 77)"; with no
    // reference, "job 77".
    selected.name =
        selected.reference.isEmpty()
            ? QStringLiteral("job %1").arg(selected.jobId)
            : QStringLiteral("booking %1 (job %2)").arg(selected.reference, selected.jobId);
    return selected;
}

void PrintHistoryPage::btnReprintClick()
{
    const std::optional<SelectedBooking> selected = selectedBooking();
    if (!selected || !m_reprint)
        return;
    // For a booking needing a person, the question warns that a second print makes a second valid
    // ticket.
    const QString question =
        selected->needsPerson
            ? QStringLiteral("Print %1 again?\n\nIf its ticket already came out, choose It "
                             "printed instead: printing it again makes a second valid ticket. "
                             "Once it has printed, the booking is cleared at the service.")
                  .arg(selected->name)
            : QStringLiteral("Print %1 again?\n\nThe booking stays as it is at the service.")
                  .arg(selected->name);
    // With no screen set, the reprint goes ahead without a question.
    if (m_screen && !m_screen->ask(appTitle(), question))
        return;
    // Both buttons are off until the outcome arrives.
    m_reprinting = true;
    updateReprintState();
    m_reprint(selected->jobId,
              [page = QPointer<PrintHistoryPage>(this)](const Reprint::Outcome& outcome) {
                  if (!page)
                      return;
                  page->m_reprinting = false;
                  // Only a printed outcome stays on the reason line. A failure is told as a
                  // warning, and the line falls back to its usual reason.
                  page->m_lastOutcome =
                      outcome.result == Reprint::Result::Printed ? outcome.text : QString();
                  if (outcome.result != Reprint::Result::Printed && page->m_screen)
                      page->m_screen->tell(appTitle(), outcome.text, MessageIcon::Warning);
                  if (page)
                      page->refresh();
              });
}

void PrintHistoryPage::btnMarkPrintedClick()
{
    const std::optional<SelectedBooking> selected = selectedBooking();
    if (!selected || !m_markPrinted)
        return;
    if (m_screen &&
        !m_screen->ask(appTitle(),
                       QStringLiteral("Did the ticket of %1 come out of the printer?\n\nThe "
                                      "booking then counts as printed: it is cleared at the "
                                      "service and not printed again.")
                           .arg(selected->name)))
        return;
    // The handler answers at once, so the outcome is handled here rather than in a callback.
    const Reprint::Outcome outcome = m_markPrinted(selected->jobId);
    m_lastOutcome = outcome.result == Reprint::Result::Printed ? outcome.text : QString();
    if (outcome.result != Reprint::Result::Printed && m_screen)
        m_screen->tell(appTitle(), outcome.text, MessageIcon::Warning);
    // The row's outcome has changed in the journal, so the rows are read again.
    refresh();
}
