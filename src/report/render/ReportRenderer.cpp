/*
 * Draws prepared report pages with QPainter, either on any paint device through renderPage or on a
 * new white RGB32 image through renderPageImage. renderOn scales report px (96 per inch) to the
 * requested dpi and walks the page's objects in list order, so later objects paint over earlier
 * ones. Lines and shapes are drawn directly; every other object gets its shadow and fill, then its
 * kind-specific content, then its frame on top. Memo text is drawn from already wrapped lines, in
 * device units, with fonts cached per thread. On raster pages, picture and barcode-ground steps go
 * through a per-thread RasterReuse that copies earlier pixels when nothing under them has changed.
 */
#include "report/ReportRenderer.h"

#include "report/measure/ReportBarcode.h"
#include "report/measure/TextLayout.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// A ticket run draws the same few fonts over and over: building a QFont and finding its font
// engine again for every memo cost more than a fifth of drawing a ticket. The fonts, their
// ascent and the widths of the texts centred or aligned right are kept per thread, so the
// glyphs drawn are exactly those of a fresh font.
struct DrawingFont
{
    QFont font;
    QFontMetricsF metrics;
    // Read from `metrics` in the constructor, so `metrics` must stay declared before `ascent`, or
    // it would be read before it is built.
    double ascent;
    // Filled only through width(), which drawText calls for lines that are not left aligned.
    QHash<QString, double> widths;

    explicit DrawingFont(const QFont& qfont) : font(qfont), metrics(qfont), ascent(metrics.ascent())
    {}

    // Returns the cached horizontal advance of `text`; on a miss with 256 entries held, the whole
    // cache is dropped rather than one entry.
    double width(const QString& text)
    {
        const auto known = widths.constFind(text);
        if (known != widths.constEnd())
            return known.value();
        // Bounded: ticket texts differ from ticket to ticket (seat, reference).
        if (widths.size() >= 256)
            widths.clear();
        const double advance = metrics.horizontalAdvance(text);
        widths.insert(text, advance);
        return advance;
    }
};

// Returns the cached font for this name, style, device pixel size and letter spacing. The
// reference stays valid across inserts into the unordered_map, but not across a call that clears
// it at 64 entries, so callers use it only until their next call here.
DrawingFont& drawingFont(const ReportFont& font, int pixelSize, double letterSpacing)
{
    struct Key
    {
        QString name;
        int style;
        int pixelSize;
        double letterSpacing;
        // Letter spacing is compared exactly, so 0.0 and a tiny nonzero spacing are different
        // fonts.
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key& key) const
        {
            return qHashMulti(0, key.name, key.style, key.pixelSize, key.letterSpacing);
        }
    };
    // One map per thread: fonts are never shared across threads and need no lock.
    thread_local std::unordered_map<Key, DrawingFont, KeyHash> fonts;
    Key key{font.name, font.style, pixelSize, letterSpacing};
    auto found = fonts.find(key);
    if (found != fonts.end())
        return found->second;
    // Bounded: a template names a handful of fonts, a hostile one could name thousands.
    if (fonts.size() >= 64)
        fonts.clear();
    QFont qfont = reportQFont(font, pixelSize);
    // Spacing arrives already in device px; zero leaves the font's default spacing untouched.
    if (letterSpacing != 0)
        qfont.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return fonts.try_emplace(std::move(key), qfont).first->second;
}

// AltDot and Square share Qt's dotted line, with linePen giving Square a square cap; Solid, Double
// and any other style draw solid.
Qt::PenStyle penStyle(LineStyle style)
{
    switch (style) {
    case LineStyle::Dash:
        return Qt::DashLine;
    case LineStyle::Dot:
    case LineStyle::AltDot:
    case LineStyle::Square:
        return Qt::DotLine;
    case LineStyle::DashDot:
        return Qt::DashDotLine;
    case LineStyle::DashDotDot:
        return Qt::DashDotDotLine;
    default:
        return Qt::SolidLine;
    }
}

