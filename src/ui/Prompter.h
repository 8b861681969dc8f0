#pragma once

#include "app/Screen.h"

#include <QString>
#include <functional>

// Asks and tells the user through modal message boxes. The window holds one; GUI tests
// replace it with one that records the questions and answers them.
class Prompter
{
public:
    virtual ~Prompter() = default;
    virtual void tell(const QString& caption, const QString& text, MessageIcon icon) = 0;
    // Yes/No with a question icon and No as the default button; true for Yes.
    virtual bool ask(const QString& caption, const QString& text) = 0;
    // A message box that does not block: the caller goes on at once.
    virtual void notify(const QString& caption, const QString& text, MessageIcon icon) = 0;
    // tell and ask without waiting: the answer comes to `answered` once given (at once by
    // default, as a recording prompter answers). No event loop runs inside the caller.
    virtual void tellWithoutWaiting(const QString& caption, const QString& text, MessageIcon icon)
    {
        tell(caption, text, icon);
    }
    virtual void askThen(const QString& caption, const QString& text,
                         std::function<void(bool yes)> answered)
    {
        answered(ask(caption, text));
    }
};

// Message boxes without an owner window. On a display-less platform (offscreen) nobody can
// answer a box, so the text goes to stderr instead and a question is answered No.
class MessageBoxPrompter final : public Prompter
{
public:
    void tell(const QString& caption, const QString& text, MessageIcon icon) override;
    bool ask(const QString& caption, const QString& text) override;
    void notify(const QString& caption, const QString& text, MessageIcon icon) override;
    // A box of its own (deleted when it closes), modal while it is open but not waited for.
    void tellWithoutWaiting(const QString& caption, const QString& text, MessageIcon icon) override;
    // No is the default button; a box closed any other way (Escape, the program stopping)
    // answers No.
    void askThen(const QString& caption, const QString& text,
                 std::function<void(bool yes)> answered) override;

    static bool canShowBoxes();
};
