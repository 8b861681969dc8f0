#include "ui/PrintHistoryPage.h"

#include "app/AppTitle.h"
#include "app/Screen.h"
#include "tickets/PrintJournal.h"

#include <QAtomicInt>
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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the page looks whether the journal changed while it is shown.
constexpr int kWatchIntervalMs = 3000;

// What the words of the Outcome column mean, as the column heading's tip.
QString outcomeWords()
{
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

// Keeps the rows whose booking reference or job id contains the search text, in any letter
// case. The two texts of every row are read once per load: reading them through the SQL model
// at every keystroke costs thirty times as much.
class HistoryFilter final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSearch(const QString& text)
    {
        m_search = text.trimmed();
        invalidateFilter();
    }

    // After the source model was loaded.
    void readKeys()
    {
        const QAbstractItemModel* model = sourceModel();
        m_keys.clear();
        m_keys.reserve(model->rowCount());
        for (int row = 0; row < model->rowCount(); ++row)
            m_keys.append(model->index(row, PrintHistoryPage::BookingReference).data().toString() +
                          u'\n' + model->index(row, PrintHistoryPage::JobId).data().toString());
        invalidateFilter();
    }

    // A cell's whole text is its tip: a long outcome does not fit the column.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::ToolTipRole)
            return QSortFilterProxyModel::data(index, Qt::DisplayRole);
        return QSortFilterProxyModel::data(index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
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
        return row < m_keys.size() && m_keys.at(row).contains(m_search, Qt::CaseInsensitive);
    }

private:
    QString m_search;
    QStringList m_keys;
};

} // namespace

PrintHistoryPage::PrintHistoryPage(QWidget* parent)
    : QWidget(parent), m_model(new QSqlQueryModel(this)), m_filter(new HistoryFilter(this)),
      m_watch(new QTimer(this))
{
    static QAtomicInt counter;
    m_connection = QStringLiteral("printHistory-%1").arg(counter.fetchAndAddRelaxed(1));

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

    connect(edtHistorySearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        static_cast<HistoryFilter*>(m_filter)->setSearch(text);
        updateReprintState();
    });
    connect(grdHistory->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateReprintState(); });
    connect(m_filter, &QAbstractItemModel::modelReset, this, [this] { updateReprintState(); });
    connect(btnReprint, &QPushButton::clicked, this, &PrintHistoryPage::btnReprintClick);
    connect(btnMarkPrinted, &QPushButton::clicked, this, &PrintHistoryPage::btnMarkPrintedClick);

    m_watch->setObjectName(QStringLiteral("tmrHistoryWatch"));
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, [this] {
        if (!isVisible()) {
            m_watch->stop();
            return;
        }
        if (journalChanged() != m_seen)
            refresh();
    });
    applyFontMetrics();
    updateReprintState();
}

PrintHistoryPage::~PrintHistoryPage()
{
    m_model->clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

void PrintHistoryPage::setReprintHandler(ReprintHandler handler)
{
    m_reprint = std::move(handler);
    updateReprintState();
}

void PrintHistoryPage::setMarkPrintedHandler(MarkPrintedHandler handler)
{
    m_markPrinted = std::move(handler);
    updateReprintState();
}

bool PrintHistoryPage::openJournal()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isValid() && db.isOpen())
        return true;
    const QString path = PrintJournal::defaultPath();
    // Nothing printed yet: no journal to read, and none is made here.
    if (!QFileInfo::exists(path))
        return false;
    if (!db.isValid())
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    return db.open();
}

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
    if (const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
        !rows.isEmpty()) {
        selectedJob = m_filter->index(rows.first().row(), JobId).data().toString();
        selectedReprint = m_filter->index(rows.first().row(), IsReprint).data().toInt() != 0;
    }
    m_seen = journalChanged();
    if (!openJournal()) {
        m_model->clear();
        static_cast<HistoryFilter*>(m_filter)->readKeys();
        lblReprintState->setText(QStringLiteral("Nothing has been printed yet."));
        return;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(PrintJournal::historySql());
    const QString since =
        PrintJournal::sinceValue(QDateTime::currentDateTime().addDays(-PrintJournal::kKeepDays));
    query.addBindValue(since);
    query.addBindValue(since);
    query.exec();
    m_model->setQuery(std::move(query));
    // Every row at once, so that the search sees them all.
    while (m_model->canFetchMore())
        m_model->fetchMore();
    static_cast<HistoryFilter*>(m_filter)->readKeys();
    // Read to its end, SQLite's statement is reset and holds no snapshot: the loop can empty
    // the write-ahead log after a prune while the page shows the rows.

    const QStringList headings = {QStringLiteral("Time"), QStringLiteral("Job"),
                                  QStringLiteral("Booking"), QStringLiteral("Printer"),
                                  QStringLiteral("Outcome")};
    for (int i = 0; i < headings.size(); ++i)
        m_model->setHeaderData(i, Qt::Horizontal, headings[i]);
    for (const int hidden : {IsReprint, CanReprint, PrinterKey, At, NeedsPerson})
        grdHistory->setColumnHidden(hidden, true);
    // Measured once a load (a mode that measures at every layout costs with many rows).
    grdHistory->resizeColumnsToContents();
    grdHistory->horizontalHeader()->setSectionResizeMode(Outcome, QHeaderView::Stretch);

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
    return m_filter->rowCount();
}