// An invalid colour means no stroke at all. Width is kept at 0.1 or more, because a zero-width
// QPen would be a cosmetic one-device-pixel pen.
QPen linePen(const FrameLine& line)
{
    if (!line.color.isValid())
        return QPen(Qt::NoPen);
    QPen pen(line.color, std::max(0.1, line.width), penStyle(line.style), Qt::FlatCap,
             Qt::MiterJoin);
    if (line.style == LineStyle::Square)
        pen.setCapStyle(Qt::SquareCap);
    return pen;
}

// FDiagonal gives Qt's BDiagPattern and BDiagonal gives FDiagPattern; unknown kinds fill solid.
Qt::BrushStyle hatch(BrushKind kind)
{
    switch (kind) {
    case BrushKind::Horizontal:
        return Qt::HorPattern;
    case BrushKind::Vertical:
        return Qt::VerPattern;
    case BrushKind::FDiagonal:
        return Qt::BDiagPattern;
    case BrushKind::BDiagonal:
        return Qt::FDiagPattern;
    case BrushKind::Cross:
        return Qt::CrossPattern;
    case BrushKind::DiagCross:
        return Qt::DiagCrossPattern;
    default:
        return Qt::SolidPattern;
    }
}

void drawFill(QPainter& painter, const ReportFill& fill, const QRectF& rect)
{
    if (fill.kind == FillKind::Gradient) {
        // Points at one of the two local gradients below, which both live until the fillRect at
        // the end of this branch.
        QGradient* gradient = nullptr;
        QLinearGradient linear;
        QRadialGradient radial;
        switch (fill.gradientStyle) {
        case GradientStyle::Horizontal:
            linear = QLinearGradient(rect.topLeft(), rect.topRight());
            gradient = &linear;
            break;
        case GradientStyle::Vertical:
            linear = QLinearGradient(rect.topLeft(), rect.bottomLeft());
            gradient = &linear;
            break;
        // Centre styles run start, end, start: stop 0 is set after the switch, stop 1 here, which
        // is why the shared stop-1 call below skips them.
        case GradientStyle::HorizCenter:
            linear = QLinearGradient(rect.topLeft(), rect.topRight());
            linear.setColorAt(0.5, fill.endColor);
            linear.setColorAt(1, fill.startColor);
            gradient = &linear;
            break;
        case GradientStyle::VertCenter:
            linear = QLinearGradient(rect.topLeft(), rect.bottomLeft());
            linear.setColorAt(0.5, fill.endColor);
            linear.setColorAt(1, fill.startColor);
            gradient = &linear;
            break;
        default:
            // Radius is half the longer side, e.g. 100 x 40 gives 50, so the end colour reaches
            // the short sides' midpoints at most.
            radial = QRadialGradient(rect.center(), std::max(rect.width(), rect.height()) / 2);
            gradient = &radial;
            break;
        }
        gradient->setColorAt(0, fill.startColor);
        if (fill.gradientStyle != GradientStyle::HorizCenter &&
            fill.gradientStyle != GradientStyle::VertCenter)
            gradient->setColorAt(1, fill.endColor);
        painter.fillRect(rect, QBrush(*gradient));
        return;
    }
    // Back colour, then the top half washed with white at alpha 80 of 255; with no valid back
    // colour nothing is drawn.
    if (fill.kind == FillKind::Glass) {
        if (fill.backColor.isValid()) {
            painter.fillRect(rect, fill.backColor);
            painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), rect.height() / 2),
                             QColor(255, 255, 255, 80));
        }
        return;
    }
    // Brush fills: Clear draws nothing, otherwise the back colour goes down first and a hatch in
    // the fore colour is laid over it; Solid shows the back colour only.
    if (fill.style == BrushKind::Clear)
        return;
    if (fill.backColor.isValid())
        painter.fillRect(rect, fill.backColor);
    if (fill.style != BrushKind::Solid && fill.foreColor.isValid())
        painter.fillRect(rect, QBrush(fill.foreColor, hatch(fill.style)));
}

