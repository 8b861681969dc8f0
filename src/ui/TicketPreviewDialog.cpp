/*
 * Builds a test ticket without printing it and shows it page by page. The layout function gives
 * the ticket job its own tables, report, busy state and printer, whose print-prepared callback
 * keeps the laid-out pages instead of sending them out. The dialog takes those pages and renders
 * one at a time into a label inside a scroll area. The Previous and Next buttons call showPage,
 * which keeps the current index, the page text and the buttons' enabled states in step.
 */
#include "ui/TicketPreviewDialog.h"

#include "app/AppTitle.h"
#include "app/DebugLog.h"
#include "report/Report.h"
#include "report/ReportRenderer.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

std::vector<PreparedPage> layOutTestTicket(const QString& printerText, const QString& templateText,
                                           const TestTicket::Target& target,
                                           JobPrinter::FetchTemplate fetchTemplate, QString* reason)
{
    JobTables tables;
    Report report;
    report.setLogSink([](const QString& message) { writeDebugLog(message); });
    PrintBusy busy;
    JobPrinter printer(report, std::move(fetchTemplate));
    std::vector<PreparedPage> pages;
    // The prepared pages are kept instead of printed.
    printer.setPrintPrepared(
        [&pages](Report& prepared, const QString&) { pages = prepared.preparedPages(); });
    writeDebugLog(QStringLiteral("Previewing test ticket"));
    TestTicket testTicket(printer, tables, busy);
    // Pages is cleared on failure so that a failed layout returns nothing, even if the callback
    // already filled it.
    if (!testTicket.printTestTicket(printerText, templateText, target)) {
        pages.clear();
        // Reason may be null: the error is only written when the caller asked for it.
        if (reason)
            *reason = testTicket.lastError();
    }
    return pages;
}

TicketPreviewDialog::TicketPreviewDialog(std::vector<PreparedPage> pages,
                                         const QString& templateText, QWidget* owner)
    : QDialog(owner), m_pages(std::move(pages)), m_picture(new QLabel(this)),
      m_position(new QLabel(this)),
      m_previous(new QPushButton(QStringLiteral("&Previous page"), this)),
      m_next(new QPushButton(QStringLiteral("&Next page"), this))
{
    setObjectName(QStringLiteral("TicketPreviewDialog"));
    setWindowTitle(QStringLiteral("Test ticket preview: ") + templateText);
    auto* layout = new QVBoxLayout(this);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrPreview"));
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setAlignment(Qt::AlignCenter);
    m_picture->setObjectName(QStringLiteral("imgPreviewPage"));
    m_picture->setAlignment(Qt::AlignCenter);
    scroll->setWidget(m_picture);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);

    m_position->setObjectName(QStringLiteral("lblPreviewPage"));
    m_previous->setObjectName(QStringLiteral("btnPreviousPage"));
    m_previous->setAccessibleName(QStringLiteral("Previous page"));
    m_next->setObjectName(QStringLiteral("btnNextPage"));
    m_next->setAccessibleName(QStringLiteral("Next page"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnClosePreview"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setDefault(true);
    auto* row = new QHBoxLayout();
    row->addWidget(m_previous);
    row->addWidget(m_position);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);

    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_current - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_current + 1); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The first page is shown before sizing, so the picture's size hint is that page's. With no
    // pages, showPage rejects index 0, m_current stays -1 and the buttons' clicks do nothing.
    showPage(0);

    // Big enough for a ticket page at screen size, within the screen.
    const QRect screen =
        owner && owner->screen() ? owner->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Example: a 600x900 hint gives 648x996. On a 1920x1080 screen the width stays 648 and the
    // height is capped to 972, which is 1080*9/10.
    const QSize page = m_picture->sizeHint() + QSize(48, 96);
    resize(std::min(page.width(), screen.width() * 9 / 10),
           std::min(page.height(), screen.height() * 9 / 10));
}

TicketPreviewDialog::~TicketPreviewDialog() = default;

void TicketPreviewDialog::showPage(int index)
{
    // An out-of-range index is ignored, so Previous on the first page or Next on the last changes
    // nothing.
    if (index < 0 || index >= pageCount())
        return;
    m_current = index;
    // A non-positive logical DPI falls back to 96. Multiplying by the pixel ratio renders at
    // physical resolution, so 96 dpi at ratio 2 renders at 192 dpi. Setting the ratio on the image
    // then shows it at logical size.
    const qreal dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    const qreal ratio = devicePixelRatioF();
    QImage image = renderPageImage(m_pages[static_cast<size_t>(index)], dpi * ratio);
    image.setDevicePixelRatio(ratio);
    m_picture->setPixmap(QPixmap::fromImage(image));
    m_picture->setAccessibleName(QStringLiteral("Page %1 of %2").arg(index + 1).arg(pageCount()));
    m_position->setText(QStringLiteral("Page %1 of %2").arg(index + 1).arg(pageCount()));
    // Each button is enabled only when a page exists in its direction.
    m_previous->setEnabled(index > 0);
    m_next->setEnabled(index + 1 < pageCount());
}
