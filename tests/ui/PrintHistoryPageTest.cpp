// The Print History page driven as a person drives it: every control found through the
// accessibility interface by its accessible name, clicked and typed into with mouse and
// keyboard events. The real window and print loop, the local service stand-in over TLS, and a
// private CUPS whose capture queue keeps what was printed.

#include "ui/PrintHistoryPage.h"
#include "CoreTick.h"
#include "PrintLoopSuite.h"
#include "TestDataFolder.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/PrintCore.h"
#include "tickets/PrintJournal.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The first node below `root` (depth first) with this name and role, as assistive technology
// finds it.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, const QString& name,
                                     QAccessible::Role role)
{
    if (!root)
        return nullptr;
    if (root->role() == role && root->text(QAccessible::Name) == name && !root->state().invisible)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(root->child(i), name, role))
            return found;
    }
    return nullptr;
}

// A click at the middle of what the node covers on screen, on the widget under that point.
void clickAt(QAccessibleInterface* node)
{
    const QPoint global = node->rect().center();
    QWidget* target = QApplication::widgetAt(global);
    ASSERT_NE(target, nullptr) << node->text(QAccessible::Name).toStdString() << " at "
                               << global.x() << "," << global.y();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(global));
}

class PrintHistoryPageTest : public PrintLoopSuite
{
protected:
    PrintHistoryPageTest()
    {
        // No scheduled update check: these tests count what is asked.
        settings.scheduledUpdateCheck = false;
    }

    void SetUp() override
    {
        PrintLoopSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Three bookings printed and cleared by the loop.
        queueJobs({bookingJson(u"12"_qs, u"A12BCD/1"_qs), bookingJson(u"15"_qs, u"B15XYZ/1"_qs),
                   bookingJson(u"18"_qs, u"C18QQQ/1"_qs)});
        startWindow();
        if (HasFatalFailure())
            return;
        tick();
        ASSERT_EQ(printedNow(3).size(), 3);
        ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
        tick();
        tick(); // confirms the clearing
        ASSERT_TRUE(queuedJobs().isEmpty());
        sandbox().clearRequests();

        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        root = QAccessible::queryAccessibleInterface(form.get());
        ASSERT_NE(root, nullptr);
    }

    static void dump(QAccessibleInterface* n, int depth, std::string& out)
    {
        if (!n || depth > 12)
            return;
        out += std::string(depth * 2, ' ') + std::to_string(n->role()) + " " +
               n->text(QAccessible::Name).toStdString() + "\n";
        for (int i = 0; i < n->childCount(); ++i)
            dump(n->child(i), depth + 1, out);
    }
    QAccessibleInterface* find(const QString& name, QAccessible::Role role)
    {
        QAccessibleInterface* found = findAccessible(root, name, role);
        std::string tree;
        if (!found)
            dump(root, 0, tree);
        EXPECT_NE(found, nullptr) << name.toStdString() << tree;
        return found;
    }

    void openHistoryPage()
    {
        // The navigation buttons stay pressed on their page: check boxes to assistive technology.
        QAccessibleInterface* navigation = find(u"Print History"_qs, QAccessible::CheckBox);
        ASSERT_NE(navigation, nullptr);
        clickAt(navigation);
        ASSERT_EQ(form->pages()->currentPage(), SettingsPages::PrintHistory);
    }

    // Types into the search field as a person does: a click into it, then the keys.
    void search(const QString& text)
    {
        QAccessibleInterface* field = find(u"Search"_qs, QAccessible::EditableText);
        ASSERT_NE(field, nullptr);
        clickAt(field);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    // The table as assistive technology sees it now. Without a screen reader attached Qt does
    // not tell the accessibility layer that the rows changed, so its cached view of them goes.
    QAccessibleInterface* freshTable()
    {
        QAccessibleInterface* table = find(u"Print history"_qs, QAccessible::Table);
        if (table)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(table));
        return find(u"Print history"_qs, QAccessible::Table);
    }

    // The rows the table shows: each row's cells as text.
    QList<QStringList> shownRows()
    {
        QList<QStringList> rows;
        QAccessibleInterface* table = freshTable();
        if (!table)
            return rows;
        QAccessibleTableInterface* cells = table->tableInterface();
        for (int row = 0; row < cells->rowCount(); ++row) {
            QStringList texts;
            for (int column = 0; column < cells->columnCount(); ++column) {
                QAccessibleInterface* cell = cells->cellAt(row, column);
                if (cell && !cell->state().invisible)
                    texts.append(cell->text(QAccessible::Name));
            }
            rows.append(texts);
        }
        return rows;
    }