// Double draws two solid lines, each shifted by the line width along `outward`, so they sit 2 x
// width apart around the edge; with a zero `outward` they coincide.
void drawEdge(QPainter& painter, const FrameLine& line, QPointF from, QPointF to, QPointF outward)
{
    if (!line.color.isValid() || line.width <= 0)
        return;
    if (line.style == LineStyle::Double) {
        QPen pen = linePen(line);
        pen.setStyle(Qt::SolidLine);
        pen.setWidthF(std::max(0.1, line.width));
        painter.setPen(pen);
        const QPointF offset = outward * line.width;
        painter.drawLine(from + offset, to + offset);
        painter.drawLine(from - offset, to - offset);
        return;
    }
    painter.setPen(linePen(line));
    painter.drawLine(from, to);
}

void drawFrame(QPainter& painter, const ReportFrame& frame, const QRectF& rect)
{
    // `outward` points away from the rectangle on each side, so double frames spread outside and
    // inside the edge evenly.
    if (frame.sides & kFrameTop)
        drawEdge(painter, frame.top, rect.topLeft(), rect.topRight(), QPointF(0, -1));
    if (frame.sides & kFrameBottom)
        drawEdge(painter, frame.bottom, rect.bottomLeft(), rect.bottomRight(), QPointF(0, 1));
    if (frame.sides & kFrameLeft)
        drawEdge(painter, frame.left, rect.topLeft(), rect.bottomLeft(), QPointF(-1, 0));
    if (frame.sides & kFrameRight)
        drawEdge(painter, frame.right, rect.topRight(), rect.bottomRight(), QPointF(1, 0));
}

// The object's body: its rectangle less the drop shadow, which is drawn beside it.
QRectF drawBackground(QPainter& painter, const ReportObject& object)
{
    QRectF rect(object.left, object.top, object.width, object.height);
    // With shadow width w the body loses w on the right and bottom, and two strips fill that band,
    // offset by w from the top and left. For a 100 x 50 object at (0,0) with w = 4: body 96 x 46,
    // right strip x 96..100 y 4..50, bottom strip x 4..100 y 46..50.
    if (object.frame.dropShadow && object.frame.shadowWidth > 0) {
        const double w = object.frame.shadowWidth;
        rect.adjust(0, 0, -w, -w);
        const QColor colour =
            object.frame.shadowColor.isValid() ? object.frame.shadowColor : QColor(Qt::black);
        painter.fillRect(QRectF(rect.right(), rect.top() + w, w, rect.height()), colour);
        painter.fillRect(QRectF(rect.left() + w, rect.bottom(), rect.width(), w), colour);
    }
    drawFill(painter, object.fill, rect);
    return rect;
}

