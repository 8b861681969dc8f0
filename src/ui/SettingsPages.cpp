/*
 * Builds the settings window's body: a column of checkable navigation buttons, a stack with one
 * page per entry of kPageCaptions, and a footer with Quit, a busy indicator, Apply and Close. The
 * constructor gives every page a bold heading and an inner layout named pageContentN; the build
 * functions then fill those through pageLayout and keep the controls in public members for the
 * window and the settings page parts. applyFontMetrics sizes controls from the current font and
 * runs again on each font change. minimumWidthNeeded and heightNeeded lay out every page, shown or
 * not, so the window can be sized for the largest.
 */
#include "ui/SettingsPages.h"

#include "app/AppTitle.h"
#include "ui/BusyIndicator.h"
#include "ui/PrintHistoryPage.h"
#include "ui/PrinterIdEdit.h"
#include "ui/ProgramName.h"
#include "ui/WholeNumberSpinner.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <type_traits>

namespace {

// Indexed by page number: the order must match the page indexes the build functions use and the
// IDs given to the navigation buttons, and the three arrays must stay in step.
const char* const kPageCaptions[SettingsPages::PageCount] = {
    "Connection Settings", "Printer Settings", "General Preferences",
    "Update Checker",      "Troubleshooting",  "Print History"};
// The navigation buttons' captions with their access keys.
const char* const kNavigationCaptions[SettingsPages::PageCount] = {
    "  &Connection Settings", "  &Printer Settings", "  &General Preferences",
    "  &Update Checker",      "  &Troubleshooting",  "  Print &History"};
// Object names for the navigation buttons, one per page in the same order.
const char* const kNavigationNames[SettingsPages::PageCount] = {
    "btnConnectionSettings", "btnPrinterSettings", "btnGeneralPreferences",
    "btnUpdateChecker",      "btnTroubleshooting", "btnPrintHistory"};

// A navigation button is at least this many text lines tall, plus 4 pixels; with a 16-pixel line
// that is 36 pixels.
constexpr int kNavigationButtonHeightInLines = 2;
const QColor kHintColour(0x70, 0x70, 0x70);

// A caption without its access-key marks: the name assistive technology reads.
QString plain(const QString& caption)
{
    // Drops every & and the surrounding spaces: "  &Connection Settings" becomes "Connection
    // Settings".
    return QString(caption).remove(u'&').trimmed();
}

template <typename W>
W* named(W* object, const char* name, const QString& caption = {})
{
    object->setObjectName(QLatin1String(name));
    // Only widgets carry an accessible name, so the check is made at compile time; a QButtonGroup
    // passed here just gets its object name.
    if constexpr (std::is_base_of_v<QWidget, W>) {
        if (!caption.isEmpty())
            object->setAccessibleName(plain(caption));
    }
    return object;
}

// A label naming `buddy`: its access key focuses the buddy, and screen readers find the buddy
// by the label's text.
QLabel* captionFor(QWidget* buddy, const QString& caption, QWidget* parent, const char* name)
{
    auto* label = named(new QLabel(caption, parent), name);
    label->setBuddy(buddy);
    // A name set earlier through named() wins; the label's text is used only when the buddy has
    // none. spnPollInterval, for instance, keeps "Poll print queue for tickets every (seconds)"
    // rather than its label's text.
    if (buddy->accessibleName().isEmpty())
        buddy->setAccessibleName(plain(caption));
    return label;
}

QLabel* wrappedText(const QString& text, QWidget* parent, const char* name)
{
    auto* label = named(new QLabel(text, parent), name);
    label->setWordWrap(true);
    return label;
}

QLabel* hintText(const QString& text, QWidget* parent, const char* name)
{
    QLabel* label = wrappedText(text, parent, name);
    QPalette grey = label->palette();
    grey.setColor(QPalette::WindowText, kHintColour);
    label->setPalette(grey);
    QFont smaller = label->font();
    // Scales the point size by 0.9, so a 10 pt font becomes 9 pt.
    smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
    label->setFont(smaller);
    return label;
}

QHBoxLayout* indented(int by)
{
    auto* row = new QHBoxLayout();
    // Only the left margin is set, so the row's contents start `by` pixels further right than
    // their neighbours.
    row->setContentsMargins(by, 0, 0, 0);
    return row;
}

QHBoxLayout* buttonRow(QPushButton* first, QPushButton* second = nullptr)
{
    auto* row = new QHBoxLayout();
    // The stretch comes first, so the buttons sit at the right edge of the row.
    row->addStretch(1);
    row->addWidget(first);
    if (second)
        row->addWidget(second);
    return row;
}

} // namespace