int PrintHistoryPage::totalRows() const
{
    return m_model->rowCount();
}

void PrintHistoryPage::applyFontMetrics()
{
    const int line = fontMetrics().height();
    lblReprintState->setMinimumHeight(line);
    grdHistory->setMinimumHeight(5 * line);
}

void PrintHistoryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    m_watch->start();
}

void PrintHistoryPage::updateReprintState()
{
    const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
    QString why;
    bool can = false;
    bool needsPerson = false;
    if (!m_reprint) {
        why = QStringLiteral("Reprints are made by the print server that prints (its tray "
                             "icon), not by this window.");
    } else if (rows.isEmpty()) {
        why = m_lastOutcome.isEmpty() ? QStringLiteral("Select a booking to reprint it.")
                                      : m_lastOutcome;
    } else {
        const int row = rows.first().row();
        PrintJournal::Entry entry;
        entry.jobId = m_filter->index(row, JobId).data().toString();
        entry.bookingReference = m_filter->index(row, BookingReference).data().toString();
        entry.hasJobData = m_filter->index(row, CanReprint).data().toInt() != 0;
        needsPerson = m_filter->index(row, NeedsPerson).data().toInt() != 0;
        why = Reprint::unavailableReason(entry);
        can = why.isEmpty();
        if (can)
            why = m_lastOutcome;
        if (needsPerson && m_lastOutcome.isEmpty())
            why = QStringLiteral("This booking needs a person: check whether its ticket came "
                                 "out, then choose It printed or Print again.");
    }
    btnMarkPrinted->setEnabled(needsPerson && m_markPrinted && !m_reprinting);
    btnReprint->setEnabled(can && !m_reprinting);
    lblReprintState->setText(why);
    lblReprintState->setToolTip(why);
    // Read with the button, so that a screen reader says why it cannot be pressed.
    btnReprint->setAccessibleDescription(can ? QString() : why);
    btnReprint->setToolTip(can ? QString() : why);
}

void PrintHistoryPage::btnReprintClick()
{
    const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
    if (rows.isEmpty() || !m_reprint)
        return;
    const int row = rows.first().row();
    const QString jobId = m_filter->index(row, JobId).data().toString();
    const QString reference = m_filter->index(row, BookingReference).data().toString();
    const QString booking = reference.isEmpty()
                                ? QStringLiteral("job %1").arg(jobId)
                                : QStringLiteral("booking %1 (job %2)").arg(reference, jobId);
    const bool needsPerson = m_filter->index(row, NeedsPerson).data().toInt() != 0;
    const QString question =
        needsPerson
            ? QStringLiteral("Print %1 again?\n\nIf its ticket already came out, choose It "
                             "printed instead: printing it again makes a second valid ticket. "
                             "Once it has printed, the booking is cleared at the service.")
                  .arg(booking)
            : QStringLiteral("Print %1 again?\n\nThe booking stays as it is at the service.")
                  .arg(booking);
    if (m_screen && !m_screen->ask(appTitle(), question))
        return;
    m_reprinting = true;
    updateReprintState();
    m_reprint(jobId, [page = QPointer<PrintHistoryPage>(this)](const Reprint::Outcome& outcome) {
        if (!page)
            return;
        page->m_reprinting = false;
        page->m_lastOutcome = outcome.result == Reprint::Result::Printed ? outcome.text : QString();
        if (outcome.result != Reprint::Result::Printed && page->m_screen)
            page->m_screen->tell(appTitle(), outcome.text, MessageIcon::Warning);
        if (page)
            page->refresh();
    });
}

void PrintHistoryPage::btnMarkPrintedClick()
{
    const QModelIndexList rows = grdHistory->selectionModel()->selectedRows();
    if (rows.isEmpty() || !m_markPrinted)
        return;
    const int row = rows.first().row();
    const QString jobId = m_filter->index(row, JobId).data().toString();
    const QString reference = m_filter->index(row, BookingReference).data().toString();
    const QString booking = reference.isEmpty()
                                ? QStringLiteral("job %1").arg(jobId)
                                : QStringLiteral("booking %1 (job %2)").arg(reference, jobId);
    if (m_screen &&
        !m_screen->ask(appTitle(),
                       QStringLiteral("Did the ticket of %1 come out of the printer?\n\nThe "
                                      "booking then counts as printed: it is cleared at the "
                                      "service and not printed again.")
                           .arg(booking)))
        return;
    const Reprint::Outcome outcome = m_markPrinted(jobId);
    m_lastOutcome = outcome.result == Reprint::Result::Printed ? outcome.text : QString();
    if (outcome.result != Reprint::Result::Printed && m_screen)
        m_screen->tell(appTitle(), outcome.text, MessageIcon::Warning);
    refresh();
}
