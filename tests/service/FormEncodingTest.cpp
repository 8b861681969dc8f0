/*
 * Checks how request bodies are built and how reply bytes become text. encodeFormBody turns an
 * ordered list of name/value fields into one byte string, and the way it escapes values depends on
 * the ConnectionMode. decodeReplyText picks a character set from the Content-Type value. When none
 * is usable, it tries UTF-8 and then falls back to Windows-1252. Both are driven by parameterized
 * tables, so each new case is one row.
 */
#include "service/FormEncoding.h"

#include <gtest/gtest.h>

namespace {

// One value with the escaped text expected in each mode; the test puts "printerGUID=" in front of
// both.
struct BodyCase
{
    const char* value;
    const char* system;
    const char* application;
};

class FormBody : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(FormBody, EncodesTheValueByTheRulesOfEachMode)
{
    const BodyCase& c = GetParam();
    // A single field, so the expected body is just name=value with no '&' separator.
    const FormFields fields{{QStringLiteral("printerGUID"), QString::fromUtf8(c.value)}};
    EXPECT_EQ(encodeFormBody(fields, ConnectionMode::System),
              QByteArray("printerGUID=") + c.system);
    EXPECT_EQ(encodeFormBody(fields, ConnectionMode::Application),
              QByteArray("printerGUID=") + c.application);
}

// Rows show where the modes differ. '#' becomes %23 in both modes. Letters, digits, '-', '.' and
// '_' pass unchanged. A space becomes %20 in system mode but '+' in application mode. '*' is
// escaped only in system mode. 'é' is escaped as its two UTF-8 bytes %C3%A9. '~' becomes %7E in
// both modes, and an empty value gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Values, FormBody,
    ::testing::Values(BodyCase{"12#7#", "12%237%23", "12%237%23"}, BodyCase{"", "", ""},
                      BodyCase{"aZ09-._", "aZ09-._", "aZ09-._"},
                      BodyCase{"a b*c", "a%20b%2Ac", "a+b*c"},
                      BodyCase{"é/&=~", "%C3%A9%2F%26%3D%7E", "%C3%A9%2F%26%3D%7E"}));

// Fields are joined with '&' in list order. The name job_id keeps its underscore unescaped, and a
// null QString value still writes "job_id=" at the end.
TEST(FormBodyFields, JoinsFieldsInOrderWithNamesUnencoded)
{
    const FormFields fields{{QStringLiteral("printServerGUID"), QStringLiteral("1#2#")},
                            {QStringLiteral("printerGUID"), QStringLiteral("3#")},
                            {QStringLiteral("job_id"), QString()}};
    EXPECT_EQ(encodeFormBody(fields, ConnectionMode::System),
              QByteArray("printServerGUID=1%232%23&printerGUID=3%23&job_id="));
}

// Raw reply bytes, the Content-Type header value as received (possibly empty), and the text
// expected from them.
struct DecodeCase
{
    QByteArray body;
    QByteArray contentType;
    QString expected;
};

class ReplyText : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(ReplyText, FollowsTheDeclaredCharsetThenUtf8ThenWindows1252)
{
    const DecodeCase& c = GetParam();
    // Streams the content type so that a failing row names itself.
    EXPECT_EQ(decodeReplyText(c.body, c.contentType), c.expected) << c.contentType.constData();
}

// A declared ISO-8859-1 maps byte 0x80 to U+0080, while Windows-1252 maps it to the euro sign. A
// quoted charset name and a missing space after ';' are both accepted. In the fallback, bytes 0x81
// and 0x8D become U+0081 and U+008D.
INSTANTIATE_TEST_SUITE_P(
    Values, ReplyText,
    ::testing::Values(
        DecodeCase{"{\"a\":1}", "text/html", QStringLiteral("{\"a\":1}")},
        DecodeCase{"caf\xc3\xa9", "text/html; charset=UTF-8", QStringLiteral("café")},
        DecodeCase{"caf\xc3\xa9", "text/html", QStringLiteral("café")},
        DecodeCase{"caf\xc3\xa9", "", QStringLiteral("café")},
        // Not valid UTF-8 and nothing declared: Windows-1252, so 0x80 is the euro sign.
        DecodeCase{"\x80 5 caf\xe9", "text/plain", QStringLiteral("€ 5 café")},
        DecodeCase{"\x93quoted\x94", "", QStringLiteral("\u201Cquoted\u201D")},
        // The last byte that differs from Latin-1, and the first that does not.
        DecodeCase{"\x9f\xa0", "", QStringLiteral("\u0178\u00A0")},
        DecodeCase{"caf\xe9", "text/plain; charset=\"iso-8859-1\"", QStringLiteral("café")},
        DecodeCase{"\x80", "text/plain; charset=windows-1252", QStringLiteral("€")},
        DecodeCase{"\x80", "text/plain;charset=ISO-8859-1", QStringLiteral("\u0080")},
        // An unknown character set falls back to the same rule as none.
        DecodeCase{"caf\xc3\xa9", "text/plain; charset=x-unheard-of", QStringLiteral("café")},
        DecodeCase{"\x81\x8d", "", QStringLiteral("\u0081\u008D")}));

} // namespace