SettingsPages::SettingsPages(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    // No margins and no spacing, so the navigation column and the page stack meet the window's
    // edges and each other directly.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto* navigation = named(new QWidget(this), "pnlNavigation");
    m_navigation = navigation;
    auto* navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    bgPreferences = named(new QButtonGroup(this), "bgPreferences");
    nbkPreferences = named(new QStackedWidget(this), "nbkPreferences");
    // Without autoFillBackground the white Window colour set below would not be painted behind the
    // pages.
    nbkPreferences->setAutoFillBackground(true);
    QPalette white = nbkPreferences->palette();
    white.setColor(QPalette::Window, Qt::white);
    nbkPreferences->setPalette(white);

    for (int i = 0; i < PageCount; ++i) {
        const QString caption = QLatin1String(kPageCaptions[i]);
        auto* button = named(new QPushButton(QLatin1String(kNavigationCaptions[i]), navigation),
                             kNavigationNames[i], caption);
        // Checkable buttons in an exclusive QButtonGroup: checking one unchecks the others, so the
        // column marks the shown page.
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // Tab skips the navigation buttons; their access keys still press them.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 0 8px;"));
        // The button's ID is the page index, which selectPage uses to find the button to check.
        bgPreferences->addButton(button, i);
        navigationLayout->addWidget(button);

        auto* page = new QWidget(nbkPreferences);
        page->setObjectName(QStringLiteral("page%1").arg(i));
        page->setAccessibleName(caption);
        auto* pageLayout = new QVBoxLayout(page);
        auto* heading = new QLabel(caption, page);
        heading->setObjectName(QStringLiteral("lblHeading%1").arg(i));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        pageLayout->addWidget(heading);
        auto* content = new QVBoxLayout();
        // pageLayout finds this inner layout by its name; what the build functions add there sits
        // between the heading and the stretch below.
        content->setObjectName(QStringLiteral("pageContent%1").arg(i));
        pageLayout->addLayout(content);
        // The page layout now holds heading, content and stretch at items 0, 1 and 2;
        // buildHistoryPage relies on those positions.
        pageLayout->addStretch(1);
        nbkPreferences->addWidget(page);
    }
    navigationLayout->addStretch(1);
    body->addWidget(navigation);
    body->addWidget(nbkPreferences, 1);

    auto* footer = named(new QWidget(this), "pnlFooter");
    m_footer = footer;
    auto* footerLayout = new QHBoxLayout(footer);
    busyIndicator = named(new BusyIndicator(footer), "imgAJAX", QStringLiteral("Busy"));
    // Starts hidden; the footer keeps no room for it while it is.
    busyIndicator->hide();
    btnApplyChanges = named(new QPushButton(QStringLiteral("&Apply Changes"), footer),
                            "btnApplyChanges", QStringLiteral("Apply Changes"));
    btnApplyChanges->setEnabled(false);
    btnClose = named(new QPushButton(QStringLiteral("Close"), footer), "btnClose",
                     QStringLiteral("Close"));
    btnQuit = named(new QPushButton(QStringLiteral("&Quit Print Server"), footer), "btnQuit",
                    QStringLiteral("Quit Print Server"));
    footerLayout->addWidget(btnQuit);
    footerLayout->addWidget(busyIndicator);
    footerLayout->addStretch(1);
    footerLayout->addWidget(btnApplyChanges);
    footerLayout->addWidget(btnClose);
    outer->addWidget(footer);

    // The pages must exist before applyFontMetrics, which sizes controls on several of them
    // through their members.
    buildConnectionPage();
    buildPrinterPage();
    buildGeneralPage();
    buildUpdatePage();
    buildTroubleshootingPage();
    buildHistoryPage();
    applyFontMetrics();
    // Opens on the first page and checks its navigation button with it.
    selectPage(ConnectionSettings);
}