    void clickRow(int row)
    {
        QAccessibleInterface* table = freshTable();
        ASSERT_NE(table, nullptr);
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 2);
        ASSERT_NE(cell, nullptr);
        clickAt(cell);
    }

    QAccessibleInterface* root = nullptr;
};

TEST_F(PrintHistoryPageTest, FindsABookingAndReprintsItOnceWithoutTouchingTheService)
{
    openHistoryPage();
    const QList<QStringList> all = shownRows();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].at(1), u"18"_qs); // newest first
    EXPECT_EQ(all[2].at(2), u"A12BCD"_qs);
    EXPECT_EQ(all[2].at(3), kQueue);
    EXPECT_EQ(all[2].at(4), u"completed, cleared at the service"_qs);

    search(u"b15"_qs);
    EXPECT_EQ(form->pages()->historyPage->edtHistorySearch->text(), u"b15"_qs);
    const QList<QStringList> found = shownRows();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].at(2), u"B15XYZ"_qs);

    QAccessibleInterface* reprint = find(u"Print again"_qs, QAccessible::Button);
    ASSERT_NE(reprint, nullptr);
    EXPECT_TRUE(reprint->state().disabled); // nothing selected yet
    clickRow(0);
    EXPECT_FALSE(reprint->state().disabled);
    prompter.answers = {true};
    clickAt(reprint);

    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_TRUE(prompter.boxes[0].question);
    EXPECT_TRUE(prompter.boxes[0].text.startsWith(u"Print booking B15XYZ (job 15) again?"_qs));
    const QStringList printed = printedNow(4);
    ASSERT_EQ(printed.size(), 4);
    EXPECT_EQ(cups().jobInfo(printed[3]).value(u"title"_qs), u"printServer reprint 15 B15XYZ"_qs);
    EXPECT_EQ(printedNow(4).size(), 4); // exactly one more
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(sandbox().requestedOperations(), QStringList());

    // The search stays; the reprint shows above the booking's own row.
    const QList<QStringList> after = shownRows();
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after[0].at(4).startsWith(u"reprinted by hand, "_qs))
        << after[0].at(4).toStdString();
    EXPECT_EQ(after[1].at(4), u"completed, cleared at the service"_qs);
    EXPECT_TRUE(form->pages()->historyPage->lblReprintState->text().startsWith(
        u"booking B15XYZ reprinted by hand (CUPS job "_qs));

    // Asked and answered No: nothing more.
    clickRow(1);
    prompter.answers = {false};
    clickAt(reprint);
    EXPECT_EQ(prompter.boxes.size(), 2);
    EXPECT_EQ(printedNow(4).size(), 4);
}

TEST_F(PrintHistoryPageTest, ABookingWhoseDataIsGoneSaysWhyItCannotBeReprinted)
{
    openHistoryPage();
    // Keep the data one day, applied like every setting, then look two days later.
    QAccessibleInterface* keep =
        find(u"Keep ticket data for reprints (days)"_qs, QAccessible::SpinBox);
    ASSERT_NE(keep, nullptr);
    clickAt(keep);
    QWidget* spinner = QApplication::focusWidget();
    QTest::keyClick(spinner, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spinner, u"1"_qs);
    QAccessibleInterface* apply = find(u"Apply Changes"_qs, QAccessible::Button);
    ASSERT_NE(apply, nullptr);
    clickAt(apply);
    ASSERT_EQ(appSetting().keepJobDataDays, 1);
    EXPECT_EQ(IniFile(settingsFilePath()).readString(u"settings"_qs, u"keepJobDataDays"_qs),
              u"1"_qs);
    {
        PrintJournal journal(PrintJournal::defaultPath());
        journal.prune(QDateTime::currentDateTime().addDays(2));
    }
    form->pages()->historyPage->refresh();

    search(u"A12BCD"_qs);
    clickRow(0);
    QAccessibleInterface* reprint = find(u"Print again"_qs, QAccessible::Button);
    ASSERT_NE(reprint, nullptr);
    EXPECT_TRUE(reprint->state().disabled);
    const QString why = reprint->text(QAccessible::Description);
    EXPECT_EQ(why, u"The ticket data of booking A12BCD is no longer kept (it is kept 1 days after "
                   u"printing), so it cannot be printed again here."_qs);
    EXPECT_EQ(form->pages()->historyPage->lblReprintState->text(), why);
    clickAt(reprint);
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(printedNow(3).size(), 3);
}

} // namespace

int main(int argc, char** argv)
{
    return PrintLoopSuite::runTests(argc, argv, TestApplication::Widgets, {PrintLoopSuite::kQueue});
}
