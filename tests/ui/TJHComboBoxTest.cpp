/*
 * Tests TJHComboBox, a combo box that keeps a list of values beside its items, through both its
 * own calls and QComboBox's. The helpers fill a box, read its item and value pairs back, and join
 * them into one string, so each case compares a single line of text. Parameterized suites cover
 * sorting and loading from files. Single tests cover Count, Actual, emptying the list, copying the
 * value list and saving. File tests work in a fresh temporary folder.
 */
#include "ui/TJHComboBox.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

// One row as the tests see it: the item's text and the value at the same index.
struct Entry
{
    QString item;
    QString value;
};

// Clear first so nothing from an earlier fill carries over. The values go in through the reference
// ValueList returns, so they may be fewer or more than the items.
void fill(TJHComboBox& box, const QStringList& items, const QStringList& values)
{
    box.Clear();
    box.addItems(items);
    box.ValueList() = values;
}

// A missing value reads as an empty string, so a trailing "a=" in an expected line means there is
// no value at that index.
QList<Entry> entries(const TJHComboBox& box)
{
    QList<Entry> list;
    for (int i = 0; i < box.count(); ++i)
        list.append(
            {box.itemText(i), i < box.ValueList().size() ? box.ValueList().at(i) : QString()});
    return list;
}

// For items a and b with the single value 1, the result is "a=1 b=".
QString describe(const QList<Entry>& list)
{
    QStringList parts;
    for (const Entry& e : list)
        parts.append(e.item + u'=' + e.value);
    return parts.join(u' ');
}

// The name becomes the test's name through the instantiation's name generator.
struct SortCase
{
    const char* name;
    QStringList items;
    QStringList values;
    const char* expected; // item=value pairs after sorting
};

class TJHComboBoxSort : public ::testing::TestWithParam<SortCase>
{
};

TEST_P(TJHComboBoxSort, KeepsEachValueWithItsItemAndSelectsNothing)
{
    const SortCase& c = GetParam();
    TJHComboBox box;
    fill(box, c.items, c.values);
    // Selecting a row before sorting shows that Sort clears the selection rather than keeping row
    // 0.
    box.setCurrentIndex(0);
    box.Sort();
    EXPECT_EQ(describe(entries(box)), QString::fromUtf8(c.expected));
    // Even when values are dropped, the value list ends as long as the item list: in
    // FewerValuesDropsThemAll it holds three empty strings.
    EXPECT_EQ(box.ValueList().size(), box.count());
    EXPECT_EQ(box.currentIndex(), -1);
}

// In the last case the item "a;b" with value "v" ends as item "a" with value "b;v". The text after
// the item's first semicolon is moved into the front of the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TJHComboBoxSort,
    ::testing::Values(SortCase{"IgnoringCase",
                               {u"b"_qs, u"B"_qs, u"a"_qs},
                               {u"2"_qs, u"1"_qs, u"3"_qs},
                               "a=3 B=1 b=2"},
                      SortCase{"FewerValuesDropsThemAll",
                               {u"c"_qs, u"a"_qs, u"b"_qs},
                               {u"3"_qs, u"1"_qs},
                               "a= b= c="},
                      SortCase{"DuplicatesStay", {u"x"_qs, u"x"_qs}, {u"2"_qs, u"1"_qs}, "x=1 x=2"},
                      SortCase{"SemicolonInItemMovesIntoValue",
                               {u"a;b"_qs, u"0"_qs},
                               {u"v"_qs, u"w"_qs},
                               "0=w a=b;v"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TJHComboBox, CountIsTheValueListAndActualNeedsAValueAtTheSelection)
{
    TJHComboBox box;
    fill(box, {u"one"_qs, u"two"_qs, u"three"_qs}, {u"12"_qs, u"x"_qs});
    // Three items but two values give 2, so Count counts values rather than items.
    EXPECT_EQ(box.Count(), 2);
    EXPECT_EQ(box.ActualInt(), 0); // Actual never read yet

    box.setCurrentIndex(0);
    EXPECT_EQ(box.Actual(), u"12"_qs);
    box.setCurrentIndex(1);
    // ActualInt converts what Actual stored last, not the selection.
    EXPECT_EQ(box.ActualInt(), 12);
    EXPECT_EQ(box.Actual(), u"x"_qs);
    EXPECT_EQ(box.ActualInt(), 0);

    // Row 2 has no value and row -1 is no row, and both read as empty.
    box.setCurrentIndex(2);
    EXPECT_EQ(box.Actual(), QString());
    box.setCurrentIndex(-1);
    EXPECT_EQ(box.Actual(), QString());

    box.Clear();
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.Count(), 0);
}