void SettingsPages::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A font change re-runs the sizing so minimum sizes follow the new font.
    if (event->type() == QEvent::FontChange)
        applyFontMetrics();
}

void SettingsPages::applyFontMetrics()
{
    const int line = fontMetrics().height();
    for (QAbstractButton* button : bgPreferences->buttons())
        button->setMinimumHeight(line * kNavigationButtonHeightInLines + 4);
    // The status may take two lines; a printer's problem too.
    lblPrintServerStatusA->setMinimumHeight(2 * line);
    lblPrinterState->setMinimumHeight(2 * line);
    lblPrinterDescA->setMinimumHeight(line);
    if (historyPage)
        historyPage->applyFontMetrics();
    // Room for the nine characters of an ID in the widest letters, and for the spinners'
    // numbers.
    edtPrinterGUID->setMinimumWidth(
        fontMetrics().horizontalAdvance(QString(PrinterIdEdit::kMaxLength + 2, u'W')));
    // Six zeros' width plus twice the line height for the poll interval; four zeros plus the same
    // for the day count.
    spnPollInterval->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000")) +
                                     2 * line);
    spnNoDays->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 2 * line);
}

SettingsPages::~SettingsPages() = default;

QString SettingsPages::pageCaption(int index)
{
    // An index outside 0 to PageCount - 1 gives an empty string rather than reading past the
    // array.
    return index >= 0 && index < PageCount ? QLatin1String(kPageCaptions[index]) : QString();
}

QVBoxLayout* SettingsPages::pageLayout(int index) const
{
    QWidget* page = nbkPreferences->widget(index);
    // Null when no page has that index; the build functions call this only with their own page's
    // index.
    return page ? page->findChild<QVBoxLayout*>(QStringLiteral("pageContent%1").arg(index))
                : nullptr;
}

void SettingsPages::showValue(QLabel* label, const QString& value)
{
    label->setText(value);
    // The accessible description repeats the shown text, so assistive technology reads the value
    // along with the caption's name.
    label->setAccessibleDescription(value);
}

QStringList SettingsPages::templateFiles() const
{
    QStringList files;
    // One entry per combo item in list order, taken from the item data (the file) rather than the
    // shown text; an item without data gives an empty string.
    for (int i = 0; i < jhcmbTicketTemplate->count(); ++i)
        files.append(jhcmbTicketTemplate->itemData(i).toString());
    return files;
}

QString SettingsPages::chosenTemplateFile() const
{
    // Empty when no item is current or the current item carries no file; PrinterSettingsPage::save
    // then stores no template at all.
    return jhcmbTicketTemplate->currentData().toString();
}

int SettingsPages::minimumWidthNeeded() const
{
    int pageWidth = 0;
    for (int i = 0; i < nbkPreferences->count(); ++i) {
        QLayout* box = nbkPreferences->widget(i)->layout();
        // invalidate and activate force pages that are not shown to lay out with the current font
        // before they are measured.
        box->invalidate();
        box->activate();
        pageWidth = std::max(pageWidth, box->totalMinimumSize().width());
    }
    const int footerWidth = m_footer->layout()->totalMinimumSize().width();
    // The navigation column sits beside the widest page, and the footer spans both, so the larger
    // of the two sums wins: navigation 180, widest page 400 and footer 500 give 580.
    return std::max(m_navigation->sizeHint().width() + pageWidth, footerWidth);
}

int SettingsPages::heightNeeded(int width) const
{
    // Each page on its own: pages that are not shown are not laid out, so the page stack's
    // own hints can lag behind a change of font.
    const int pageWidth = width - m_navigation->sizeHint().width();
    int pageHeight = 0;
    for (int i = 0; i < nbkPreferences->count(); ++i) {
        QLayout* box = nbkPreferences->widget(i)->layout();
        box->invalidate();
        box->activate();
        // Pages with word-wrapped labels grow taller as they narrow, so they are asked for their
        // height at this width; other pages give their size hint.
        const int preferred = box->hasHeightForWidth() ? box->totalHeightForWidth(pageWidth)
                                                       : box->totalSizeHint().height();
        // The tallest of every page's preferred and minimum heights, so no page is clipped
        // whichever one is shown.
        pageHeight = std::max({pageHeight, preferred, box->totalMinimumSize().height()});
    }
    const int column = m_navigation->sizeHint().height();
    // The taller of the pages and the navigation column, plus the footer beneath both.
    return std::max(pageHeight, column) + m_footer->sizeHint().height();
}

