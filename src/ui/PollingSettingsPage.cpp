/*
 * Binds the polling and ticket-content controls to ProgramSettings. load copies the settings into
 * the controls. save reads the controls at once into values captured by the edit it returns, which
 * writes them whenever it is run. shown lists each control's value in the Shown order.
 * restoreEdits takes two such lists and puts back every value that differs from the loaded one, so
 * that edits survive a reload. The interval travels as the field's text rather than its number,
 * which shownOnceStored and showStored turn into the stored form.
 */
#include "ui/PollingSettingsPage.h"

#include "app/ProgramSettings.h"
#include "ui/SettingsPages.h"
#include "ui/WholeNumberSpinner.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QTimeEdit>

namespace {

// The place of each control in shown().
enum Shown
{
    // Indexes into the list shown() returns; the order must match the list built there.
    kPollAlwaysOn,
    kPollFrom,
    kPollTo,
    kPollInterval,
    kIncludeAddress,
    kIncludeReceipt
};

// The pickers show hours and minutes; a stored time's seconds do not count against them.
int minuteOfDay(const QTime& time)
{
    // 08:30:45 gives 510; since the seconds are dropped, 08:30:45 to 08:30:10 counts as in order.
    return time.hour() * 60 + time.minute();
}

void showSpinnerText(WholeNumberSpinner* spinner, const QString& text)
{
    // An empty text clears the field instead of setting it to 0.
    if (text.isEmpty())
        spinner->clear();
    else
        spinner->setValue(text.toInt());
}

} // namespace

bool PollingSettingsPage::pollTimesInOrder() const
{
    // With polling always on, the times are not used. Equal minutes count as in order.
    return m_controls.radPollAlwaysOn->isChecked() ||
           minuteOfDay(m_controls.dtPollTo->time()) >= minuteOfDay(m_controls.dtPollFrom->time());
}

void PollingSettingsPage::load(const ProgramSettings& settings)
{
    SettingsPages& c = m_controls;
    c.radPollAlwaysOn->setChecked(settings.pollAlways);
    c.radPollAlwaysOff->setChecked(!settings.pollAlways);
    c.dtPollFrom->setTime(settings.pollFrom);
    c.dtPollTo->setTime(settings.pollTo);
    c.spnPollInterval->setValue(settings.pollInterval);
    c.chkIncludeAddress->setChecked(settings.includeAddress);
    c.chkIncludeReceipt->setChecked(settings.includeReceipt);
}

SettingsPagePart::SettingsEdit PollingSettingsPage::save() const
{
    const SettingsPages& c = m_controls;
    const bool always = c.radPollAlwaysOn->isChecked();
    // Polling always stores the whole day, 00:00 to 23:59, whatever the pickers show.
    const QTime from = always ? QTime(0, 0) : c.dtPollFrom->time();
    const QTime to = always ? QTime(23, 59) : c.dtPollTo->time();
    const qint32 interval = c.spnPollInterval->value();
    const bool address = c.chkIncludeAddress->isChecked();
    const bool receipt = c.chkIncludeReceipt->isChecked();
    // The captured copies are written whenever the caller runs the edit, even if the controls
    // changed since save().
    return [=](ProgramSettings& settings) {
        settings.pollAlways = always;
        settings.pollFrom = from;
        settings.pollTo = to;
        settings.pollInterval = interval;
        settings.includeAddress = address;
        settings.includeReceipt = receipt;
    };
}

QVariantList PollingSettingsPage::shown() const
{
    const SettingsPages& c = m_controls;
    // The interval is the field's text, which restoreEdits puts back through showSpinnerText.
    return {c.radPollAlwaysOn->isChecked(),
            c.dtPollFrom->time(),
            c.dtPollTo->time(),
            c.spnPollInterval->text(),
            c.chkIncludeAddress->isChecked(),
            c.chkIncludeReceipt->isChecked()};
}

QVariantList PollingSettingsPage::shownOnceStored() const
{
    // A spinner shows what was stored, however it was typed.
    QVariantList stored = shown();
    // Only the interval entry changes: the field's text becomes the decimal form of its value.
    stored[kPollInterval] = QString::number(m_controls.spnPollInterval->value());
    return stored;
}

bool PollingSettingsPage::restoreEdits(const QVariantList& shown, const QVariantList& loaded)
{
    SettingsPages& c = m_controls;
    bool kept = false;
    // A control is restored only when its shown entry differs from the loaded one. kept reports
    // whether any control got an edit back.
    const auto keep = [&](int control, const auto& restore) {
        if (shown.value(control) != loaded.value(control)) {
            restore(shown.value(control));
            kept = true;
        }
    };
    // Both radio buttons are set, as load sets them both.
    keep(kPollAlwaysOn, [&](const QVariant& on) {
        c.radPollAlwaysOn->setChecked(on.toBool());
        c.radPollAlwaysOff->setChecked(!on.toBool());
    });
    keep(kPollFrom, [&](const QVariant& time) { c.dtPollFrom->setTime(time.toTime()); });
    keep(kPollTo, [&](const QVariant& time) { c.dtPollTo->setTime(time.toTime()); });
    keep(kPollInterval,
         [&](const QVariant& text) { showSpinnerText(c.spnPollInterval, text.toString()); });
    keep(kIncludeAddress,
         [&](const QVariant& on) { c.chkIncludeAddress->setChecked(on.toBool()); });
    keep(kIncludeReceipt,
         [&](const QVariant& on) { c.chkIncludeReceipt->setChecked(on.toBool()); });
    return kept;
}

void PollingSettingsPage::showStored(const QVariantList& stored)
{
    // The field shows what was stored, as it would after leaving it; an edit made meanwhile
    // stays.
    const QString text = stored.value(kPollInterval).toString();
    WholeNumberSpinner* spinner = m_controls.spnPollInterval;
    // If the text differs but the number is the same (for example the text "05" with a stored
    // "5"), the field is reset to show "5". A different number means an edit made meanwhile, and
    // it is left.
    if (spinner->text() != text && spinner->value() == text.toInt())
        spinner->setValue(text.toInt());
}

void PollingSettingsPage::setDependentStates()
{
    // The from and to pickers are used only when polling within a window.
    const bool window = m_controls.radPollAlwaysOff->isChecked();
    m_controls.dtPollFrom->setEnabled(window);
    m_controls.dtPollTo->setEnabled(window);
}