void drawText(QPainter& painter, const PreparedObject& prepared, double scale)
{
    const ReportObject& object = prepared.object;
    if (prepared.lines.empty())
        return;
    painter.save();
    // Work in the memo's own frame, turned with its text.
    const double rotation = std::fmod(std::fmod(object.rotation, 360.0) + 360.0, 360.0);
    const MemoBox box = memoBox(object, object.width, object.height);
    // True within half a degree of any multiple of 90; remainder leaves values in [-45, 45].
    const bool squareTurn = std::abs(std::remainder(rotation, 90.0)) < 0.5;
    // For quarter turns the object's own rectangle is the clip: set before turning, it stays a
    // plain rectangle for the paint engine rather than a path.
    if (object.clipped && squareTurn)
        painter.setClipRect(QRectF(object.left, object.top, object.width, object.height),
                            Qt::IntersectClip);
    // 90 degrees: origin at the bottom-left corner, turned so local x runs up the left edge and
    // local y to the right, giving a local width equal to the object's height.
    if (std::abs(rotation - 90) < 0.5) {
        painter.translate(object.left, object.top + object.height);
        painter.rotate(-90);
    } else if (std::abs(rotation - 270) < 0.5) {
        // 270 degrees: origin at the top-right corner, local x runs down and local y to the left.
        painter.translate(object.left + object.width, object.top);
        painter.rotate(90);
    } else if (std::abs(rotation - 180) < 0.5) {
        painter.translate(object.left + object.width, object.top + object.height);
        painter.rotate(180);
    } else if (rotation > 0.5) {
        painter.translate(object.left + object.width / 2, object.top + object.height / 2);
        painter.rotate(-rotation);
        painter.translate(-object.width / 2, -object.height / 2);
    } else {
        painter.translate(object.left, object.top);
    }
    // Set after turning, so this clip is a turned rectangle in the memo's own frame.
    if (object.clipped && !squareTurn)
        painter.setClipRect(QRectF(0, 0, box.localWidth, box.localHeight), Qt::IntersectClip);

    // Glyphs are drawn at device size for full precision: coordinates below are device units.
    painter.scale(1 / scale, 1 / scale);
    // Font size is rounded to whole device pixels: 12 px at 300 dpi (scale 3.125) is 37.5 and
    // becomes 38.
    DrawingFont& font =
        drawingFont(object.font, static_cast<int>(std::lround(object.font.height * scale)),
                    object.charSpacing != 0 ? object.charSpacing * scale : 0.0);
    painter.setFont(font.font);
    const QFontMetricsF& metrics = font.metrics;
    painter.setPen(object.font.color.isValid() ? object.font.color : QColor(Qt::black));

    // Distance between baselines in device px, e.g. (12 + 2) x 3.125 = 43.75.
    const double pitch = (object.font.height + object.lineSpacing) * scale;
    const QRectF text(box.text.left() * scale, box.text.top() * scale, box.text.width() * scale,
                      box.text.height() * scale);
    // When the lines are taller than the box, Center and Bottom start above the box top.
    const double block = pitch * static_cast<double>(prepared.lines.size());
    double y = text.top();
    if (object.vAlign == VAlign::Center)
        y += (text.height() - block) / 2;
    else if (object.vAlign == VAlign::Bottom)
        y += text.height() - block;
    const double ascent = font.ascent;
    // The first line and each line after a paragraph end are indented by the paragraph gap.
    bool paragraphStart = true;
    for (const PreparedLine& line : prepared.lines) {
        const double indent = paragraphStart ? object.paragraphGap * scale : 0;
        const double baseline = y + ascent;
        const double available = text.width() - indent;
        // Justifies only lines that do not end a paragraph and contain a space; runs of spaces
        // collapse because empty words are skipped. Example: 300 available, words 80, 60 and 40
        // wide leave 120, so each of the two gaps is 60. A line whose split leaves one word gets
        // no gap.
        if (object.hAlign == HAlign::Block && !line.paragraphEnd && line.text.contains(u' ')) {
            const QStringList words = line.text.split(u' ', Qt::SkipEmptyParts);
            double used = 0;
            for (const QString& word : words)
                used += metrics.horizontalAdvance(word);
            const double gap = words.size() > 1 ? (available - used) / double(words.size() - 1) : 0;
            double x = text.left() + indent;
            for (const QString& word : words) {
                painter.drawText(QPointF(x, baseline), word);
                x += metrics.horizontalAdvance(word) + gap;
            }
        } else {
            // Left alignment never needs the width, so it skips measuring; Block lines reaching
            // here are drawn from the left.
            const double width = object.hAlign == HAlign::Left ? 0 : font.width(line.text);
            double x = text.left() + indent;
            // Right alignment ignores the indent; Center centres inside the width left after it.
            if (object.hAlign == HAlign::Right)
                x = text.right() - width;
            else if (object.hAlign == HAlign::Center)
                x = text.left() + indent + (available - width) / 2;
            painter.drawText(QPointF(x, baseline), line.text);
        }
        if (object.underlines) {
            // The underline sits one report px above the next line's top and spans the whole text
            // box, whatever the line's length.
            const double under = y + pitch - scale;
            painter.drawLine(QPointF(text.left(), under), QPointF(text.right(), under));
        }
        y += pitch;
        // The next line starts a paragraph only if this one ended one.
        paragraphStart = line.paragraphEnd;
    }
    // Drops the clip, transforms, font and pen set for this memo.
    painter.restore();
}