void SettingsPages::selectPage(int index)
{
    nbkPreferences->setCurrentIndex(index);
    // An index with no button in the group changes only the stack.
    if (QAbstractButton* button = bgPreferences->button(index))
        button->setChecked(true);
}

int SettingsPages::currentPage() const
{
    return nbkPreferences->currentIndex();
}

void SettingsPages::buildConnectionPage()
{
    QWidget* page = nbkPreferences->widget(ConnectionSettings);
    QVBoxLayout* content = pageLayout(ConnectionSettings);
    lblAccountDetailsInfo = wrappedText(QStringLiteral("Provide a printer ID below to link the "
                                                       "connected thermal printer to your "
                                                       "Quillbay account."),
                                        page, "lblAccountDetailsInfo");
    content->addWidget(lblAccountDetailsInfo);
    lblAccountDetailsHint = hintText(
        QStringLiteral("A printer ID can be generated for the connected thermal ticket printer "
                       "by selecting the \"Settings | Tickets\" menu option and opening the "
                       "\"Thermal ticket settings\" tab in your Quillbay dashboard."),
        page, "lblAccountDetailsHint");
    content->addWidget(lblAccountDetailsHint);

    // A grid rather than a form layout: it keeps the room of the description row while that
    // is hidden, so the window never jumps when the link status changes.
    auto* form = new QGridLayout();
    // Column 1 takes all the spare width, so the captions keep their own width in column 0.
    form->setColumnStretch(1, 1);
    int row = 0;
    // Adds one caption and field row and moves on to the next; when fieldRow is given it is placed
    // instead of field.
    const auto addRow = [form, &row](QLabel* caption, QWidget* field, QLayout* fieldRow,
                                     Qt::Alignment captionAlignment) {
        form->addWidget(caption, row, 0, Qt::AlignLeft | captionAlignment);
        if (fieldRow)
            form->addLayout(fieldRow, row, 1);
        else
            form->addWidget(field, row, 1);
        ++row;
    };
    lblPrintServerGUIDA = named(new QLabel(page), "lblPrintServerGUIDA");
    // Support staff ask for this ID: it can be selected and copied.
    lblPrintServerGUIDA->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                 Qt::TextSelectableByKeyboard);
    addRow(captionFor(lblPrintServerGUIDA, QStringLiteral("Print Server ID"), page,
                      "lblPrintServerGUIDQ"),
           lblPrintServerGUIDA, nullptr, Qt::AlignVCenter);
    lblPrintServerStatusA = named(new QLabel(page), "lblPrintServerStatusA");
    lblPrintServerStatusA->setWordWrap(true);
    lblPrintServerStatusA->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    addRow(captionFor(lblPrintServerStatusA, QStringLiteral("Print Server Status"), page,
                      "lblPrintServerStatusQ"),
           lblPrintServerStatusA, nullptr, Qt::AlignTop);
    edtPrinterGUID = named(new PrinterIdEdit(page), "edtPrinterGUID");
    auto* idRow = new QHBoxLayout();
    // The ID field sits in a row ending in a stretch, so it keeps its own width instead of filling
    // the column.
    idRow->addWidget(edtPrinterGUID);
    idRow->addStretch(1);
    addRow(captionFor(edtPrinterGUID, QStringLiteral("Printer &ID"), page, "lblPrinterGUIDQ"),
           nullptr, idRow, Qt::AlignVCenter);
    lblPrinterDescA = named(new QLabel(page), "lblPrinterDescA");
    lblPrinterDescA->setWordWrap(true);
    lblPrinterDescA->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblPrinterDescQ =
        captionFor(lblPrinterDescA, QStringLiteral("Printer Description"), page, "lblPrinterDescQ");
    addRow(lblPrinterDescQ, lblPrinterDescA, nullptr, Qt::AlignTop);
    // The description caption and value start hidden but keep their room, so showing them later
    // changes no size.
    for (QWidget* w :
         {static_cast<QWidget*>(lblPrinterDescQ), static_cast<QWidget*>(lblPrinterDescA)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->hide();
    }
    content->addLayout(form);
}

