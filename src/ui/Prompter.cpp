/*
 * Implements the message-box prompter on QMessageBox, with a fallback for platforms that cannot
 * show windows. Every method first checks canShowBoxes; without a display it writes caption and
 * text to stderr and answers any question No. tell and ask block in exec, while notify,
 * tellWithoutWaiting and askThen create boxes on the heap that delete themselves when closed,
 * askThen passing the answer on through the finished signal.
 */
#include "ui/Prompter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the enum; the box then has no icon.
    return QMessageBox::NoIcon;
}

} // namespace

bool MessageBoxPrompter::canShowBoxes()
{
    // Qt's offscreen and minimal platform plugins show nothing on screen, so a box there could
    // never be answered and exec would wait for good.
    return QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

void MessageBoxPrompter::tell(const QString& caption, const QString& text, MessageIcon icon)
{
    if (!canShowBoxes()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return;
    }
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok);
    box.exec();
}

bool MessageBoxPrompter::ask(const QString& caption, const QString& text)
{
    if (!canShowBoxes()) {
        std::fprintf(stderr, "%s: %s (answered No: no display)\n", qPrintable(caption),
                     qPrintable(text));
        return false;
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the window gives a result other than Yes, so it counts as No.
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxPrompter::notify(const QString& caption, const QString& text, MessageIcon icon)
{
    if (!canShowBoxes()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return;
    }
    // Owned by nobody but itself: it deletes itself when the user closes it.
    auto* box = new QMessageBox(boxIcon(icon), caption, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal and shown with show(), so the user can keep working in other windows while it
    // stays open.
    box->setModal(false);
    box->show();
}

void MessageBoxPrompter::tellWithoutWaiting(const QString& caption, const QString& text,
                                            MessageIcon icon)
{
    if (!canShowBoxes()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return;
    }
    auto* box = new QMessageBox(boxIcon(icon), caption, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the box window-modal and returns at once, unlike exec in tell.
    box->open();
}

void MessageBoxPrompter::askThen(const QString& caption, const QString& text,
                                 std::function<void(bool yes)> answered)
{
    if (!canShowBoxes()) {
        std::fprintf(stderr, "%s: %s (answered No: no display)\n", qPrintable(caption),
                     qPrintable(text));
        answered(false);
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda owns the callback and uses box as its context, so the connection goes away with
    // the box once it deletes itself; any result but Yes answers false.
    QObject::connect(
        box, &QMessageBox::finished, box,
        [answered = std::move(answered)](int result) { answered(result == QMessageBox::Yes); });
    box->open();
}