// Emptying the list by any of QComboBox's own ways drops the values too: a stale value would
// otherwise be read back as the file of a later entry that has none.
TEST(TJHComboBox, EmptyingTheListAnyWayDropsItsValues)
{
    // Calling through a QComboBox reference checks that the values are dropped even when the
    // derived clear() is bypassed.
    const std::vector<std::pair<const char*, std::function<void(TJHComboBox&)>>> ways = {
        {"clear()", [](TJHComboBox& box) { box.clear(); }},
        {"QComboBox::clear() through a base pointer",
         [](TJHComboBox& box) { static_cast<QComboBox&>(box).clear(); }},
        {"removeItem() for every item",
         [](TJHComboBox& box) {
             while (box.count() > 0)
                 box.removeItem(0);
         }},
    };
    for (const auto& [name, empty] : ways) {
        TJHComboBox box;
        fill(box, {u"Gold"_qs, u"Silver"_qs}, {u"gold.fr3"_qs, u"silver.fr3"_qs});
        empty(box);
        EXPECT_EQ(box.Count(), 0) << name;

        // A value left over from Gold would be read back here as Bronze's.
        box.addItem(u"Bronze"_qs); // added without a value
        box.setCurrentIndex(0);
        EXPECT_EQ(box.Actual(), QString()) << name;
    }

    // Removing one item of several leaves the values as they are.
    TJHComboBox box;
    fill(box, {u"Gold"_qs, u"Silver"_qs}, {u"gold.fr3"_qs, u"silver.fr3"_qs});
    box.removeItem(1);
    // Two values remain after one of two items is removed: only a list emptied completely drops
    // them.
    EXPECT_EQ(box.Count(), 2);
}

TEST(TJHComboBox, SettingTheValueListCopiesIt)
{
    TJHComboBox box;
    QStringList values{u"a.fr3"_qs};
    // The appended value never reaches the box, so setValueList keeps its own copy.
    box.setValueList(values);
    values.append(u"b.fr3"_qs);
    EXPECT_EQ(box.ValueList(), QStringList{u"a.fr3"_qs});
}

TEST(TJHComboBox, SaveToFileWritesCrLfLinesThatLoadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.txt"_qs);
    TJHComboBox box;
    fill(box, {u"A"_qs, u"B"_qs}, {u"a.fr3"_qs, u"b.fr3"_qs});
    box.SaveToFile(path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each line is "item;value" ending in CR LF, the last one included.
    EXPECT_EQ(file.readAll(), QByteArray("A;a.fr3\r\nB;b.fr3\r\n"));

    TJHComboBox loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(describe(entries(loaded)), u"A=a.fr3 B=b.fr3"_qs);
}

TEST(TJHComboBox, SaveToFileWithTooFewValuesFailsAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.txt"_qs);
    TJHComboBox box;
    fill(box, {u"A"_qs, u"B"_qs}, {u"a.fr3"_qs});
    // Two items with one value throw std::out_of_range before the file is created.
    EXPECT_THROW(box.SaveToFile(path), std::out_of_range);
    EXPECT_FALSE(QFile::exists(path));
}

struct LoadCase
{
    const char* name;
    QByteArray bytes;
    QByteArray expected;
};

class TJHComboBoxLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(TJHComboBoxLoad, ReadsItemsAndValues)
{
    const LoadCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.txt"_qs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();

    TJHComboBox box;
    // The box starts with one item and two values, so each case also shows the old contents
    // replaced and Count matching count.
    fill(box, {u"old"_qs}, {u"old.fr3"_qs, u"extra"_qs});
    box.LoadFromFile(path);
    EXPECT_EQ(describe(entries(box)), QString::fromUtf8(c.expected));
    EXPECT_EQ(box.Count(), box.count());
}

// An empty line still loads as an entry with an empty item and value, which appears as " = ". LF,
// CR and CR LF each end a line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TJHComboBoxLoad,
    ::testing::Values(LoadCase{"ItemAndValue", "Gold;gold.fr3", "Gold=gold.fr3"},
                      LoadCase{"NoSemicolonGivesTheLineAsValue", "Gold", "Gold=Gold"},
                      LoadCase{"EmptyValue", "X;", "X="},
                      LoadCase{"EmptyLine", "A;a\r\n\r\nB;b", "A=a = B=b"},
                      LoadCase{"LineEnds", "A;a\nB;b\rC;c\r\n", "A=a B=b C=c"},
                      LoadCase{"Utf8Bom",
                               "\xEF\xBB\xBF\xC2\xA3"
                               "5;p.fr3",
                               "\xC2\xA3"
                               "5=p.fr3"},
                      LoadCase{"Utf16Bom",
                               QByteArray("\xFF\xFE"
                                          "A\0;\0a\0",
                                          8),
                               "A=a"},
                      LoadCase{"ValueCutAt256", "I;" + QByteArray(300, 'v'),
                               "I" + QByteArray(45, 'v') + "=" + QByteArray(256, 'v')}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
