#pragma once

#include <QAbstractSpinBox>

// A whole-number spinner with a lower bound and no upper one. Only digits can be typed; when it
// loses focus holding a number below the bound, it shows the bound. A spinner that may not be
// left empty shows the bound instead of nothing. value() applies the same bound whenever it is
// read, so no reader ever sees a number below it, whatever the field shows at that moment.
class WholeNumberSpinner final : public QAbstractSpinBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WholeNumberSpinner)

public:
    WholeNumberSpinner(int minimum, bool mayBeEmpty, QWidget* parent = nullptr);
    ~WholeNumberSpinner() override;

    int minimum() const { return m_minimum; }
    bool isEmpty() const;
    // The number shown, raised to the bound; when empty: 0 where that is allowed, else the bound.
    int value() const;
    // Shows the number as given, also one below the bound (a value from the settings file is
    // shown as it is stored until the user changes it).
    void setValue(int value);
    void clear() override;

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

signals:
    // The number shown changed, by typing, stepping or setValue.
    void valueChanged();

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyBound();

    int m_minimum;
    bool m_mayBeEmpty;
};
