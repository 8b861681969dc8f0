#include "report/measure/TextLayout.h"

#include <QFontMetricsF>
#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <memory>

namespace {

// Text is measured with the font at a large pixel size, where hinting no longer rounds glyph
// advances, and scaled back: close to the font's design metrics at any printer resolution.
constexpr int kMeasurePixels = 256;
constexpr qsizetype kMaxCachedFonts = 256;

struct MeasureKey
{
    QString name;
    int style;
    bool operator==(const MeasureKey&) const = default;
};

size_t qHash(const MeasureKey& key, size_t seed = 0)
{
    return ::qHash(key.name, seed) ^ static_cast<size_t>(key.style);
}

const QFontMetricsF& measureMetrics(const ReportFont& font)
{
    thread_local QHash<MeasureKey, std::shared_ptr<QFontMetricsF>> cache;
    const MeasureKey key{font.name, font.style};
    auto it = cache.constFind(key);
    if (it == cache.constEnd() && cache.size() >= kMaxCachedFonts) {
        // Templates name a handful of fonts; a file naming thousands must not grow the
        // program for as long as it runs.
        cache.clear();
        it = cache.constEnd();
    }
    if (it == cache.constEnd())
        it = cache.insert(key, std::make_shared<QFontMetricsF>(reportQFont(font, kMeasurePixels)));
    return **it;
}

} // namespace

QFont reportQFont(const ReportFont& font, int pixelSize)
{
    QFont qfont(font.name);
    // Without a hint, fontconfig resolves some Windows families that are not installed to a
    // symbol font (Impact becomes dingbats); fall back to a plain sans face instead.
    qfont.setStyleHint(QFont::SansSerif);
    qfont.setPixelSize(std::max(1, pixelSize));
    qfont.setBold(font.style & kFontBold);
    qfont.setItalic(font.style & kFontItalic);
    qfont.setUnderline(font.style & kFontUnderline);
    qfont.setStrikeOut(font.style & kFontStrikeOut);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    qfont.setKerning(true);
    return qfont;
}

double reportTextWidth(const QString& text, const ReportFont& font, double charSpacing)
{
    if (text.isEmpty())
        return 0;
    const double scale = font.height / kMeasurePixels;
    return measureMetrics(font).horizontalAdvance(text) * scale +
           charSpacing * static_cast<double>(text.size());
}

std::vector<PreparedLine> wrapReportText(const QString& text, const ReportFont& font, double width,
                                         bool wordWrap, double charSpacing, double paragraphGap)
{
    std::vector<PreparedLine> lines;
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(u'\r', u'\n');
    const QStringList paragraphs = normalised.split(u'\n');
    for (const QString& paragraph : paragraphs) {
        if (!wordWrap || paragraph.isEmpty()) {
            lines.push_back({paragraph, true});
            continue;
        }
        double available = width - paragraphGap;
        // Most texts fit on one line: one measurement decides.
        if (reportTextWidth(paragraph, font, charSpacing) <= available + 0.01) {
            lines.push_back({paragraph, true});
            continue;
        }
        QString line;
        double lineWidth = 0; // of `line`, trailing spaces included
        qsizetype i = 0;
        const qsizetype n = paragraph.size();
        auto pushLine = [&](QString content) {
            while (content.endsWith(u' '))
                content.chop(1);
            lines.push_back({content, false});
            available = width;
        };
        while (i < n) {
            // Next word with the spaces that follow it; words are measured once each.
            qsizetype end = i;
            while (end < n && paragraph.at(end) != u' ')
                ++end;
            qsizetype spaceEnd = end;
            while (spaceEnd < n && paragraph.at(spaceEnd) == u' ')
                ++spaceEnd;
            const QString word = paragraph.mid(i, end - i);
            const QString spaces = paragraph.mid(end, spaceEnd - end);
            const double wordWidth = reportTextWidth(word, font, charSpacing);
            if (lineWidth + wordWidth <= available + 0.01) {
                line += word + spaces;
                lineWidth += wordWidth + reportTextWidth(spaces, font, charSpacing);
                i = spaceEnd;
                continue;
            }
            if (!line.isEmpty()) {
                pushLine(line);
                line.clear();
                lineWidth = 0;
                continue;
            }
            // A word longer than the line is broken between characters: each line takes as
            // many as fit, at least one, and the rest starts the next line. Prefixes are
            // measured doubling then halving, so a very long word costs n log n
            // measurements, not n squared.
            qsizetype offset = 0;
            while (true) {
                const QStringView rest = QStringView(word).mid(offset);
                auto fits = [&](qsizetype count) {
                    return reportTextWidth(rest.left(count).toString(), font, charSpacing) <=
                           available + 0.01;
                };
                qsizetype take = 1;    // fits, or is the minimum
                qsizetype tooMany = 2; // the first count not known to fit
                while (tooMany <= rest.size() && fits(tooMany)) {
                    take = tooMany;
                    tooMany = std::min<qsizetype>(2 * tooMany, rest.size() + 1);
                }
                while (tooMany - take > 1) {
                    const qsizetype middle = take + (tooMany - take) / 2;
                    if (fits(middle))
                        take = middle;
                    else
                        tooMany = middle;
                }
                if (take == rest.size()) {
                    line = rest.toString() + spaces;
                    lineWidth = reportTextWidth(line, font, charSpacing);
                    break;
                }
                pushLine(rest.left(take).toString());
                offset += take;
            }
            i = spaceEnd;
        }
        if (!line.isEmpty() || lines.empty() || lines.back().paragraphEnd) {
            while (line.endsWith(u' '))
                line.chop(1);
            lines.push_back({line, true});
        } else {
            lines.back().paragraphEnd = true;
        }
    }
    return lines;
}

QString stripHtmlTags(const QString& text)
{
    static const QRegularExpression tags(
        QStringLiteral("</?(b|i|u|s|strike|sub|sup|nowrap|font)(\\s[^>]*)?>"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.remove(tags);
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

bool isQuarterTurn(double rotation)
{
    const int r = ((static_cast<int>(std::lround(rotation)) % 360) + 360) % 360;
    return r == 90 || r == 270;
}

MemoBox memoBox(const ReportObject& object, double width, double height)
{
    MemoBox box;
    const bool turned = isQuarterTurn(object.rotation);
    box.localWidth = turned ? height : width;
    box.localHeight = turned ? width : height;
    double left = object.gapX, right = object.gapX, top = object.gapY, bottom = object.gapY;
    if (!turned) {
        const ReportFrame& frame = object.frame;
        if (frame.sides & kFrameLeft)
            left += frame.left.width / 2;
        if (frame.sides & kFrameRight)
            right += frame.right.width / 2;
        if (frame.sides & kFrameTop)
            top += frame.top.width / 2;
        if (frame.sides & kFrameBottom)
            bottom += frame.bottom.width / 2;
        if (frame.dropShadow) {
            right += frame.shadowWidth;
            bottom += frame.shadowWidth;
        }
    }
    box.text = QRectF(left, top, std::max(0.0, box.localWidth - left - right),
                      std::max(0.0, box.localHeight - top - bottom));
    return box;
}
