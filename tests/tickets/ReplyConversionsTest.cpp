/*
 * Pins the text helpers used on replies with table-driven tests: collapsing doubled apostrophes,
 * decoding HTML entities one level, parsing truth values, expanding backslash-n line breaks and
 * building a receipt. Each parameterised suite names its cases from the table, so a failure
 * reports which row broke.
 */
#include "tickets/ReplyConversions.h"

#include <gtest/gtest.h>

namespace {

struct TextCase
{
    const char* name;
    QString in;
    QString out;
};

// GoogleTest accepts only letters, digits and underscores in parameter names, and every name in
// these tables keeps to that.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info)
{
    return info.param.name;
}

class Apostrophes : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(Apostrophes, PairsBecomeOne)
{
    // Pairs collapse from the left: "'''" turns its first pair into one apostrophe and keeps the
    // leftover single, giving "''".
    EXPECT_EQ(undoubleApostrophes(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Apostrophes,
    ::testing::Values(TextCase{"doubled", QStringLiteral("O''Brien"), QStringLiteral("O'Brien")},
                      TextCase{"four", QStringLiteral("a''''b"), QStringLiteral("a''b")},
                      TextCase{"three", QStringLiteral("'''"), QStringLiteral("''")},
                      TextCase{"single", QStringLiteral("O'Brien"), QStringLiteral("O'Brien")},
                      TextCase{"none", QStringLiteral("Smith"), QStringLiteral("Smith")}),
    caseName);

class HtmlEntities : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(HtmlEntities, AreDecodedOneLevel)
{
    const QString decoded = decodeHtmlEntities(GetParam().in);
    EXPECT_EQ(decoded, GetParam().out);
    // Decoding must never make the text longer, because each entity either shrinks or stays as it
    // is.
    EXPECT_LE(decoded.size(), GetParam().in.size());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlEntities,
    ::testing::Values(
        TextCase{"amp", QStringLiteral("Rock &amp; Roll"), QStringLiteral("Rock & Roll")},
        TextCase{"ampTwiceIsOneLevel", QStringLiteral("&amp;amp;"), QStringLiteral("&amp;")},
        TextCase{"ltGt", QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>")},
        TextCase{"nbsp", QStringLiteral("A&nbsp;B"), QStringLiteral("A B")},
        TextCase{"quot", QStringLiteral("&quot;Hi&quot;"), QStringLiteral("\"Hi\"")},
        TextCase{"numericIsOneSpace", QStringLiteral("Caf&#233; Bar"), QStringLiteral("Caf  Bar")},
        TextCase{"hexNumericIsOneSpace", QStringLiteral("a&#x2019;b"), QStringLiteral("a b")},
        TextCase{"bareAmpersand", QStringLiteral("AT&T"), QStringLiteral("AT&T")},
        TextCase{"capitalsAreNotNames", QStringLiteral("&AMP;"), QStringLiteral("&AMP;")},
        TextCase{"unfinishedNumericEndsTheText", QStringLiteral("Show &#169"),
                 QStringLiteral("Show  ")},
        TextCase{"unknownName", QStringLiteral("&copy;"), QStringLiteral("&copy;")},
        TextCase{"trailingAmpersand", QStringLiteral("Tom &"), QStringLiteral("Tom &")},
        TextCase{"ampersandBeforeName", QStringLiteral("&&lt;"), QStringLiteral("&<")},
        TextCase{"nameWithoutSemicolon", QStringLiteral("&amp"), QStringLiteral("&amp")}),
    caseName);

struct TruthCase
{
    const char* name;
    QString text;
    bool valid;
    bool value;
};

class TruthValues : public ::testing::TestWithParam<TruthCase>
{
};

TEST_P(TruthValues, AreNumbersOrTrueOrFalse)
{
    const TruthCase& c = GetParam();
    // The output starts as the opposite of the expected value, so the test catches a valid parse
    // that never writes it.
    bool value = !c.value;
    ASSERT_EQ(readTruthValue(c.text, value), c.valid);
    if (c.valid) {
        EXPECT_EQ(value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TruthValues,
    ::testing::Values(TruthCase{"one", QStringLiteral("1"), true, true},
                      TruthCase{"zero", QStringLiteral("0"), true, false},
                      TruthCase{"minusOne", QStringLiteral("-1"), true, true},
                      TruthCase{"fraction", QStringLiteral("0.5"), true, true},
                      TruthCase{"zeroFraction", QStringLiteral("0.00"), true, false},
                      TruthCase{"exponent", QStringLiteral("1e3"), true, true},
                      TruthCase{"zeroExponent", QStringLiteral("0E5"), true, false},
                      TruthCase{"jsonTrue", QStringLiteral("true"), true, true},
                      TruthCase{"capitalFalse", QStringLiteral("FALSE"), true, false},
                      TruthCase{"mixedTrue", QStringLiteral("True"), true, true},
                      TruthCase{"empty", QString(), false, false},
                      TruthCase{"yes", QStringLiteral("Y"), false, false},
                      TruthCase{"word", QStringLiteral("yes"), false, false},
                      TruthCase{"dotOnly", QStringLiteral("."), false, false},
                      TruthCase{"badExponent", QStringLiteral("1e"), false, false},
                      TruthCase{"space", QStringLiteral(" 1"), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SundryLineBreaks, BackslashNInEitherCaseBecomesALineBreak)
{
    // The N in "\\Nice" is used up by the break, which leaves "ice" after the CRLF.
    EXPECT_EQ(expandSundryLineBreaks(QStringLiteral("1 x programme\\n1 x drink\\Nice")),
              QStringLiteral("1 x programme\r\n1 x drink\r\nice"));
    // A real line feed stays as it is, and so does a backslash before any letter other than n or
    // N.
    EXPECT_EQ(expandSundryLineBreaks(QStringLiteral("real\nline feed")),
              QStringLiteral("real\nline feed"));
    EXPECT_EQ(expandSundryLineBreaks(QStringLiteral("back\\slash")), QStringLiteral("back\\slash"));
}

TEST(Receipt, HoldsOnlyTheAmountsGiven)
{
    ReceiptAmounts all;
    all.tickets = QStringLiteral("£25.00");
    all.sundry = QStringLiteral("£3.00");
    all.discount = QStringLiteral("-£2.00");
    all.donation = QStringLiteral("£1.00");
    all.bookingFee = QStringLiteral("£0.50");
    all.totalPaid = QStringLiteral("£27.50");
    // The lines are joined by CRLF in a fixed order with no trailing break, and each takes its
    // amount text exactly as given.
    EXPECT_EQ(receiptText(all), QStringLiteral("RECEIPT\r\nTickets: £25.00\r\nOptions: £3.00\r\n"
                                               "Discount: -£2.00\r\nDonation: £1.00\r\n"
                                               "Fee: £0.50\r\nTotal: £27.50"));

    ReceiptAmounts some;
    some.tickets = QStringLiteral("£25.00");
    some.bookingFee = QStringLiteral("£0.50");
    some.totalPaid = QStringLiteral("£25.50");
    EXPECT_EQ(receiptText(some),
              QStringLiteral("RECEIPT\r\nTickets: £25.00\r\nFee: £0.50\r\nTotal: £25.50"));

    // The Tickets and Total lines appear even when their amounts are empty, while the other lines
    // are left out when their amounts are empty.
    EXPECT_EQ(receiptText(ReceiptAmounts()), QStringLiteral("RECEIPT\r\nTickets: \r\nTotal: "));
}

} // namespace
