/*
 * Shows the update-checker settings (on or off, every time or every N days, and N) and the date of
 * the last check. load() fills the controls, save() reads them into an edit applied later, and
 * shown() and restoreEdits() carry the three displayed values in the order of the Shown enum, so
 * only values that differ from the loaded ones are put back. setDependentStates() hides the
 * schedule while checking is off.
 */
#include "ui/UpdateSettingsPage.h"

#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "ui/SettingsPages.h"
#include "ui/WholeNumberSpinner.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>

namespace {

// The place of each control in shown().
enum Shown
{
    kUpdateOn,
    kUpdateEvery,
    kUpdateEveryNo
};

} // namespace

void UpdateSettingsPage::showLastCheck(const QDate& last)
{
    // An invalid date, or one not after neverCheckedDate(), reads as never; any other is printed
    // in the locale's long format.
    const bool never = !last.isValid() || last <= neverCheckedDate();
    m_controls.lblUpdateLastCheck->setText(
        QStringLiteral("Last checked for updates: ") +
        (never ? QStringLiteral("never") : QLocale().toString(last, QLocale::LongFormat)));
}

void UpdateSettingsPage::load(const ProgramSettings& settings)
{
    SettingsPages& c = m_controls;
    c.chkUpdateChecker->setChecked(settings.updateOn);
    c.radEveryTime->setChecked(settings.updateEvery);
    c.radEveryNoDays->setChecked(!settings.updateEvery);
    c.spnNoDays->setValue(settings.updateEveryNo);
}

SettingsPagePart::SettingsEdit UpdateSettingsPage::save() const
{
    const bool on = m_controls.chkUpdateChecker->isChecked();
    const bool every = m_controls.radEveryTime->isChecked();
    const qint32 days = m_controls.spnNoDays->value(); // 0 when left empty
    return [=](ProgramSettings& settings) {
        settings.updateOn = on;
        settings.updateEvery = every;
        settings.updateEveryNo = days;
    };
}

QVariantList UpdateSettingsPage::shown() const
{
    // The day count is kept as its text, not value(), so an empty field round-trips as an empty
    // string and stays distinct from 0 or the bound.
    return {m_controls.chkUpdateChecker->isChecked(), m_controls.radEveryTime->isChecked(),
            m_controls.spnNoDays->text()};
}

bool UpdateSettingsPage::restoreEdits(const QVariantList& shown, const QVariantList& loaded)
{
    SettingsPages& c = m_controls;
    bool kept = false;
    if (shown.value(kUpdateOn) != loaded.value(kUpdateOn)) {
        c.chkUpdateChecker->setChecked(shown.value(kUpdateOn).toBool());
        kept = true;
    }
    if (shown.value(kUpdateEvery) != loaded.value(kUpdateEvery)) {
        c.radEveryTime->setChecked(shown.value(kUpdateEvery).toBool());
        c.radEveryNoDays->setChecked(!shown.value(kUpdateEvery).toBool());
        kept = true;
    }
    if (shown.value(kUpdateEveryNo) != loaded.value(kUpdateEveryNo)) {
        const QString text = shown.value(kUpdateEveryNo).toString();
        // Empty text clears the spinner instead of setting 0, matching how shown() stored it.
        if (text.isEmpty())
            c.spnNoDays->clear();
        else
            c.spnNoDays->setValue(text.toInt());
        kept = true;
    }
    return kept;
}

void UpdateSettingsPage::setDependentStates()
{
    SettingsPages& c = m_controls;
    const bool updates = c.chkUpdateChecker->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{c.radEveryTime, c.radEveryNoDays, c.spnNoDays,
                                                      c.lblEveryNoDays})
        w->setVisible(updates);
    // The day count can be edited only under every-N-days.
    c.spnNoDays->setEnabled(c.radEveryNoDays->isChecked());
}
