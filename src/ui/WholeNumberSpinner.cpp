/*
 * Builds a spinner on QAbstractSpinBox's line edit with the text as its only state: every read
 * parses the text again through parse(). validate() lets typing keep only digits; fixup(), applied
 * on focus-out, raises a number below the bound, or an empty field that may not be empty, to the
 * bound; stepBy() and stepEnabled() move between the bound and the int maximum.
 */
#include "ui/WholeNumberSpinner.h"

#include <QLineEdit>
#include <algorithm>
#include <limits>

namespace {

// Digits only, and no more than a 32-bit number holds.
bool parse(const QString& text, int* value)
{
    // Ten digits is the most an int needs; a ten-digit text above the int maximum still fails the
    // range check below.
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok || number > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(number);
    return true;
}

} // namespace

WholeNumberSpinner::WholeNumberSpinner(int minimum, bool mayBeEmpty, QWidget* parent)
    : QAbstractSpinBox(parent), m_minimum(minimum), m_mayBeEmpty(mayBeEmpty)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lineEdit()->setText(QString::number(minimum));
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        emit valueChanged();
        update(); // the arrows' enabled state follows the number
    });
}

WholeNumberSpinner::~WholeNumberSpinner() = default;

bool WholeNumberSpinner::isEmpty() const
{
    return text().isEmpty();
}

int WholeNumberSpinner::value() const
{
    // The bound applies whenever the number is read, also while the cursor is still in the
    // field (Enter applies the page from there): a number below it reads as the bound.
    int number = 0;
    if (!parse(text(), &number))
        return m_mayBeEmpty ? 0 : m_minimum;
    return std::max(number, m_minimum);
}

void WholeNumberSpinner::setValue(int value)
{
    lineEdit()->setText(QString::number(value));
}

void WholeNumberSpinner::clear()
{
    lineEdit()->clear();
}

QValidator::State WholeNumberSpinner::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return m_mayBeEmpty ? QValidator::Acceptable : QValidator::Intermediate;
    int number = 0;
    return parse(input, &number) ? QValidator::Acceptable : QValidator::Invalid;
}

void WholeNumberSpinner::fixup(QString& input) const
{
    int number = 0;
    if ((input.isEmpty() && !m_mayBeEmpty) || (parse(input, &number) && number < m_minimum))
        input = QString::number(m_minimum);
}

void WholeNumberSpinner::stepBy(int steps)
{
    int number = 0;
    if (!parse(text(), &number)) {
        number = m_minimum;
    } else {
        // Summed in 64 bits so stepping up from the int maximum cannot overflow; with bound 1,
        // text "3" and steps -5, next is -2 and the clamp gives 1.
        const qlonglong next = qlonglong(number) + steps;
        number = static_cast<int>(
            std::clamp<qlonglong>(next, m_minimum, std::numeric_limits<int>::max()));
    }
    lineEdit()->setText(QString::number(number));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled WholeNumberSpinner::stepEnabled() const
{
    int number = 0;
    // An empty or unparsable field can only step up, and stepBy() then starts from the bound.
    if (!parse(text(), &number))
        return StepUpEnabled;
    StepEnabled enabled = StepNone;
    if (number < std::numeric_limits<int>::max())
        enabled |= StepUpEnabled;
    if (number > m_minimum)
        enabled |= StepDownEnabled;
    return enabled;
}

void WholeNumberSpinner::focusOutEvent(QFocusEvent* event)
{
    applyBound();
    QAbstractSpinBox::focusOutEvent(event);
}

void WholeNumberSpinner::applyBound()
{
    QString shown = text();
    fixup(shown);
    if (shown != text())
        lineEdit()->setText(shown);
}
