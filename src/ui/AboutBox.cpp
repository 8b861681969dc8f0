/*
 * Builds the about dialog in code: a drawn logo, the program title, the file version, a build
 * label, and a website link. The version is read once, during construction. The build label is set
 * again from the program file's modification time each time the dialog is shown or activated. The
 * link is a plain label that behaves like a button through an event filter, for both mouse and
 * keyboard, and it opens through the injected OpenUrl.
 */
#include "ui/AboutBox.h"

#include "app/AppTitle.h"
#include "app/VersionInfo.h"
#include "ui/ProgramName.h"
#include "ui/TrayImages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QColor kGrey(0x60, 0x60, 0x60);
const QColor kFooter(244, 244, 244);

// The logo: the program's ticket mark beside the service's name, 192 x 28 at normal scale.
QPixmap logo(qreal scale)
{
    // The scale is the device pixel ratio, so at 2.0 the pixmap is 384 x 56.
    const QSize size(qRound(192 * scale), qRound(28 * scale));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark is a square whose side equals the logo height: 28 x 28 at scale 1.
    const int mark = size.height();
    painter.drawPixmap(0, 0, trayImage(PrintingState::Colour::Green).pixmap(mark, mark));
    QFont font = painter.font();
    font.setBold(true);
    // The text is 70% of the mark's height, so at scale 1 it is qRound(19.6) = 20 px.
    font.setPixelSize(qRound(mark * 0.7));
    painter.setFont(font);
    painter.setPen(kGrey);
    // The text starts a quarter-mark gap after the mark: at scale 1 that is x = 28 + 7 = 35.
    painter.drawText(QRect(mark + mark / 4, 0, size.width() - mark, size.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Quillbay"));
    return pixmap;
}

// Makes a label with an object name and grey text set through its palette.
QLabel* greyLabel(const QString& text, QWidget* parent, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kGrey);
    label->setPalette(palette);
    return label;
}

} // namespace

AboutBox::AboutBox(QWidget* owner, OpenUrl openUrl)
    : QDialog(owner), m_openUrl(openUrl ? std::move(openUrl) : [](const QUrl& url) {
          return QDesktopServices::openUrl(url);
      })
{
    setObjectName(QStringLiteral("TfrmAbout"));
    // The program's name for people in the title, as in the menu item that opens it; the
    // product's full name stands inside.
    setWindowTitle(QStringLiteral("About ") + programName());
    // The window background shows white only when auto-fill is on and the palette's Window colour
    // is set.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* outer = new QVBoxLayout(this);
    // The outer layout has no margins, so the grey footer spans the full width; the 16-pixel
    // margins sit on the body only.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 16, 16, 16);
    outer->addLayout(body, 1);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLogo"));
    picture->setPixmap(logo(devicePixelRatioF()));
    picture->setAccessibleName(QStringLiteral("Quillbay"));
    body->addWidget(picture);
    body->addSpacing(10);

    QLabel* appName = greyLabel(appTitle(), this, "appName");
    QFont big = appName->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    appName->setFont(big);
    body->addWidget(appName);
    // FormCreate: the version is fixed for the life of the dialog.
    m_version =
        greyLabel(QStringLiteral("Version ") + getVersionInfo(vtFileVersion), this, "version");
    body->addWidget(m_version);
    m_build = greyLabel(QStringLiteral("Build Version"), this, "Build");
    body->addWidget(m_build);
    body->addSpacing(10);
    body->addWidget(
        greyLabel(QStringLiteral("Visit the Quillbay website at:"), this, "lblAboutBoxVisit1"));
    m_link = greyLabel(websiteAddress(), this, "lblAboutBoxVisit2");
    m_link->setCursor(Qt::PointingHandCursor);
    // Tab focus lets the keyboard reach the link, and eventFilter turns Space, Return or Enter
    // into a click.
    m_link->setFocusPolicy(Qt::TabFocus);
    m_link->setAccessibleName(websiteAddress());
    m_link->setAccessibleDescription(QStringLiteral("Opens the Quillbay website"));
    QFont underlined = m_link->font();
    underlined.setUnderline(true);
    m_link->setFont(underlined);
    m_link->installEventFilter(this);
    body->addWidget(m_link);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("pnlFooter"));
    footer->setAutoFillBackground(true);
    QPalette grey = footer->palette();
    grey.setColor(QPalette::Window, kFooter);
    footer->setPalette(grey);
    auto* footerLayout = new QHBoxLayout(footer);
    auto* ok = new QPushButton(QStringLiteral("OK"), footer);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setAccessibleName(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    footerLayout->addStretch(1);
    footerLayout->addWidget(ok);
    outer->addWidget(footer);

    setSizeGripEnabled(false);
    // SetFixedSize locks the dialog to its layout's size hint, so it cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

AboutBox::~AboutBox() = default;

QString AboutBox::websiteAddress()
{
    return QStringLiteral("https://www.quillbay.com");
}

QString AboutBox::buildText(const QDateTime& modified)
{
    // The time is converted to local time before rounding, so the date shown is the user's local
    // date.
    QDateTime local = modified.toLocalTime();
    // The file-date form keeps even seconds only.
    const QTime time = local.time();
    // The seconds are rounded down to an even number, so for example 14:05:37 becomes 14:05:36.
    local.setTime(QTime(time.hour(), time.minute(), time.second() - time.second() % 2));
    const QLocale locale;
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    // The time is left out only at exactly 00:00:00 after rounding; 00:00:01 rounds down to
    // midnight and shows the date alone.
    if (local.time() != QTime(0, 0))
        text += u' ' + locale.toString(local.time(), QLocale::LongFormat);
    return QStringLiteral("Build: ") + text;
}

void AboutBox::showBuildTime()
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    m_build->setText(buildText(program.lastModified()));
}

void AboutBox::lblAboutBoxVisit2Click()
{
    // The label's current text is opened, not websiteAddress(); the two are the same only while
    // the text is unchanged.
    m_openUrl(QUrl(m_link->text()));
}

bool AboutBox::event(QEvent* event)
{
    // Both events refresh the text, so a program file replaced while the dialog stays open shows
    // its new time on the next activation.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show)
        showBuildTime();
    return QDialog::event(event);
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_link) {
        const bool click = event->type() == QEvent::MouseButtonRelease &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        const bool key = event->type() == QEvent::KeyPress &&
                         (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space ||
                          static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                          static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
        if (click || key) {
            lblAboutBoxVisit2Click();
            // Returning true consumes the event, so the label does nothing further with it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