// Repeated drawing on a raster page. A run of tickets draws the same logo, smoothly scaled, and
// the same white ground under each barcode, at the same place on every page. When the pixels
// under such a step are what they were the last time, the pixels it left then are copied in
// instead of drawing it again: the page comes out the same to the bit.
class RasterReuse
{
public:
    // Identifies one drawing step: `step` tells the kinds apart (1 picture, 2 barcode ground),
    // `options` packs the picture flags.
    struct Key
    {
        int step = 0;
        qint64 image = 0; // QImage::cacheKey of the picture
        quint64 options = 0;
        QRectF rect;
        QTransform transform;
        // Exact comparison: QRectF's own is fuzzy, and a rectangle a hair apart can colour
        // its edge pixels differently.
        bool operator==(const Key& other) const
        {
            return step == other.step && image == other.image && options == other.options &&
                   rect.x() == other.rect.x() && rect.y() == other.rect.y() &&
                   rect.width() == other.rect.width() && rect.height() == other.rect.height() &&
                   transform == other.transform;
        }
    };

    // Runs `draw`, which paints on `page` only inside the key's rectangle (report units,
    // mapped by the painter's transform), or copies its earlier result in.
    template <typename Draw>
    void apply(QImage& page, const QPainter& painter, Key key, Draw draw)
    {
        // Taken from the painter now, so the same rectangle at another scale or offset is another
        // key.
        key.transform = painter.transform();
        // A pixel of margin for antialiased edges.
        const QRect region =
            key.transform.mapRect(key.rect).toAlignedRect().adjusted(-1, -1, 1, 1) & page.rect();
        // Four bytes per RGB32 pixel.
        const qsizetype bytes = qsizetype(region.width()) * region.height() * 4;
        // Draws without caching when there is nothing to save, the page is not RGB32, or the
        // region exceeds a quarter of the budget (512 KiB, about 362 x 362 pixels).
        if (region.isEmpty() || page.format() != QImage::Format_RGB32 || bytes > kBudget / 4) {
            draw();
            return;
        }
        // A hit needs the same key and region and page pixels byte-equal to those seen before the
        // earlier draw; the earlier result is then copied in row by row and `draw` is not run.
        for (const Entry& entry : m_entries) {
            if (entry.key == key && entry.region == region && same(page, region, entry.before)) {
                for (int y = 0; y < region.height(); ++y)
                    std::memcpy(page.scanLine(region.top() + y) + region.left() * 4,
                                entry.after.constScanLine(y), size_t(region.width()) * 4);
                return;
            }
        }
        // Captured before drawing so a later call can check it is painting onto the same pixels.
        QImage before = page.copy(region);
        draw();
        // The whole cache is dropped when the new entry would overflow the budget; entries are
        // never evicted singly.
        if (m_bytes + 2 * bytes > kBudget) {
            m_entries.clear();
            m_bytes = 0;
        }
        m_entries.push_back({key, region, std::move(before), page.copy(region)});
        // Each entry costs its before and after copies.
        m_bytes += 2 * bytes;
    }

private:
    // Enough for a logo and a barcode ground at ticket printer resolutions.
    static constexpr qsizetype kBudget = 2 * 1024 * 1024;

    struct Entry
    {
        Key key;
        QRect region;
        QImage before;
        QImage after;
    };

