#include "ui/SettingsPages.h"

#include "ui/BusyIndicator.h"
#include "ui/TJHComboBox.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kNavigationWidth = 134;
constexpr int kFooterHeight = 42;
constexpr int kNavigationButtonHeight = 32;

const char* const kPageCaptions[SettingsPages::PageCount] = {
    "Connection Settings", "Printer Settings", "General Preferences", "Update Checker",
    "Troubleshooting"};

template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

SettingsPages::SettingsPages(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto* navigation = new QWidget(this);
    navigation->setFixedWidth(kNavigationWidth);
    auto* navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    bgPreferences = named(new QButtonGroup(this), "bgPreferences");
    nbkPreferences = named(new QStackedWidget(this), "nbkPreferences");
    nbkPreferences->setAutoFillBackground(true);
    QPalette white = nbkPreferences->palette();
    white.setColor(QPalette::Window, Qt::white);
    nbkPreferences->setPalette(white);

    for (int i = 0; i < PageCount; ++i) {
        const QString caption = QLatin1String(kPageCaptions[i]);
        auto* button = new QPushButton(QStringLiteral("  ") + caption, navigation);
        button->setCheckable(true);
        button->setFixedHeight(kNavigationButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        bgPreferences->addButton(button, i);
        navigationLayout->addWidget(button);

        auto* page = new QWidget(nbkPreferences);
        auto* pageLayout = new QVBoxLayout(page);
        auto* heading = new QLabel(caption, page);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        pageLayout->addWidget(heading);
        auto* content = new QVBoxLayout();
        content->setObjectName(QStringLiteral("pageContent%1").arg(i));
        pageLayout->addLayout(content);
        pageLayout->addStretch(1);
        nbkPreferences->addWidget(page);
    }
    navigationLayout->addStretch(1);
    body->addWidget(navigation);
    body->addWidget(nbkPreferences, 1);
    connect(bgPreferences, &QButtonGroup::idClicked, this, &SettingsPages::selectPage);

    auto* footer = new QWidget(this);
    footer->setFixedHeight(kFooterHeight);
    auto* footerLayout = new QHBoxLayout(footer);
    imgAJAX = named(new BusyIndicator(footer), "imgAJAX");
    imgAJAX->hide();
    btnApplyChanges =
        named(new QPushButton(QStringLiteral("Apply Changes"), footer), "btnApplyChanges");
    btnApplyChanges->setEnabled(false);
    btnClose = named(new QPushButton(QStringLiteral("Close"), footer), "btnClose");
    footerLayout->addWidget(imgAJAX);
    footerLayout->addStretch(1);
    footerLayout->addWidget(btnApplyChanges);
    footerLayout->addWidget(btnClose);
    outer->addWidget(footer);

    buildConnectionPage();
    buildPrinterPage();
    selectPage(ConnectionSettings);
}

SettingsPages::~SettingsPages() = default;

QVBoxLayout* SettingsPages::pageLayout(int index) const
{
    QWidget* page = nbkPreferences->widget(index);
    return page ? page->findChild<QVBoxLayout*>(QStringLiteral("pageContent%1").arg(index))
                : nullptr;
}

void SettingsPages::selectPage(int index)
{
    nbkPreferences->setCurrentIndex(index);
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
    auto* form = new QFormLayout();
    lblPrintServerStatusA = named(new QLabel(page), "lblPrintServerStatusA");
    lblPrintServerStatusA->setWordWrap(true);
    lblPrintServerStatusA->setMinimumHeight(2 * lblPrintServerStatusA->fontMetrics().height());
    form->addRow(QStringLiteral("Print Server Status"), lblPrintServerStatusA);
    lblPrinterDescQ =
        named(new QLabel(QStringLiteral("Printer Description"), page), "lblPrinterDescQ");
    lblPrinterDescA = named(new QLabel(page), "lblPrinterDescA");
    form->addRow(lblPrinterDescQ, lblPrinterDescA);
    lblPrinterDescQ->hide();
    lblPrinterDescA->hide();
    pageLayout(ConnectionSettings)->addLayout(form);
}

void SettingsPages::buildPrinterPage()
{
    QWidget* page = nbkPreferences->widget(PrinterSettings);
    auto* form = new QFormLayout();
    cmbTicketPrinter = named(new QComboBox(page), "cmbTicketPrinter");
    form->addRow(QStringLiteral("Ticket Printer"), cmbTicketPrinter);
    jhcmbTicketTemplate = named(new TJHComboBox(page), "jhcmbTicketTemplate");
    form->addRow(QStringLiteral("Ticket Template"), jhcmbTicketTemplate);
    lblPrinterState = named(new QLabel(page), "lblPrinterState");
    lblPrinterState->setWordWrap(true);
    lblPrinterState->hide();
    form->addRow(lblPrinterState);
    pageLayout(PrinterSettings)->addLayout(form);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    btnPrintTestTicket =
        named(new QPushButton(QStringLiteral("Print Test Ticket"), page), "btnPrintTestTicket");
    btnPrintTestTicket->setEnabled(false);
    buttonRow->addWidget(btnPrintTestTicket);
    pageLayout(PrinterSettings)->addLayout(buttonRow);
}
