#pragma once

#include "ui/Prompter.h"

#include <QList>
#include <QString>

// Records every message box the window would show and answers questions from a list.
class RecordingPrompter final : public Prompter
{
public:
    struct Box
    {
        QString caption;
        QString text;
        bool question;
    };

    void tell(const QString& caption, const QString& text, MessageIcon) override
    {
        boxes.append({caption, text, false});
    }
    bool ask(const QString& caption, const QString& text) override
    {
        boxes.append({caption, text, true});
        return answers.isEmpty() ? false : answers.takeFirst();
    }

    void notify(const QString& caption, const QString& text, MessageIcon) override
    {
        notices.append({caption, text, false});
    }

    QList<Box> boxes;
    // Boxes that did not block (the unattended loop's reports).
    QList<Box> notices;
    QList<bool> answers;
};