    // Compares row by row, since the page's scan lines are wider than the region.
    static bool same(const QImage& page, const QRect& region, const QImage& before)
    {
        for (int y = 0; y < region.height(); ++y) {
            if (std::memcmp(page.constScanLine(region.top() + y) + region.left() * 4,
                            before.constScanLine(y), size_t(region.width()) * 4) != 0)
                return false;
        }
        return true;
    }

    std::vector<Entry> m_entries;
    qsizetype m_bytes = 0;
};

// Where a page is drawn: any paint device, or a raster page whose steps can be reused.
struct Canvas
{
    QPainter& painter;
    // Null for non-image devices; draw() then paints directly.
    QImage* page = nullptr;
    RasterReuse* reuse = nullptr;

    template <typename Draw>
    void draw(const RasterReuse::Key& key, Draw draw)
    {
        // Reuse applies only when both a raster page and a cache are present.
        if (page && reuse)
            reuse->apply(*page, painter, key, draw);
        else
            draw();
    }
};

void paintPicture(QPainter& painter, const PreparedObject& prepared, const QRectF& rect)
{
    const ReportObject& object = prepared.object;
    QImage image = prepared.image;
    // Pixels whose RGB equals the transparent colour become fully transparent; the colour's alpha
    // is ignored.
    if (object.transparent && object.transparentColor.isValid()) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QRgb key = object.transparentColor.rgb() & 0xFFFFFF;
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if ((row[x] & 0xFFFFFF) == key)
                    row[x] = 0;
        }
    }
    // Unstretched pictures map one image pixel to one report px. With aspect kept, the smaller
    // ratio wins: a 50 x 50 image in 200 x 100 scales by 2 to 100 x 100, anchored top-left unless
    // centred.
    const QSizeF natural(image.width(), image.height());
    QRectF target;
    if (object.stretched) {
        if (object.keepAspectRatio) {
            const double factor =
                std::min(rect.width() / natural.width(), rect.height() / natural.height());
            target = QRectF(rect.topLeft(), natural * factor);
        } else
            target = rect;
    } else
        target = QRectF(rect.topLeft(), natural);
    if (object.center)
        target.moveCenter(rect.center());
    painter.save();
    // Keeps pictures larger than the object inside its body.
    painter.setClipRect(rect, Qt::IntersectClip);
    // Enlarged pictures (QR codes) keep hard module edges; reduced ones are smoothed.
    const double deviceFactor = painter.transform().m11();
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          target.width() * deviceFactor < natural.width());
    painter.drawImage(target, image);
    painter.restore();
}

void drawPicture(Canvas& canvas, const PreparedObject& prepared, const QRectF& rect)
{
    const ReportObject& object = prepared.object;
    // A null image draws nothing here; the caller still draws background and frame.
    if (prepared.image.isNull())
        return;
    RasterReuse::Key key;
    key.step = 1;
    key.image = prepared.image.cacheKey();
    // Flags occupy bits 32 to 35 and the transparent colour's RGBA the low 32 bits, so a change to
    // any of them misses the cache.
    key.options = (quint64(object.transparent) << 32) | (quint64(object.stretched) << 33) |
                  (quint64(object.keepAspectRatio) << 34) | (quint64(object.center) << 35) |
                  (object.transparentColor.isValid() ? object.transparentColor.rgba() : 0);
    key.rect = rect;
    canvas.draw(key, [&] { paintPicture(canvas.painter, prepared, rect); });
}

