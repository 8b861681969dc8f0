/*
 * Table-driven checks of two ColumnText helpers. cut keeps at most a given number of UTF-16 code
 * units without leaving half a surrogate pair. readWholeNumber accepts a sign and decimal digits
 * within the 32-bit range and reads an empty text as no value. It rejects spaces, letters,
 * fractions and non-ASCII digits. Each case's name becomes its generated test's name.
 */
#include "tickets/ColumnText.h"

#include <gtest/gtest.h>

namespace {

struct CutCase
{
    const char* name;
    QString text;
    // A count of UTF-16 code units, not characters.
    qsizetype size;
    QString expected;
};

QString repeated(QChar c, qsizetype count)
{
    return QString(count, c);
}

// U+1F3AB (admission tickets) takes two UTF-16 code units.
const QString kTicketEmoji = QString::fromUtf8("\xF0\x9F\x8E\xAB");

class ColumnTextCut : public ::testing::TestWithParam<CutCase>
{
};

// The pair cases show the rule: "123456789" plus the two-unit emoji is 11 units. Cutting at 10
// would split the pair, so 9 remain, while "12345678", emoji and "9" keep the emoji whole in units
// 9 and 10.
TEST_P(ColumnTextCut, KeepsTheFirstCodeUnitsWithoutSplittingAPair)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(ColumnText::cut(c.text, c.size), c.expected);
}

// The name lambda turns each case's name into the test's name, so a failure reports it as, for
// example, Sizes/ColumnTextCut.pairAcrossTheCutIsDropped.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ColumnTextCut,
    ::testing::Values(
        CutCase{"twelveToTen", QStringLiteral("A12BCD/1234"), 10, QStringLiteral("A12BCD/123")},
        CutCase{"exactlyTen", QStringLiteral("A12BCD/123"), 10, QStringLiteral("A12BCD/123")},
        CutCase{"shorter", QStringLiteral("A12"), 10, QStringLiteral("A12")},
        CutCase{"empty", QString(), 10, QString()},
        CutCase{"twentyToNineteen", repeated(u'x', 20), 19, repeated(u'x', 19)},
        CutCase{"hundredFifty", repeated(u'd', 150), 100, repeated(u'd', 100)},
        CutCase{"twelveHundred", repeated(u's', 1200), 1000, repeated(u's', 1000)},
        CutCase{"accentsAreOneUnit",
                QString::fromUtf8("s\xC3\xA1"
                                  "bado"),
                3,
                QString::fromUtf8("s\xC3\xA1"
                                  "b")},
        CutCase{"pairAcrossTheCutIsDropped", QStringLiteral("123456789") + kTicketEmoji, 10,
                QStringLiteral("123456789")},
        CutCase{"pairInsideTheCutIsKept", QStringLiteral("12345678") + kTicketEmoji + u'9', 10,
                QStringLiteral("12345678") + kTicketEmoji}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase
{
    const char* name;
    QString text;
    bool valid;
    // std::nullopt means "no value", expected for an empty text; for rejected texts it is not
    // checked.
    std::optional<qint32> value;
};

class ColumnTextWholeNumber : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(ColumnTextWholeNumber, ReadsSignedDecimalDigitsWithin32Bits)
{
    const NumberCase& c = GetParam();
    // Seeded with 99 so a valid case proves the call overwrote it, for example the empty text must
    // turn it into std::nullopt. Rejected texts leave it unchecked.
    std::optional<qint32> value = 99;
    EXPECT_EQ(ColumnText::readWholeNumber(c.text, value), c.valid);
    if (c.valid) {
        EXPECT_EQ(value, c.value);
    }
}

// The bounds are exact: "2147483647" and "-2147483648" are accepted, "2147483648" is one past the
// top and rejected. A leading "+" or zeros are allowed, but a lone "-" is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, ColumnTextWholeNumber,
    ::testing::Values(NumberCase{"plain", QStringLiteral("12"), true, 12},
                      NumberCase{"emptyIsNoValue", QString(), true, std::nullopt},
                      NumberCase{"negative", QStringLiteral("-7"), true, -7},
                      NumberCase{"plusSign", QStringLiteral("+9"), true, 9},
                      NumberCase{"leadingZeros", QStringLiteral("007"), true, 7},
                      NumberCase{"largest", QStringLiteral("2147483647"), true, 2147483647},
                      NumberCase{"smallest", QStringLiteral("-2147483648"), true,
                                 std::numeric_limits<qint32>::min()},
                      NumberCase{"tooLarge", QStringLiteral("2147483648"), false, std::nullopt},
                      NumberCase{"farTooLarge", QStringLiteral("99999999999999999999"), false,
                                 std::nullopt},
                      NumberCase{"letters", QStringLiteral("12a"), false, std::nullopt},
                      NumberCase{"fraction", QStringLiteral("12.0"), false, std::nullopt},
                      NumberCase{"signOnly", QStringLiteral("-"), false, std::nullopt},
                      NumberCase{"space", QStringLiteral(" 12"), false, std::nullopt},
                      NumberCase{"arabicIndicDigits", QString::fromUtf8("\xD9\xA1\xD9\xA2"), false,
                                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