void SettingsPages::buildPrinterPage()
{
    QWidget* page = nbkPreferences->widget(PrinterSettings);
    QVBoxLayout* content = pageLayout(PrinterSettings);
    content->addWidget(wrappedText(QStringLiteral("Select the thermal ticket printer attached to "
                                                  "this computer and ticket template."),
                                   page, "lblPrinterSettingsInfo"));
    auto* form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    cmbTicketPrinter = named(new QComboBox(page), "cmbTicketPrinter");
    cmbTicketPrinter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Room for at least 24 characters, however short the printer and template names are.
    cmbTicketPrinter->setMinimumContentsLength(24);
    form->addRow(
        captionFor(cmbTicketPrinter, QStringLiteral("Ticket Pri&nter"), page, "lblTicketPrinter"),
        cmbTicketPrinter);
    jhcmbTicketTemplate = named(new QComboBox(page), "jhcmbTicketTemplate");
    jhcmbTicketTemplate->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    jhcmbTicketTemplate->setMinimumContentsLength(24);
    form->addRow(captionFor(jhcmbTicketTemplate, QStringLiteral("Ticket Te&mplate"), page,
                            "lblTicketTemplate"),
                 jhcmbTicketTemplate);
    content->addLayout(form);

    lblPrinterState = named(new QLabel(page), "lblPrinterState");
    lblPrinterState->setWordWrap(true);
    QPalette red = lblPrinterState->palette();
    red.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    lblPrinterState->setPalette(red);
    // The printer's problem keeps its room while hidden, so the page does not jump when one
    // appears or clears.
    QSizePolicy retained = lblPrinterState->sizePolicy();
    retained.setRetainSizeWhenHidden(true);
    lblPrinterState->setSizePolicy(retained);
    lblPrinterState->hide();
    content->addWidget(lblPrinterState);

    btnPreviewTestTicket = named(new QPushButton(QStringLiteral("Pre&view"), page),
                                 "btnPreviewTestTicket", QStringLiteral("Preview"));
    btnPreviewTestTicket->setAccessibleDescription(
        QStringLiteral("Shows the test ticket laid out with the chosen template"));
    btnPreviewTestTicket->setEnabled(false);
    btnPrintTestTicket = named(new QPushButton(QStringLiteral("Print Te&st Ticket"), page),
                               "btnPrintTestTicket", QStringLiteral("Print Test Ticket"));
    btnPrintTestTicket->setEnabled(false);
    // Half a line of space between the problem text and the buttons.
    content->addSpacing(fontMetrics().height() / 2);
    content->addLayout(buttonRow(btnPreviewTestTicket, btnPrintTestTicket));
}

