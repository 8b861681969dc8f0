/*
 * Checks makeQrImage by decoding its output with the external zbarimg tool and by pinning the
 * image size to the smallest QR version that fits the text at level L. Each side is one pixel per
 * module plus a one-module quiet zone on each edge, so version v gives 4v+17+2 pixels: 23 for
 * version 1 and 35 for version 4. The tests also cover one byte per Latin-1 character, errors for
 * text outside Latin-1 or too long for any version, and a null image for empty text.
 */
#include "tickets/QrImage.h"

#include "tickets/TicketsError.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Reads the image back the way a scanner would: enlarged, saved as PNG, decoded by zbarimg.
// Returns the raw bytes of the symbol.
QByteArray decode(const QImage& image)
{
    // A missing tool is a non-fatal failure, and the empty result also makes the caller's
    // comparison fail, so the test reports both.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        ADD_FAILURE() << "zbarimg is not installed (package zbar-tools)";
        return {};
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    // Enlarging eight times with FastTransformation turns each module into a sharp 8×8 block with
    // no grey edges from smoothing.
    const QImage large =
        image.scaled(image.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!large.save(path, "PNG")) {
        ADD_FAILURE() << "cannot save " << path.toStdString();
        return {};
    }
    QProcess process;
    // --raw prints only the payload, and -Sbinary keeps its bytes as they are, so Latin-1 bytes
    // come back unchanged for comparison.
    process.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("--quiet"),
                            QStringLiteral("-Sbinary"), path});
    // A run that takes longer than 30 seconds or exits with a non-zero code is treated as finding
    // no symbol.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "zbarimg found no symbol: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

TEST(QrImage, EightCharacterReferenceIsAVersionOneSymbolOf23Pixels)
{
    const QImage image = makeQrImage(QStringLiteral("A12BCD/1"));
    // 21 modules for version 1 plus one white module on each side gives 23.
    ASSERT_EQ(image.size(), QSize(23, 23));
    EXPECT_EQ(image.format(), QImage::Format_Mono);
    EXPECT_EQ(image.depth(), 1);
    // One-module quiet zone, then the dark corner of the finder pattern.
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(image.pixel(i, 0), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(0, i), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(i, 22), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(22, i), qRgb(255, 255, 255));
    }
    // These are the outer corners of the three finder patterns; the bottom-right corner has none,
    // so pixel (21, 21) is not checked.
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(21, 1), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, 21), qRgb(0, 0, 0));
    EXPECT_EQ(decode(image), QByteArray("A12BCD/1"));
}

TEST(QrImage, LongerReferenceDecodesBackToItsText)
{
    const QString text =
        QStringLiteral("https://tickets.example/e/A12BCD/12345?seat=C12&row=C&x=1");
    const QImage image = makeQrImage(text);
    EXPECT_EQ(image.size(), QSize(35, 35)) << "58 bytes at level L need version 4 (33 modules)";
    EXPECT_EQ(decode(image), text.toLatin1());
}

TEST(QrImage, LatinOneCharactersAreOneByteEach)
{
    const QString text = QString::fromUtf8("CAF\xC3\x89/\xC2\xA3"
                                           "1");
    // The expected bytes come from toLatin1, so each non-ASCII character must take one byte in the
    // symbol, not two UTF-8 bytes.
    EXPECT_EQ(decode(makeQrImage(text)), text.toLatin1());
}

// A text of length characters must give a square image of side pixels.
struct VersionCase
{
    int length;
    int side;
};

class QrImageVersion : public ::testing::TestWithParam<VersionCase>
{
};

// Byte-mode capacities at level L: version 1 holds 17 bytes, version 2 32, version 3 53.
TEST_P(QrImageVersion, IsTheSmallestThatHoldsTheTextAtLevelL)
{
    const QImage image = makeQrImage(QString(GetParam().length, u'7'));
    EXPECT_EQ(image.width(), GetParam().side);
    EXPECT_EQ(image.height(), GetParam().side);
}

// The lengths pair the last length of one version with the first of the next, for example 17 gives
// 23 pixels and 18 gives 27.
INSTANTIATE_TEST_SUITE_P(Lengths, QrImageVersion,
                         ::testing::Values(VersionCase{1, 23}, VersionCase{12, 23},
                                           VersionCase{17, 23}, VersionCase{18, 27},
                                           VersionCase{32, 27}, VersionCase{33, 31},
                                           VersionCase{53, 31}, VersionCase{54, 35}),
                         [](const auto& info) {
                             // Gives case names such as length17.
                             return "length" + std::to_string(info.param.length);
                         });

TEST(QrImage, CharacterOutsideLatinOneIsAnErrorNamingTheReference)
{
    try {
        // The error message must quote the whole reference that failed, not only the offending
        // character.
        makeQrImage(QString::fromUtf8("AB\xE2\x82\xAC/1"));
        FAIL() << "no error";
    } catch (const TicketsError& error) {
        EXPECT_TRUE(error.message().contains(QString::fromUtf8("AB\xE2\x82\xAC/1")))
            << error.what();
    }
}

TEST(QrImage, TextTooLongForAnyVersionIsAnError)
{
    // 2953 characters is the boundary: one more must throw.
    EXPECT_NO_THROW(makeQrImage(QString(2953, u'x'))) << "the largest byte-mode symbol at level L";
    EXPECT_THROW(makeQrImage(QString(2954, u'x')), TicketsError);
}

TEST(QrImage, EmptyReferenceHasNoSymbol)
{
    // Empty text gives a null QImage rather than an exception.
    EXPECT_TRUE(makeQrImage(QString()).isNull());
}

} // namespace
