/*
 * Checks encryptText, decryptText and the identifier wrappers: fixed vectors pin the output for
 * given keys, malformed identifier text pins how decryption reads its tokens, and round trips
 * check that every code unit comes back. Identifier text holds one decimal number for each
 * encrypted UTF-16 code unit, and each number is followed by '#'. The identifier wrappers take
 * their key from appSetting(), so the test that sets the key saves it first and restores it
 * afterwards.
 */
#include "app/Cipher.h"

#include "app/ProgramSettings.h"

#include <gtest/gtest.h>

namespace {

// One known case: a key, a plain text and the identifier text the plain text must encrypt to. The
// name field is used only to name the test instance.
struct CipherVector
{
    const char* name;
    QString key;
    QString plain;
    QString identifierText;
};

class CipherVectors : public ::testing::TestWithParam<CipherVector>
{
};

TEST_P(CipherVectors, EncryptsToTheKnownTextAndBack)
{
    const CipherVector& v = GetParam();
    EXPECT_EQ(encryptText(v.plain, v.key), v.identifierText);
    EXPECT_EQ(decryptText(v.identifierText, v.key), v.plain);
}

// The lambda names each instance after its name field, so a failure is reported by that name
// rather than by an index.
INSTANTIATE_TEST_SUITE_P(
    Known, CipherVectors,
    ::testing::Values(
        // Published RC4 test vectors, written as identifier text.
        CipherVector{"Plaintext", QStringLiteral("Key"), QStringLiteral("Plaintext"),
                     QStringLiteral("187#243#22#232#217#64#175#10#211#")},
        CipherVector{"Wiki", QStringLiteral("Wiki"), QStringLiteral("pedia"),
                     QStringLiteral("16#33#191#4#32#")},
        // Code units above 255 keep their upper 8 bits.
        CipherVector{"Wide", QStringLiteral("Key"), QString::fromUtf16(u"\u0100\u4E2D\uFFFF"),
                     QStringLiteral("491#20146#65416#")},
        // The service's key.
        CipherVector{"PrinterId", kDefaultIdentifierKey, QStringLiteral("A12BCD/1"),
                     QStringLiteral("197#53#84#169#65#53#210#59#")},
        CipherVector{"JobList", kDefaultIdentifierKey, QStringLiteral("1001,1002,"),
                     QStringLiteral("181#52#86#218#46#64#205#58#41#39#")},
        CipherVector{"Empty", kDefaultIdentifierKey, QString(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase
{
    const char* name;
    QString identifierText;
    QList<char16_t> encryptedUnits; // what the text must parse to
};

class MalformedIdentifierText : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedIdentifierText, DecryptsAsItsParsedCodeUnits)
{
    const MalformedCase& c = GetParam();
    // Re-encrypting the result gives back exactly the parsed code units.
    const QString plain = decryptText(c.identifierText, QStringLiteral("Key"));
    // Each parsed token gives one plain code unit, so the sizes must match before the units are
    // compared.
    ASSERT_EQ(plain.size(), c.encryptedUnits.size());
    QString expected;
    for (const char16_t unit : c.encryptedUnits)
        expected += QString::number(unit) + QLatin1Char('#');
    EXPECT_EQ(encryptText(plain, QStringLiteral("Key")), expected);
}

// Worked parses: text after the last '#' is dropped ("12#34" gives 12), and an empty token or one
// that is not a number reads as 0. For 70000 only the low 16 bits are kept (70000 - 65536 = 4464).
// -1 becomes 65535, and 99999999999 overflows 32 bits and reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Edges, MalformedIdentifierText,
    ::testing::Values(MalformedCase{"NoHash", QStringLiteral("A12BCD/1"), {}},
                      MalformedCase{"Empty", QString(), {}},
                      MalformedCase{"TrailingDigitsIgnored", QStringLiteral("12#34"), {12}},
                      MalformedCase{"NotANumber", QStringLiteral("12#x#"), {12, 0}},
                      MalformedCase{"EmptyToken", QStringLiteral("#7#"), {0, 7}},
                      MalformedCase{"Above16Bits", QStringLiteral("70000#"), {4464}},
                      MalformedCase{"MinusOne", QStringLiteral("-1#"), {65535}},
                      MalformedCase{"Beyond32Bits", QStringLiteral("99999999999#5#"), {0, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cipher, RoundTripsEveryKindOfText)
{
    // These texts check that encryption does not cut the text at a surrogate pair, at an embedded
    // NUL, or at a length of 300 units.
    const QString texts[] = {
        QStringLiteral("4C4C-5449"), QString::fromUtf16(u"\U0001F600 surrogate pair"),
        QString(QChar(0)) + QStringLiteral("nul"), QString(300, QLatin1Char('x'))};
    for (const QString& text : texts) {
        const QString identifier = encryptIdentifier(text);
        EXPECT_EQ(decryptIdentifier(identifier), text);
        EXPECT_TRUE(identifier.endsWith(QLatin1Char('#')));
        // SkipEmptyParts drops the empty part after the closing '#'. Every other token must then
        // be a whole value that fits one 16-bit code unit.
        for (const QString& token : identifier.split(QLatin1Char('#'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int value = token.toInt(&ok);
            EXPECT_TRUE(ok && value >= 0 && value <= 65535) << token.toStdString();
        }
    }
}

TEST(Cipher, EncryptionOfALongerTextExtendsThatOfItsPrefix)
{
    // Every call starts the keystream afresh, so nothing carries over between calls.
    const QString prefix = encryptText(QStringLiteral("1001,"), QStringLiteral("Key"));
    const QString whole = encryptText(QStringLiteral("1001,1002,"), QStringLiteral("Key"));
    EXPECT_TRUE(whole.startsWith(prefix));
    // The ten code units of "1001,1002," give ten tokens.
    EXPECT_EQ(whole.count(QLatin1Char('#')), 10);
}

TEST(Cipher, IdentifierFunctionsUseTheConfiguredKey)
{
    const QString saved = appSetting().identifierKey;
    appSetting().identifierKey = QStringLiteral("Key");
    EXPECT_EQ(encryptIdentifier(QStringLiteral("Plaintext")),
              QStringLiteral("187#243#22#232#217#64#175#10#211#"));
    // An empty configured key falls back to kDefaultIdentifierKey, so the result matches the
    // PrinterId vector.
    appSetting().identifierKey.clear(); // never loaded: the service's key
    EXPECT_EQ(encryptIdentifier(QStringLiteral("A12BCD/1")),
              QStringLiteral("197#53#84#169#65#53#210#59#"));
    // The key is restored so that later tests in this process see the key they started with.
    appSetting().identifierKey = saved;
}

} // namespace
