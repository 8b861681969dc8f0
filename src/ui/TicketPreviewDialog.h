#pragma once

#include "report/PreparedPage.h"
#include "tickets/JobPrinter.h"
#include "tickets/TestTicket.h"

#include <QDialog>
#include <vector>

class QLabel;
class QPushButton;

// Lays the test ticket out exactly as "Print Test Ticket" would print it, with tables and a
// report engine of its own, so a preview never touches a poll cycle's. `fetchTemplate` makes
// sure the template file is there. Returns no pages when the template cannot be laid out, and
// then sets `reason` to why (the log has it too).
std::vector<PreparedPage> layOutTestTicket(const QString& printerText, const QString& templateText,
                                           const TestTicket::Target& target,
                                           JobPrinter::FetchTemplate fetchTemplate,
                                           QString* reason = nullptr);

// Shows laid-out pages on screen, one at a time, at the screen's resolution.
class TicketPreviewDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TicketPreviewDialog)

public:
    TicketPreviewDialog(std::vector<PreparedPage> pages, const QString& templateText,
                        QWidget* owner);
    ~TicketPreviewDialog() override;

    int pageCount() const { return static_cast<int>(m_pages.size()); }
    int currentPage() const { return m_current; }
    void showPage(int index);

private:
    std::vector<PreparedPage> m_pages;
    int m_current = -1;
    QLabel* m_picture;
    QLabel* m_position;
    QPushButton* m_previous;
    QPushButton* m_next;
};