void SettingsPages::buildGeneralPage()
{
    QWidget* page = nbkPreferences->widget(GeneralPreferences);
    QVBoxLayout* content = pageLayout(GeneralPreferences);
    // The indent is one line height plus 6 pixels, the same on every page that indents.
    const int indent = fontMetrics().height() + 6;

    radPollAlwaysOn =
        named(new QRadioButton(QStringLiteral("Poll print queue at all time&s"), page),
              "radPollAlwaysOn", QStringLiteral("Poll print queue at all times"));
    radPollAlwaysOff = named(
        new QRadioButton(QStringLiteral("Poll print queue &during the following times"), page),
        "radPollAlwaysOff", QStringLiteral("Poll print queue during the following times"));
    // Putting both radios in one exclusive group leaves exactly one of them checked once either
    // is.
    auto* pollGroup = named(new QButtonGroup(page), "bgPollAlways");
    pollGroup->addButton(radPollAlwaysOn);
    pollGroup->addButton(radPollAlwaysOff);
    content->addWidget(radPollAlwaysOn);
    content->addWidget(radPollAlwaysOff);

    dtPollFrom = named(new QTimeEdit(page), "dtPollFrom", QStringLiteral("Between (start time)"));
    dtPollTo = named(new QTimeEdit(page), "dtPollTo", QStringLiteral("and (end time)"));
    for (QTimeEdit* picker : {dtPollFrom, dtPollTo}) {
        picker->setDisplayFormat(QStringLiteral("HH:mm"));
        picker->setTimeSpec(Qt::LocalTime);
    }
    // The pickers start at 09:00 and 17:00.
    dtPollFrom->setTime(QTime(9, 0));
    dtPollTo->setTime(QTime(17, 0));
    QHBoxLayout* times = indented(indent);
    times->addWidget(captionFor(dtPollFrom, QStringLiteral("&Between"), page, "lblPollFrom"));
    times->addWidget(dtPollFrom);
    times->addWidget(captionFor(dtPollTo, QStringLiteral("a&nd"), page, "lblPollTo"));
    times->addWidget(dtPollTo);
    times->addStretch(1);
    content->addLayout(times);
    content->addSpacing(fontMetrics().height() / 2);

    spnPollInterval = named(new WholeNumberSpinner(5, false, page), "spnPollInterval",
                            QStringLiteral("Poll print queue for tickets every (seconds)"));
    auto* interval = new QHBoxLayout();
    interval->addWidget(captionFor(spnPollInterval,
                                   QStringLiteral("Poll print queue for tickets &every"), page,
                                   "lblPollInterval"));
    interval->addWidget(spnPollInterval);
    interval->addWidget(named(new QLabel(QStringLiteral("seconds"), page), "lblPollSeconds"));
    interval->addStretch(1);
    content->addLayout(interval);
    content->addSpacing(fontMetrics().height() / 2);

    chkIncludeAddress =
        named(new QCheckBox(QStringLiteral("Print customer's name and address on the lead tic&ket"),
                            page),
              "chkIncludeAddress",
              QStringLiteral("Print customer's name and address on the lead ticket"));
    chkIncludeReceipt =
        named(new QCheckBox(QStringLiteral("Print customer's &receipt on the lead ticket"), page),
              "chkIncludeReceipt", QStringLiteral("Print customer's receipt on the lead ticket"));
    content->addWidget(chkIncludeAddress);
    content->addWidget(chkIncludeReceipt);
}

void SettingsPages::buildUpdatePage()
{
    QWidget* page = nbkPreferences->widget(UpdateChecker);
    QVBoxLayout* content = pageLayout(UpdateChecker);
    const int indent = fontMetrics().height() + 6;
    const QString title = programName();

    // The program name is put into every text on this page, so it appears the same everywhere.
    content->addWidget(wrappedText(QStringLiteral("%1 can regularly check for software updates "
                                                  "where an Internet connection is available. "
                                                  "Please provide your update checking "
                                                  "preferences.")
                                       .arg(title),
                                   page, "lblUpdateCheckerInfo"));
    const QString automatic =
        QStringLiteral("Automatically check for %1 software updates").arg(title);
    chkUpdateChecker =
        named(new QCheckBox(
                  QStringLiteral("Automatically check &for %1 software updates").arg(title), page),
              "chkUpdateChecker", automatic);
    content->addWidget(chkUpdateChecker);

    const QString everyTime = QStringLiteral("every time %1 is started").arg(title);
    radEveryTime =
        named(new QRadioButton(QStringLiteral("every time %1 is &started").arg(title), page),
              "radEveryTime", everyTime);
    radEveryNoDays = named(new QRadioButton(QStringLiteral("e&very"), page), "radEveryNoDays",
                           QStringLiteral("every"));
    auto* scheduleGroup = named(new QButtonGroup(page), "bgUpdateEvery");
    scheduleGroup->addButton(radEveryTime);
    scheduleGroup->addButton(radEveryNoDays);
    QHBoxLayout* first = indented(indent);
    first->addWidget(radEveryTime);
    first->addStretch(1);
    content->addLayout(first);

    spnNoDays =
        named(new WholeNumberSpinner(1, true, page), "spnNoDays", QStringLiteral("every (days)"));
    // The spinner already has its own accessible name, so this label serves as its visible caption
    // and nothing more.
    lblEveryNoDays = captionFor(spnNoDays, QStringLiteral("days"), page, "lblEveryNoDays");
    QHBoxLayout* second = indented(indent);
    second->addWidget(radEveryNoDays);
    second->addWidget(spnNoDays);
    second->addWidget(lblEveryNoDays);
    second->addStretch(1);
    content->addLayout(second);

    lblUpdateLastCheck = hintText(QString(), page, "lblUpdateLastCheck");
    content->addWidget(lblUpdateLastCheck);

    btnCheckForUpdates = named(new QPushButton(QStringLiteral("Check f&or Updates"), page),
                               "btnCheckForUpdates", QStringLiteral("Check for Updates"));
    btnCheckForUpdates->setEnabled(false);
    content->addLayout(buttonRow(btnCheckForUpdates));
}