void drawLine(QPainter& painter, const ReportObject& object)
{
    // The top frame line supplies the line's colour, width and style.
    const FrameLine& line = object.frame.top;
    QPointF from(object.left, object.top);
    QPointF to;
    // A non-diagonal line runs along the larger of width and height, compared by magnitude so
    // negative sizes work.
    if (object.diagonal)
        to = QPointF(object.left + object.width, object.top + object.height);
    else if (std::abs(object.width) > std::abs(object.height))
        to = QPointF(object.left + object.width, object.top);
    else
        to = QPointF(object.left, object.top + object.height);
    drawEdge(painter, line, from, to, QPointF(0, 0));
    // Arrows need a visible colour and at least one arrow flag.
    if (!line.color.isValid() || (!object.arrowStart && !object.arrowEnd))
        return;
    // The head's base lies arrowLength back from the tip toward the tail, with wings arrowWidth to
    // each side; a zero-length line gets no head.
    auto arrow = [&](QPointF tip, QPointF tail) {
        const QLineF axis(tip, tail);
        if (axis.length() <= 0)
            return;
        const QPointF unit = (tail - tip) / axis.length();
        const QPointF normal(-unit.y(), unit.x());
        const QPointF base = tip + unit * object.arrowLength;
        QPolygonF head;
        head << base + normal * object.arrowWidth << tip << base - normal * object.arrowWidth;
        painter.setPen(linePen(line));
        if (object.arrowSolid) {
            painter.setBrush(line.color);
            painter.drawPolygon(head);
            // Brush reset so later objects drawn with this painter are not filled.
            painter.setBrush(Qt::NoBrush);
        } else
            painter.drawPolyline(head);
    };
    if (object.arrowStart)
        arrow(from, to);
    if (object.arrowEnd)
        arrow(to, from);
}

void drawShape(QPainter& painter, const ReportObject& object)
{
    const QRectF rect(object.left, object.top, object.width, object.height);
    painter.save();
    // Shapes stroke with the top frame line; only Brush fills with a valid back colour fill them,
    // so gradient and glass fills leave shapes empty.
    painter.setPen(linePen(object.frame.top));
    if (object.fill.kind == FillKind::Brush && object.fill.backColor.isValid())
        painter.setBrush(object.fill.style == BrushKind::Clear ? QBrush(Qt::NoBrush)
                                                               : QBrush(object.fill.backColor));
    else
        painter.setBrush(Qt::NoBrush);
    switch (object.shape) {
    case ShapeKind::Rectangle:
        painter.drawRect(rect);
        break;
    case ShapeKind::RoundRectangle: {
        // A zero curve gives a diameter of a quarter of the shorter side (80 x 40 gives radius 5);
        // otherwise curve x 10 report px (curve 2 gives radius 10).
        const double diameter =
            object.curve == 0 ? std::min(rect.width(), rect.height()) / 4 : object.curve * 10;
        painter.drawRoundedRect(rect, diameter / 2, diameter / 2);
        break;
    }
    case ShapeKind::Ellipse:
        painter.drawEllipse(rect);
        break;
    case ShapeKind::Triangle: {
        QPolygonF triangle;
        triangle << QPointF(rect.center().x(), rect.top()) << rect.bottomRight()
                 << rect.bottomLeft();
        painter.drawPolygon(triangle);
        break;
    }
    case ShapeKind::Diamond: {
        QPolygonF diamond;
        diamond << QPointF(rect.center().x(), rect.top())
                << QPointF(rect.right(), rect.center().y())
                << QPointF(rect.center().x(), rect.bottom())
                << QPointF(rect.left(), rect.center().y());
        painter.drawPolygon(diamond);
        break;
    }
    case ShapeKind::Diagonal1:
        painter.drawLine(rect.bottomLeft(), rect.topRight());
        break;
    case ShapeKind::Diagonal2:
        painter.drawLine(rect.topLeft(), rect.bottomRight());
        break;
    }
    painter.restore();
}

