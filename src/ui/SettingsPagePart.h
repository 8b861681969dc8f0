#pragma once

#include <QVariantList>
#include <functional>

struct ProgramSettings;
class SettingsPages;

// One settings page's part of the settings: it fills its controls from the record, reads them
// back for Apply, and says what they show, so that a reload of the settings file keeps each
// control the user changed. The controls are the window's (SettingsPages); filling them is not
// an edit, and the window keeps their change signals from counting as one while it fills.
class SettingsPagePart
{
public:
    // What Apply stores for a page, read from its controls when Apply is clicked and written
    // into the record once the chosen template is in place.
    using SettingsEdit = std::function<void(ProgramSettings&)>;

    explicit SettingsPagePart(SettingsPages& controls) : m_controls(controls) {}
    virtual ~SettingsPagePart() = default;
    SettingsPagePart(const SettingsPagePart&) = delete;
    SettingsPagePart& operator=(const SettingsPagePart&) = delete;

    virtual void load(const ProgramSettings& settings) = 0;
    virtual SettingsEdit save() const = 0;
    // What each edited control shows, as it shows it (a spinner's text as typed).
    virtual QVariantList shown() const { return {}; }
    // What the controls will show once what save() read is stored.
    virtual QVariantList shownOnceStored() const { return shown(); }
    // Puts back each control whose value in `shown` differs from `loaded`; true when any was.
    virtual bool restoreEdits(const QVariantList& shown, const QVariantList& loaded)
    {
        static_cast<void>(shown);
        static_cast<void>(loaded);
        return false;
    }
    // After Apply stored what `stored` (shownOnceStored()) shows: a control still showing the
    // stored value another way shows it as stored.
    virtual void showStored(const QVariantList& stored) { static_cast<void>(stored); }
    // Enables and shows the controls that follow others.
    virtual void setDependentStates() {}

protected:
    SettingsPages& m_controls;
};
