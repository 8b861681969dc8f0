#pragma once

#include <QStringList>
#include <QWidget>

class BusyIndicator;
class PrinterIdEdit;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class QVBoxLayout;
class PrintHistoryPage;
class WholeNumberSpinner;

// The controls of the settings window: the navigation column bgPreferences, the page stack
// nbkPreferences with its six pages, and the footer with the busy indicator and the buttons.
// Each control carries its name as objectName and its caption as accessible name; each label
// of an edit, list, picker or spinner is that control's buddy. Sizes follow the desktop's font.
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
        PrintHistory,
        PageCount
    };

    explicit SettingsPages(QWidget* parent = nullptr);
    ~SettingsPages() override;

    void selectPage(int index);
    int currentPage() const;
    // The page's body below its heading, where its controls go.
    QVBoxLayout* pageLayout(int index) const;
    static QString pageCaption(int index);
    // Shows a value beside its caption. The label is named by its caption, so assistive
    // technology finds it by that; the value is its description, read after the name.
    static void showValue(QLabel* label, const QString& value);

    // The template file of each entry of the template picker, in order (empty for an entry
    // without one), and of the chosen entry (empty when none is chosen).
    QStringList templateFiles() const;
    QString chosenTemplateFile() const;

    // The width below which a control would be cut off, and the height the column, the tallest
    // page and the footer need at `width`: the window sizes itself by these whenever the
    // font changes.
    int minimumWidthNeeded() const;
    int heightNeeded(int width) const;

    QButtonGroup* bgPreferences = nullptr;
    QStackedWidget* nbkPreferences = nullptr;

    // Connection Settings
    QLabel* lblAccountDetailsInfo = nullptr;
    QLabel* lblAccountDetailsHint = nullptr;
    QLabel* lblPrintServerGUIDA = nullptr;
    QLabel* lblPrintServerStatusA = nullptr;
    PrinterIdEdit* edtPrinterGUID = nullptr;
    QLabel* lblPrinterDescQ = nullptr;
    QLabel* lblPrinterDescA = nullptr;

    // Printer Settings
    QComboBox* cmbTicketPrinter = nullptr;
    // Template descriptions, each entry's template file as its item data.
    QComboBox* jhcmbTicketTemplate = nullptr;
    // Why the chosen printer cannot print now; hidden while it can.
    QLabel* lblPrinterState = nullptr;
    QPushButton* btnPreviewTestTicket = nullptr;
    QPushButton* btnPrintTestTicket = nullptr;

    // General Preferences
    QRadioButton* radPollAlwaysOn = nullptr;
    QRadioButton* radPollAlwaysOff = nullptr;
    QTimeEdit* dtPollFrom = nullptr;
    QTimeEdit* dtPollTo = nullptr;
    WholeNumberSpinner* spnPollInterval = nullptr;
    QCheckBox* chkIncludeAddress = nullptr;
    QCheckBox* chkIncludeReceipt = nullptr;

    // Update Checker
    QCheckBox* chkUpdateChecker = nullptr;
    QRadioButton* radEveryTime = nullptr;
    QRadioButton* radEveryNoDays = nullptr;
    WholeNumberSpinner* spnNoDays = nullptr;
    QLabel* lblEveryNoDays = nullptr;
    QLabel* lblUpdateLastCheck = nullptr;
    QPushButton* btnCheckForUpdates = nullptr;

    // Troubleshooting
    QRadioButton* radSystemMode = nullptr;
    QRadioButton* radApplicationMode = nullptr;
    QPushButton* btnShowTroubleshootingLog = nullptr;
    QPushButton* btnDebugLogShowDataDirectory = nullptr;

    // Print History
    PrintHistoryPage* historyPage = nullptr;

    // Footer
    BusyIndicator* busyIndicator = nullptr;
    QPushButton* btnApplyChanges = nullptr;
    QPushButton* btnClose = nullptr;
    // Ends the program (and printing) after a question; hidden in configuration mode.
    QPushButton* btnQuit = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyFontMetrics();

    QWidget* m_navigation = nullptr;
    QWidget* m_footer = nullptr;

    void buildConnectionPage();
    void buildPrinterPage();
    void buildGeneralPage();
    void buildUpdatePage();
    void buildTroubleshootingPage();
    void buildHistoryPage();
};