void drawBarcode(Canvas& canvas, const PreparedObject& prepared, const QRectF& rect)
{
    QPainter& painter = canvas.painter;
    const ReportObject& object = prepared.object;
    // Without a back colour the fill drew nothing, so a white ground is laid under the bars,
    // through the reuse cache as step 2.
    if (!object.fill.backColor.isValid()) {
        RasterReuse::Key key;
        key.step = 2;
        key.rect = rect;
        canvas.draw(key, [&] { painter.fillRect(rect, Qt::white); });
    }
    // An empty value leaves only the ground.
    if (prepared.value.isEmpty())
        return;
    if (prepared.barcode) {
        prepared.barcode->paint(painter, rect);
        return;
    }
    // Without a prepared painter, one is built from the object and value on every draw; an invalid
    // spec draws nothing.
    const BarcodePainter barcode(barcodeSpecFor(object, prepared.value));
    if (barcode.isValid())
        barcode.paint(painter, rect);
}

void drawCheckBox(QPainter& painter, const ReportObject& object, const QRectF& rect)
{
    // An unchecked box shows only its background and frame.
    if (!object.checked)
        return;
    // Tick is 80% of the shorter side with a pen an eighth of that: 20 x 20 gives size 16 and pen
    // 2.
    const double size = std::min(rect.width(), rect.height()) * 0.8;
    QRectF mark(0, 0, size, size);
    mark.moveCenter(rect.center());
    QPen pen(object.font.color.isValid() ? object.font.color : QColor(Qt::black), size / 8);
    painter.setPen(pen);
    // From the left middle down to 40% across the bottom, then up to the top-right corner.
    QPolygonF tick;
    tick << QPointF(mark.left(), mark.center().y())
         << QPointF(mark.left() + size * 0.4, mark.bottom()) << QPointF(mark.right(), mark.top());
    painter.drawPolyline(tick);
}

} // namespace

namespace {

void renderOn(Canvas& canvas, const PreparedPage& page, double dpi)
{
    QPainter& painter = canvas.painter;
    // Report px are 1/96 inch, so 300 dpi gives scale 3.125.
    const double scale = dpi / 96.0;
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const PreparedObject& prepared : page.objects) {
        const ReportObject& object = prepared.object;
        switch (object.kind) {
        // Lines and shapes draw no background or frame.
        case ObjectKind::Line:
            drawLine(painter, object);
            continue;
        case ObjectKind::Shape:
            drawShape(painter, object);
            continue;
        default:
            break;
        }
        // Content and frame use the body, the rectangle without its shadow; memo text places
        // itself from the object's full rectangle.
        const QRectF body = drawBackground(painter, object);
        switch (object.kind) {
        case ObjectKind::Memo:
            drawText(painter, prepared, scale);
            break;
        case ObjectKind::Picture:
            drawPicture(canvas, prepared, body);
            break;
        case ObjectKind::Barcode:
        case ObjectKind::Barcode2D:
            drawBarcode(canvas, prepared, body);
            break;
        case ObjectKind::CheckBox:
            drawCheckBox(painter, object, body);
            break;
        default:
            break;
        }
        // Drawn last so the frame lies over the content.
        drawFrame(painter, object.frame, body);
    }
    painter.restore();
}

} // namespace

void renderPage(QPainter& painter, const PreparedPage& page, double dpi)
{
    // No page image, so every step draws directly.
    Canvas canvas{painter};
    renderOn(canvas, page, dpi);
}

QImage renderPageImage(const PreparedPage& page, double dpi)
{
    // A page narrower than a pixel at this resolution is still one pixel, not no image.
    const QSize size(std::max(1, static_cast<int>(std::lround(page.paperWidth / 25.4 * dpi))),
                     std::max(1, static_cast<int>(std::lround(page.paperHeight / 25.4 * dpi))));
    // RGB32 is the only format RasterReuse caches; white is the ground every page starts from.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Stores the resolution in the image: 300 dpi is 11811 dots per metre.
    const int dotsPerMetre = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    QPainter painter(&image);
    // Kept per thread: the tickets of a run are drawn one page after the other.
    thread_local RasterReuse reuse;
    Canvas canvas{painter, &image, &reuse};
    renderOn(canvas, page, dpi);
    // Ends painting before the image is handed back.
    painter.end();
    return image;
}
