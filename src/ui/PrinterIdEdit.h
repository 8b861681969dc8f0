#pragma once

#include <QLineEdit>

class QKeyEvent;

// The "Printer ID" field: at most 9 characters, letters forced to upper case as they are typed
// or pasted, and every key press passed through the key filter edtPrinterGUIDKeyDown. It is
// not a Tab stop; its label's mnemonic reaches it from the keyboard.
class PrinterIdEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrinterIdEdit)

public:
    static constexpr int kMaxLength = 9;

    explicit PrinterIdEdit(QWidget* parent = nullptr);
    ~PrinterIdEdit() override;

    // Shows a stored printer ID whole, also one longer than a user can type, so that applying
    // other settings never cuts the stored ID short.
    void setStoredText(const QString& text);

    // The key filter: whether a key press reaches the field. Letters, digits of the main block,
    // the numeric keypad's 1 to 9 and its operator keys, Backspace, Delete, Insert, Home, End,
    // Left, Right and F1 to F11 pass whatever modifiers are held (so Ctrl+V pastes); every
    // other key is swallowed. Enter and Escape reach the window's buttons through its shortcuts.
    static bool edtPrinterGUIDKeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