void SettingsPages::buildTroubleshootingPage()
{
    QWidget* page = nbkPreferences->widget(Troubleshooting);
    QVBoxLayout* content = pageLayout(Troubleshooting);

    // The object names differ from the member names; anything that finds these radios by name must
    // use the object names.
    radSystemMode = named(new QRadioButton(QStringLiteral("S&ystem mode"), page),
                          "radInternetConnectionWebPost", QStringLiteral("System mode"));
    radApplicationMode =
        named(new QRadioButton(QStringLiteral("Application m&ode (default)"), page),
              "radInternetConnectionIndy", QStringLiteral("Application mode (default)"));
    auto* connectionGroup = named(new QButtonGroup(page), "bgInternetConnection");
    connectionGroup->addButton(radSystemMode);
    connectionGroup->addButton(radApplicationMode);
    auto* caption =
        named(new QLabel(QStringLiteral("Internet connection"), page), "lblInternetConnection");
    // The caption has no access key; the buddy only ties it to the first radio.
    caption->setBuddy(radSystemMode);
    content->addWidget(caption);
    const int indent = fontMetrics().height() + 6;
    for (QRadioButton* radio : {radSystemMode, radApplicationMode}) {
        // Each radio gets its own indented row ending in a stretch, so both line up under the
        // caption.
        QHBoxLayout* row = indented(indent);
        row->addWidget(radio);
        row->addStretch(1);
        content->addLayout(row);
    }
    QHBoxLayout* hintRow = indented(indent);
    hintRow->addWidget(
        hintText(QStringLiteral("System mode goes through the proxy named by the "
                                "https_proxy, all_proxy and no_proxy environment variables "
                                "(the desktop's proxy settings are not read, and an "
                                "autostarted program or the service never sees them); "
                                "application mode connects directly."),
                 page, "lblInternetConnectionHint"));
    content->addLayout(hintRow);
    content->addSpacing(fontMetrics().height() / 2);

    btnShowTroubleshootingLog =
        named(new QPushButton(QStringLiteral("show troubleshooting &log"), page),
              "btnShowTroubleshootingLog", QStringLiteral("show troubleshooting log"));
    btnDebugLogShowDataDirectory =
        named(new QPushButton(QStringLiteral("show &data directory"), page),
              "btnDebugLogShowDataDirectory", QStringLiteral("show data directory"));
    content->addWidget(btnShowTroubleshootingLog);
    content->addWidget(btnDebugLogShowDataDirectory);
}

void SettingsPages::buildHistoryPage()
{
    QWidget* page = nbkPreferences->widget(PrintHistory);
    // The history page is a widget of its own, added to this page's content layout like any other
    // control.
    historyPage = named(new PrintHistoryPage(page), "pnlPrintHistory");
    pageLayout(PrintHistory)->addWidget(historyPage);
    // The list takes the page's height rather than leaving it to the stretch below it.
    if (auto* box = qobject_cast<QVBoxLayout*>(page->layout())) {
        // Deletes the trailing stretch (item 2, after heading and content), and stretch factor 1
        // on item 1 lets the content layout holding the history list take the page's spare height.
        delete box->takeAt(2);
        box->setStretch(1, 1);
    }
}
