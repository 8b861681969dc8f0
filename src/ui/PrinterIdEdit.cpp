/*
 * Backs the Printer ID field: a validator upper-cases every edit, a length limit that a stored ID
 * may widen, and a key filter that keyPressEvent consults before QLineEdit sees a press. A press
 * the filter rejects is ignored, so it travels on to the parent window instead of editing the
 * text.
 */
#include "ui/PrinterIdEdit.h"

#include <QKeyEvent>
#include <QValidator>

namespace {

// Raises letters as they arrive, typed or pasted.
class UpperCase final : public QValidator
{
public:
    using QValidator::QValidator;
    // Rewrites the input in place and always answers Acceptable, so nothing typed or pasted is
    // refused here; the key filter and the length limit do all the refusing.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace

PrinterIdEdit::PrinterIdEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(kMaxLength);
    setValidator(new UpperCase(this));
    setFocusPolicy(Qt::ClickFocus);
}

PrinterIdEdit::~PrinterIdEdit() = default;

void PrinterIdEdit::setStoredText(const QString& text)
{
    // The limit only ever widens past kMaxLength: a 12-character stored ID sets it to 12, so
    // setText keeps all of it, while a 5-character one sets it back to 9.
    setMaxLength(std::max<int>(kMaxLength, static_cast<int>(text.size())));
    setText(text);
}

bool PrinterIdEdit::edtPrinterGUIDKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
        return true;
    case Qt::Key_Asterisk:
    case Qt::Key_Plus:
    case Qt::Key_Comma:
    case Qt::Key_Minus:
    case Qt::Key_Period:
    case Qt::Key_Slash:
        return keypad; // the keypad's operators, not the main block's punctuation
    case Qt::Key_0:
        return !keypad; // keypad 0 is not in the set
    default:
        break;
    }
    // Qt's key codes for 1 to 9, A to Z and F1 to F11 are contiguous, so ranges cover them; these
    // pass whether or not the keypad flag is set.
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        return true;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return true;
    return key >= Qt::Key_F1 && key <= Qt::Key_F11;
}

void PrinterIdEdit::keyPressEvent(QKeyEvent* event)
{
    if (!edtPrinterGUIDKeyDown(event->key(), event->modifiers())) {
        event->ignore(); // Enter and Escape go on to the window
        return;
    }
    QLineEdit::keyPressEvent(event);
}
