#pragma once

#include <QWidget>

class BusyIndicator;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class TJHComboBox;

// The controls of the settings window: the navigation column bgPreferences, the page stack
// nbkPreferences with its five pages, and the footer with the busy indicator and the buttons.
// Each control carries its name as objectName.
class SettingsPages final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPages)

public:
    enum Page
    {
        ConnectionSettings,
        PrinterSettings,
        GeneralPreferences,
        UpdateChecker,
        Troubleshooting,
        PageCount
    };

    explicit SettingsPages(QWidget* parent = nullptr);
    ~SettingsPages() override;

    void selectPage(int index);
    int currentPage() const;
    // The page's body below its heading, where its controls go.
    QVBoxLayout* pageLayout(int index) const;

    QButtonGroup* bgPreferences = nullptr;
    QStackedWidget* nbkPreferences = nullptr;
    QLabel* lblPrintServerStatusA = nullptr;
    QLabel* lblPrinterDescQ = nullptr;
    QLabel* lblPrinterDescA = nullptr;
    QComboBox* cmbTicketPrinter = nullptr;
    TJHComboBox* jhcmbTicketTemplate = nullptr;
    QPushButton* btnPrintTestTicket = nullptr;
    // Why the chosen printer cannot print now; hidden while it can.
    QLabel* lblPrinterState = nullptr;
    BusyIndicator* imgAJAX = nullptr;
    QPushButton* btnApplyChanges = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void buildConnectionPage();
    void buildPrinterPage();
};
