/*
 * Turns a parsed template tree into a LoadedTemplate of pages, bands and objects. loadTemplate
 * reads the tree, then one Loader walks it: build takes the root attributes and the dataset and
 * variable lists, buildPage takes each page, and bands and objects are built from their parents
 * through buildBand and buildObject. Each element's attributes run through one if-chain whose
 * helpers (number, colour, enumeration, applyFont, applyFrame, applyFill) convert text, log what
 * they cannot read and return a fixed fallback. Limits on object count, geometry, font size, paper
 * and picture size throw ReportError through fail; lesser problems are only logged. State shared
 * across the walk lives in the Loader: the result, the colour mode, the script flag, the object
 * count and the font scale.
 */
#include "report/TemplateLoader.h"

#include "report/ReportError.h"
#include "report/TemplateBinary.h"
#include "report/TemplateInheritance.h"
#include "report/TemplateText.h"
#include "report/TemplateXml.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Report units per millimetre: 96 px per inch divided by 25.4 mm per inch, so a 210 mm width is
// about 793.7 px.
constexpr double kPixelsPerMillimetre = 3.77953;

// Attributes a print server has no use for: designer, preview, export and scripting details.
bool isIgnoredAttribute(const QString& lower)
{
    // Compared with the already lower-cased key; an attribute found here is dropped without a log
    // line.
    static const QStringList exact = {
        QStringLiteral("showhint"),
        QStringLiteral("hint"),
        QStringLiteral("tagstr"),
        QStringLiteral("tag"),
        QStringLiteral("url"),
        QStringLiteral("cursor"),
        QStringLiteral("restrictions"),
        QStringLiteral("indextag"),
        QStringLiteral("allowvectorexport"),
        QStringLiteral("editable"),
        QStringLiteral("description"),
        QStringLiteral("outlinetext"),
        QStringLiteral("style"),
        QStringLiteral("visibility"),
        QStringLiteral("groupindex"),
        QStringLiteral("flowto"),
        QStringLiteral("rtlreading"),
        QStringLiteral("wysiwyg"),
        QStringLiteral("suppressrepeated"),
        QStringLiteral("duplicates"),
        QStringLiteral("printonparent"),
        QStringLiteral("hightquality"),
        QStringLiteral("highquality"),
        QStringLiteral("keeptogether"),
        QStringLiteral("keepheader"),
        QStringLiteral("keepfooter"),
        QStringLiteral("footeraftereach"),
        QStringLiteral("drilldown"),
        QStringLiteral("resetpagenumbers"),
        QStringLiteral("hideifsingledatarecord"),
        QStringLiteral("tonrows"),
        QStringLiteral("tonrowsmode"),
        QStringLiteral("hguides.text"),
        QStringLiteral("vguides.text"),
        QStringLiteral("largedesignheight"),
        QStringLiteral("mirrormode"),
        QStringLiteral("mirrormargins"),
        QStringLiteral("duplex"),
        QStringLiteral("bin"),
        QStringLiteral("binotherpages"),
        QStringLiteral("printonpreviouspage"),
        QStringLiteral("fontscaled"),
        QStringLiteral("colorbar"),
        QStringLiteral("testline"),
        QStringLiteral("quietzone"),
        QStringLiteral("lockeddesign"),
        QStringLiteral("frame.typ"),
        QStringLiteral("autosize"),
        QStringLiteral("dataset"),
        QStringLiteral("expanddrilldown"),
        QStringLiteral("expandeddrilldown"),
        QStringLiteral("fillgap.top"),
        QStringLiteral("fillgap.left"),
        QStringLiteral("fillgap.bottom"),
        QStringLiteral("fillgap.right"),
        QStringLiteral("columns"),
        QStringLiteral("vertical"),
        QStringLiteral("curve"),
        QStringLiteral("printable"),
        QStringLiteral("paperSize"),
        QStringLiteral("shiftmode"),
        QStringLiteral("printifempty"),
        QStringLiteral("version"),
    };
    // Any key starting with one of these is dropped too. The "on" prefix also covers event hooks,
    // but every caller tests isEventAttribute first, so hooks still set the script flag.
    static const QStringList prefixes = {
        QStringLiteral("hyperlink."),  QStringLiteral("processing."), QStringLiteral("highlight."),
        QStringLiteral("highlights."), QStringLiteral("on"),          QStringLiteral("designer"),
    };
    if (exact.contains(lower))
        return true;
    for (const QString& prefix : prefixes)
        if (lower.startsWith(prefix))
            return true;
    return false;
}

// Script event hooks such as OnBeforePrint.
bool isEventAttribute(const QString& key)
{
    // The third character must be upper case: "OnBeforePrint" counts, "Once" does not, and a bare
    // "On" is too short.
    return key.size() > 2 && key.startsWith(QLatin1String("On")) && key.at(2).isUpper();
}

// One Loader serves one call of build. Its members carry state from element to element, so the
// object count and script flag reflect everything read so far.
class Loader
{
public:
    // Keeps references to both arguments, so the Loader must not outlive them; loadTemplate uses
    // it only as a temporary inside one expression.
    Loader(const QString& templateName, const LoaderLog& logOnce)
        : m_name(templateName), m_logOnce(logOnce)
    {
    }

    LoadedTemplate build(const TemplateElement& root);

private:
    // Every hard failure goes through here with the template name as prefix; the exception ends
    // the whole load, so no partly built template is returned.
    [[noreturn]] void fail(const QString& cause) const
    {
        throw ReportError(QStringLiteral("Template %1: %2").arg(m_name, cause));
    }

    // Reached by attributes that fall off the end of an element's if-chain without being handled,
    // ignored or seen as an event hook.
    void logUnknownAttribute(const QString& className, const QString& key)
    {
        m_logOnce(QStringLiteral("Template %1: attribute %2 of %3 is not supported and is "
                                 "skipped")
                      .arg(m_name, key, className));
    }

    // Scalars ------------------------------------------------------------------------------

    double number(const QString& value, const QString& key)
    {
        // Decimal commas are accepted: " 12,5 " becomes 12.5. Text that does not parse, or parses
        // to a non-finite value, is logged and read as 0, so a bad size or position becomes zero
        // rather than failing the load.
        QString text = value.trimmed();
        text.replace(u',', u'.');
        bool ok = false;
        const double result = text.toDouble(&ok);
        if (!ok || !std::isfinite(result)) {
            m_logOnce(QStringLiteral("Template %1: %2=\"%3\" is not a number, ignored")
                          .arg(m_name, key, value));
            return 0;
        }
        return result;
    }

    static bool boolean(const QString& value)
    {
        // Only "true" in any letter case, "1" and "-1" count as true; anything else, including
        // "yes" or an empty value, is false. Spaces are trimmed for the numbers but not for
        // "true".
        return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
               value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("-1");
    }

    // Examples: "2.9" gives 2, "-2.9" gives -2, "1e12" gives INT_MAX, and text that is not a
    // number gives 0 through number.
    int integer(const QString& value, const QString& key)
    {
        // Clamped first: converting a double beyond int's range is undefined.
        return static_cast<int>(std::clamp(std::trunc(number(value, key)),
                                           double(std::numeric_limits<int>::min()),
                                           double(std::numeric_limits<int>::max())));
    }

    // An enum by name (without regard to case) or by its order value.
    template <typename E, std::size_t N>
    E enumeration(const QString& value, const std::array<const char*, N>& names, E fallback,
                  const QString& key)
    {
        // Names are tried first: with the frame styles, "fsdot" gives LineStyle::Dot. Otherwise a
        // whole number inside the array's range is taken as the order value, so "2" also gives
        // Dot, while "8" or "-1" is logged and gives the fallback. The result relies on E's
        // enumerators being listed in the same order as names.
        for (std::size_t i = 0; i < N; ++i)
            if (value.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
                return static_cast<E>(i);
        bool ok = false;
        const int index = value.toInt(&ok);
        if (ok && index >= 0 && static_cast<std::size_t>(index) < N)
            return static_cast<E>(index);
        m_logOnce(QStringLiteral("Template %1: %2=\"%3\" is not known, default used")
                      .arg(m_name, key, value));
        return fallback;
    }

    QColor colour(const QString& value, const QString& key)
    {
        bool ok = false;
        // Templates store colours as signed 32-bit integers. The value is cut to its low 32 bits
        // before any test, so "-16777201" and "4278190095" both become 0xFF00000F.
        const qint64 wide = value.trimmed().toLongLong(&ok);
        if (!ok) {
            m_logOnce(QStringLiteral("Template %1: %2=\"%3\" is not a colour, ignored")
                          .arg(m_name, key, value));
            return QColor(Qt::black);
        }
        const auto v = static_cast<quint32>(static_cast<qint32>(wide));
        if (v == 0x1FFFFFFF || v == 0x20000000)
            return QColor(); // clNone, clDefault: nothing drawn
        // In FMX reports the value is taken as ARGB as it stands; m_fmxColours is set in build
        // before any page is read.
        if (m_fmxColours)
            return QColor::fromRgba(v);
        // A high byte of 0xFF or 0x80 marks a system colour indexed by the low byte: 0xFF00000F
        // gives systemColour(15).
        if ((v & 0xFF000000) == 0xFF000000 || (v & 0xFF000000) == 0x80000000)
            return systemColour(static_cast<int>(v & 0xFF));
        // Otherwise the low byte is red, the next green and the third blue: 255 gives pure red,
        // 0xFF0000 pure blue. Any other high byte is ignored.
        return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                      static_cast<int>((v >> 16) & 0xFF));
    }

    // Windows' standard system colours.
    static QColor systemColour(int index)
    {
        static const std::array<QRgb, 25> colours = {
            0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464,
            0x000000, 0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x3399FF,
            0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF,
            0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1,
        };
        // Indices outside the table's 25 entries give black.
        if (index < 0 || index >= static_cast<int>(colours.size()))
            return QColor(Qt::black);
        return QColor::fromRgb(colours[static_cast<std::size_t>(index)]);
    }

    double geometry(const QString& value, const QString& key)
    {
        const double v = number(value, key);
        // Positions and sizes beyond four times the largest allowed paper side, in report px, fail
        // the load instead of being clamped; text that does not parse still reads as 0 through
        // number.
        if (std::abs(v) > kMaxPaperMillimetres * kPixelsPerMillimetre * 4)
            fail(QStringLiteral("%1=\"%2\" is beyond any page").arg(key, value));
        return v;
    }

    // Groups of attributes ---------------------------------------------------------------

    bool applyFont(ReportFont& font, const QString& lower, const QString& key, const QString& value)
    {
        // Returns true for every font.* key, handled or not, so unknown font sub-attributes are
        // dropped without a log line; false lets the caller's chain go on.
        if (lower == QLatin1String("font.name"))
            font.name = value;
        else if (lower == QLatin1String("font.height")) {
            // Font.Height is stored negative in templates and is used as its absolute value times
            // m_fontScale; a zero height leaves the default in place. The size limit is checked on
            // the raw value, before scaling.
            const double height = number(value, key);
            if (std::abs(height) > kMaxFontPixels)
                fail(QStringLiteral("font height %1 is larger than %2 px")
                         .arg(value)
                         .arg(kMaxFontPixels));
            if (height != 0)
                font.height = std::abs(height) * m_fontScale;
        } else if (lower == QLatin1String("font.size")) {
            // Points become px at 96/72: 9 pt gives 12 px. Font.Size is not multiplied by
            // m_fontScale.
            const double points = number(value, key);
            if (std::abs(points) * 96 / 72 > kMaxFontPixels)
                fail(QStringLiteral("font size %1 is larger than %2 px")
                         .arg(value)
                         .arg(kMaxFontPixels));
            if (points != 0)
                font.height = std::abs(points) * 96.0 / 72.0;
        } else if (lower == QLatin1String("font.style"))
            font.style = integer(value, key);
        else if (lower == QLatin1String("font.color")) {
            // An invalid result (clNone or clDefault) is replaced with black, so a font's colour
            // is never invalid.
            font.color = colour(value, key);
            if (!font.color.isValid())
                font.color = QColor(Qt::black);
        } else if (lower == QLatin1String("font.charset"))
            font.charset = integer(value, key);
        else if (lower == QLatin1String("font.pixelsperinch")) {
            // Heights are relative to this resolution; rescale to 96.
            const double ppi = number(value, key);
            // Example: PixelsPerInch 120 gives a scale of 0.8, so a Font.Height of -15 read after
            // it becomes 12 px. Zero or negative values leave the scale unchanged.
            if (ppi > 0)
                m_fontScale = 96.0 / ppi;
        } else
            return lower.startsWith(QLatin1String("font."));
        return true;
    }

    // Frame-wide values first, then per-side overrides, whatever the attribute order.
    void applyFrame(ReportFrame& frame, const TemplateElement& element)
    {
        // In LineStyle's order, so enumeration's index casts straight to it.
        static constexpr std::array<const char*, 8> styles = {
            "fsSolid",      "fsDash",   "fsDot",    "fsDashDot",
            "fsDashDotDot", "fsDouble", "fsAltDot", "fsSquare"};
        // Two passes: the first collects the frame-wide settings into wide, the copy gives every
        // side those settings, and the second lets keys such as Frame.LeftLine.Color override one
        // side, even when they come before Frame.Color in the file.
        FrameLine wide;
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("frame.typ"))
                frame.sides = integer(value, key);
            else if (lower == QLatin1String("frame.color"))
                wide.color = colour(value, key);
            else if (lower == QLatin1String("frame.style"))
                wide.style = enumeration(value, styles, LineStyle::Solid, key);
            else if (lower == QLatin1String("frame.width"))
                wide.width = number(value, key);
            else if (lower == QLatin1String("frame.dropshadow"))
                frame.dropShadow = boolean(value);
            else if (lower == QLatin1String("frame.shadowwidth"))
                frame.shadowWidth = number(value, key);
            else if (lower == QLatin1String("frame.shadowcolor"))
                frame.shadowColor = colour(value, key);
        }
        frame.left = frame.top = frame.right = frame.bottom = wide;
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            FrameLine* side = nullptr;
            if (lower.startsWith(QLatin1String("frame.leftline.")))
                side = &frame.left;
            else if (lower.startsWith(QLatin1String("frame.topline.")))
                side = &frame.top;
            else if (lower.startsWith(QLatin1String("frame.rightline.")))
                side = &frame.right;
            else if (lower.startsWith(QLatin1String("frame.bottomline.")))
                side = &frame.bottom;
            if (!side)
                continue;
            // For "frame.leftline.color" the text from the third dot-separated section onwards is
            // "color"; a side's other fields are ignored.
            const QString field = lower.section(u'.', 2);
            if (field == QLatin1String("color"))
                side->color = colour(value, key);
            else if (field == QLatin1String("style"))
                side->style = enumeration(value, styles, LineStyle::Solid, key);
            else if (field == QLatin1String("width"))
                side->width = number(value, key);
        }
    }

    bool applyFill(ReportFill& fill, const QString& lower, const QString& key, const QString& value)
    {
        static constexpr std::array<const char*, 8> brushes = {
            "bsSolid",     "bsClear",     "bsHorizontal", "bsVertical",
            "bsFDiagonal", "bsBDiagonal", "bsCross",      "bsDiagCross"};
        static constexpr std::array<const char*, 6> gradients = {"gsHorizontal", "gsVertical",
                                                                 "gsElliptic",   "gsRectangle",
                                                                 "gsVertCenter", "gsHorizCenter"};
        static constexpr std::array<const char*, 3> kinds = {"ftBrush", "ftGradient", "ftGlass"};
        // The older keys Color and BrushStyle and the newer Fill.BackColor and Fill.Style write
        // the same fields, so whichever comes last in the attribute list wins.
        if (lower == QLatin1String("color") || lower == QLatin1String("fill.backcolor"))
            fill.backColor = colour(value, key);
        else if (lower == QLatin1String("brushstyle") || lower == QLatin1String("fill.style"))
            fill.style = enumeration(value, brushes, BrushKind::Solid, key);
        else if (lower == QLatin1String("fill.forecolor"))
            fill.foreColor = colour(value, key);
        else if (lower == QLatin1String("filltype"))
            fill.kind = enumeration(value, kinds, FillKind::Brush, key);
        else if (lower == QLatin1String("fill.startcolor"))
            fill.startColor = colour(value, key);
        else if (lower == QLatin1String("fill.endcolor"))
            fill.endColor = colour(value, key);
        else if (lower == QLatin1String("fill.gradientstyle"))
            fill.gradientStyle = enumeration(value, gradients, GradientStyle::Horizontal, key);
        else if (lower == QLatin1String("fill.color")) // glass fill
            fill.backColor = colour(value, key);
        else
            return lower.startsWith(QLatin1String("fill."));
        return true;
    }

    bool applyDisplayFormat(DisplayFormat& format, const QString& lower, const QString& key,
                            const QString& value)
    {
        static constexpr std::array<const char*, 4> kinds = {"fkText", "fkNumeric", "fkDateTime",
                                                             "fkBoolean"};
        // Both the prefixed and the bare key forms are accepted wherever this is called: on memo
        // attributes and on the items of a memo's Formats element.
        if (lower == QLatin1String("displayformat.kind") || lower == QLatin1String("kind"))
            format.kind = enumeration(value, kinds, FormatKind::Text, key);
        else if (lower == QLatin1String("displayformat.formatstr") ||
                 lower == QLatin1String("formatstr"))
            format.formatStr = value;
        else if (lower == QLatin1String("displayformat.decimalseparator") ||
                 lower == QLatin1String("decimalseparator"))
            format.decimalSeparator = value;
        else if (lower == QLatin1String("displayformat.thousandseparator") ||
                 lower == QLatin1String("thousandseparator"))
            format.thousandSeparator = value;
        else
            return false;
        return true;
    }

    // Objects ------------------------------------------------------------------------------

    static bool objectKindFor(const QString& className, ObjectKind& kind)
    {
        // Class names are matched exactly, letter case included; any other name is not an object,
        // and the caller decides whether to skip it.
        static const QHash<QString, ObjectKind> kinds = {
            {QStringLiteral("TfrxMemoView"), ObjectKind::Memo},
            {QStringLiteral("TfrxSysMemoView"), ObjectKind::Memo},
            {QStringLiteral("TfrxDMPMemoView"), ObjectKind::Memo},
            {QStringLiteral("TfrxPictureView"), ObjectKind::Picture},
            {QStringLiteral("TfrxBarCodeView"), ObjectKind::Barcode},
            {QStringLiteral("TfrxBarcode2DView"), ObjectKind::Barcode2D},
            {QStringLiteral("TfrxLineView"), ObjectKind::Line},
            {QStringLiteral("TfrxDMPLineView"), ObjectKind::Line},
            {QStringLiteral("TfrxShapeView"), ObjectKind::Shape},
            {QStringLiteral("TfrxGradientView"), ObjectKind::Gradient},
            {QStringLiteral("TfrxCheckBoxView"), ObjectKind::CheckBox},
            {QStringLiteral("TfrxSubreport"), ObjectKind::Subreport},
        };
        const auto it = kinds.constFind(className);
        if (it == kinds.constEnd())
            return false;
        kind = it.value();
        return true;
    }

    std::unique_ptr<ReportObject> buildObject(const TemplateElement& element, ObjectKind kind,
                                              const ReportFont& parentFont)
    {
        // Shares its limit with skipElement, so a template full of unsupported objects fails as
        // well.
        if (++m_objectCount > kMaxObjects)
            fail(QStringLiteral("it has more than %1 objects").arg(kMaxObjects));
        auto object = std::make_unique<ReportObject>();
        object->kind = kind;
        object->className = element.name;
        // Collects this element's Font.* attributes; whether it is used depends on ParentFont,
        // settled only after all attributes are read.
        ReportFont ownFont;
        // Reset so a PixelsPerInch read on an earlier element does not scale this one's font.
        m_fontScale = 1;
        // Barcodes start with their own defaults: a 12 px font, Code39 for 1-D and PDF417 for 2-D,
        // and 2-D codes stretch to their actual height. Attributes read below override these.
        if (kind == ObjectKind::Barcode || kind == ObjectKind::Barcode2D) {
            ownFont.height = 12;
            object->barcode.barType = kind == ObjectKind::Barcode ? QStringLiteral("bcCode39")
                                                                  : QStringLiteral("bcCodePDF417");
            object->stretchMode = kind == ObjectKind::Barcode2D ? StretchMode::ActualHeight
                                                                : StretchMode::DontStretch;
        }
        // Gradient objects keep their colours in fill; their BeginColor, EndColor and Style keys
        // are read in the loop, while the generic fill keys are skipped for them.
        if (kind == ObjectKind::Gradient) {
            object->fill.kind = FillKind::Gradient;
            object->fill.startColor = QColor(Qt::white);
            object->fill.endColor = QColor(Qt::gray);
        }
        // Frame attributes are read by their own two-pass routine before the loop, which then
        // passes every frame.* key by.
        applyFrame(object->frame, element);
        static constexpr std::array<const char*, 4> hAligns = {"haLeft", "haRight", "haCenter",
                                                               "haBlock"};
        static constexpr std::array<const char*, 3> stretchModes = {
            "smDontStretch", "smActualHeight", "smMaxHeight"};
        static constexpr std::array<const char*, 3> shiftModes = {"smDontShift", "smAlways",
                                                                  "smWhenOverlapped"};
        static constexpr std::array<const char*, 7> aligns = {
            "baNone", "baLeft", "baRight", "baCenter", "baWidth", "baBottom", "baClient"};
        static constexpr std::array<const char*, 7> shapes = {
            "skRectangle", "skRoundRectangle", "skEllipse",  "skTriangle",
            "skDiamond",   "skDiagonal1",      "skDiagonal2"};
        static constexpr std::array<const char*, 6> gradients = {"gsHorizontal", "gsVertical",
                                                                 "gsElliptic",   "gsRectangle",
                                                                 "gsVertCenter", "gsHorizCenter"};
        // Kept aside and copied in only for pictures, so other kinds keep ReportObject's default
        // for stretched.
        bool pictureStretched = true;
        // The object's own Highlight.* attributes are gathered with their 10-character prefix cut
        // off and turned into one highlight after the loop, once the object's font is known.
        std::vector<std::pair<QString, QString>> highlightAttributes;
        // Each key is claimed by the first branch that takes it: shared geometry and flags, then
        // font, frame and fill, then keys that only mean something for the object's kind, then
        // event hooks, highlights and finally the ignore list. Text on a barcode reaches
        // applyBarcodeAttribute because the memo branch is limited to memos.
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("name"))
                object->name = value;
            else if (lower == QLatin1String("left"))
                object->left = geometry(value, key);
            else if (lower == QLatin1String("top"))
                object->top = geometry(value, key);
            else if (lower == QLatin1String("width"))
                object->width = geometry(value, key);
            else if (lower == QLatin1String("height"))
                object->height = geometry(value, key);
            else if (lower == QLatin1String("visible"))
                object->visible = boolean(value);
            else if (lower == QLatin1String("printable"))
                object->printable = boolean(value);
            else if (lower == QLatin1String("parentfont"))
                object->parentFont = boolean(value);
            else if (applyFont(ownFont, lower, key, value))
                continue;
            else if (lower.startsWith(QLatin1String("frame.")))
                continue;
            else if (kind != ObjectKind::Gradient && applyFill(object->fill, lower, key, value))
                continue;
            else if (lower == QLatin1String("align"))
                object->align = enumeration(value, aligns, ObjectAlign::None, key);
            else if (lower == QLatin1String("shiftmode"))
                object->shiftMode = enumeration(value, shiftModes, ShiftMode::Always, key);
            else if (lower == QLatin1String("stretchmode"))
                object->stretchMode =
                    enumeration(value, stretchModes, StretchMode::DontStretch, key);
            else if (lower == QLatin1String("datasetname"))
                object->dataSetName = value;
            else if (lower == QLatin1String("dataset")) {
                // DataSetName wins over DataSet whatever their order: DataSet only fills a name
                // that is still empty.
                if (object->dataSetName.isEmpty())
                    object->dataSetName = value;
            } else if (lower == QLatin1String("datafield"))
                object->dataField = value;
            else if (lower == QLatin1String("rotation")) {
                // Rotation serves both memo text and barcodes, so it is copied into the barcode
                // properties as well.
                object->rotation = number(value, key);
                object->barcode.rotation = object->rotation;
            } else if (lower == QLatin1String("halign"))
                object->hAlign = enumeration(value, hAligns, HAlign::Left, key);
            else if ((kind == ObjectKind::Memo) && applyMemoAttribute(*object, lower, key, value))
                continue;
            else if (kind == ObjectKind::Picture && lower == QLatin1String("picture.propdata"))
                object->picture = decodePicture(value, object->name);
            else if (kind == ObjectKind::Picture && lower == QLatin1String("stretched"))
                pictureStretched = boolean(value);
            else if (kind == ObjectKind::Picture && lower == QLatin1String("keepaspectratio"))
                object->keepAspectRatio = boolean(value);
            else if (kind == ObjectKind::Picture && lower == QLatin1String("center"))
                object->center = boolean(value);
            else if (kind == ObjectKind::Picture && lower == QLatin1String("filelink"))
                object->fileLink = value;
            else if (kind == ObjectKind::Picture && lower == QLatin1String("transparent"))
                object->transparent = boolean(value);
            else if (kind == ObjectKind::Picture && lower == QLatin1String("transparentcolor"))
                object->transparentColor = colour(value, key);
            else if ((kind == ObjectKind::Barcode || kind == ObjectKind::Barcode2D) &&
                     applyBarcodeAttribute(*object, lower, key, value))
                continue;
            else if (kind == ObjectKind::Line && lower == QLatin1String("diagonal"))
                object->diagonal = boolean(value);
            else if (kind == ObjectKind::Line && lower == QLatin1String("arrowstart"))
                object->arrowStart = boolean(value);
            else if (kind == ObjectKind::Line && lower == QLatin1String("arrowend"))
                object->arrowEnd = boolean(value);
            else if (kind == ObjectKind::Line && lower == QLatin1String("arrowwidth"))
                object->arrowWidth = number(value, key);
            else if (kind == ObjectKind::Line && lower == QLatin1String("arrowlength"))
                object->arrowLength = number(value, key);
            else if (kind == ObjectKind::Line && lower == QLatin1String("arrowsolid"))
                object->arrowSolid = boolean(value);
            else if (kind == ObjectKind::Shape && lower == QLatin1String("shape"))
                object->shape = enumeration(value, shapes, ShapeKind::Rectangle, key);
            else if (kind == ObjectKind::Shape && lower == QLatin1String("curve"))
                object->curve = number(value, key);
            else if (kind == ObjectKind::Gradient && lower == QLatin1String("begincolor"))
                object->fill.startColor = colour(value, key);
            else if (kind == ObjectKind::Gradient && lower == QLatin1String("endcolor"))
                object->fill.endColor = colour(value, key);
            else if (kind == ObjectKind::Gradient && lower == QLatin1String("style"))
                object->fill.gradientStyle =
                    enumeration(value, gradients, GradientStyle::Horizontal, key);
            else if (kind == ObjectKind::Subreport && lower == QLatin1String("page"))
                object->subreportPage = value;
            else if (kind == ObjectKind::Subreport && lower == QLatin1String("printonparent")) {
                // Only logged when true; the subreport is still built as an ordinary object here.
                if (boolean(value))
                    m_logOnce(QStringLiteral("Template %1: subreport %2 prints in its own "
                                             "place, not as bands of its parent")
                                  .arg(m_name, object->name));
            } else if (kind == ObjectKind::CheckBox && lower == QLatin1String("checked"))
                object->checked = boolean(value);
            else if (kind == ObjectKind::CheckBox && lower == QLatin1String("expression"))
                object->barcode.expression = value;
            else if (isEventAttribute(key))
                m_hasScript = true;
            else if (lower.startsWith(QLatin1String("highlight.")))
                highlightAttributes.emplace_back(key.mid(10), value);
            else if (!isIgnoredAttribute(lower))
                logUnknownAttribute(element.name, key);
        }
        if (kind == ObjectKind::Picture)
            object->stretched = pictureStretched;
        // Resolved after the loop, so ParentFont may come before or after the font attributes. The
        // parent font passed in is the band's or page's already resolved font.
        object->font = object->parentFont ? parentFont : ownFont;
        // Added before the Highlights children; with later highlights winning, a Highlights list
        // overrides the flattened Highlight.* one.
        addHighlight(*object, highlightAttributes);
        for (const TemplateElement& child : element.children) {
            // Each item of a Highlights child becomes one highlight; items without a condition are
            // dropped in addHighlight.
            if (child.name == QLatin1String("Highlights")) {
                for (const TemplateElement& item : child.children)
                    addHighlight(*object, item.attributes);
            } else if (child.name == QLatin1String("Formats") && kind == ObjectKind::Memo) {
                // One DisplayFormat per Formats item, in file order; unknown keys of an item are
                // ignored without a log line.
                for (const TemplateElement& item : child.children) {
                    DisplayFormat format;
                    for (const auto& [key, value] : item.attributes)
                        applyDisplayFormat(format, key.toLower(), key, value);
                    // An item with no recognised keys still adds a default text format, so there
                    // is one entry per item.
                    object->formats.push_back(format);
                }
            } else {
                // Any other child, including a Formats element on an object that is not a memo, is
                // logged and skipped.
                m_logOnce(QStringLiteral("Template %1: element %2 inside %3 is not "
                                         "supported and is skipped")
                              .arg(m_name, child.name, element.name));
            }
        }
        // Only logged: the flag and the text are kept as read.
        if (object->kind == ObjectKind::Memo && object->allowHtmlTags)
            m_logOnce(QStringLiteral("Template %1: HTML tags in text are printed without "
                                     "their formatting")
                          .arg(m_name));
        return object;
    }

    // A conditional format from its attributes, named as an object's font, fill and frame are.
    // Its font starts as the object's own, in red, as the designer starts it.
    void addHighlight(ReportObject& object,
                      const std::vector<std::pair<QString, QString>>& attributes)
    {
        // Called with the flattened Highlight.* list even when an object has none, so an empty
        // list returns at once.
        if (attributes.empty())
            return;
        ReportHighlight highlight;
        // Starts from object.font, so the object's font must be resolved first, as buildObject
        // does before calling this.
        highlight.font = object.font;
        highlight.font.color = QColor(Qt::red);
        // applyFrame reads a TemplateElement, so the pairs are wrapped in a throwaway one; it sees
        // the same frame.* keys an object's frame would.
        TemplateElement frameHolder;
        frameHolder.attributes = attributes;
        applyFrame(highlight.frame, frameHolder);
        // The frame.* test between the two apply calls keeps frame keys away from applyFill; a key
        // nothing matches is dropped without a log line.
        for (const auto& [key, value] : attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("condition"))
                highlight.condition = value;
            else if (lower == QLatin1String("applyfont"))
                highlight.applyFont = boolean(value);
            else if (lower == QLatin1String("applyfill"))
                highlight.applyFill = boolean(value);
            else if (lower == QLatin1String("applyframe"))
                highlight.applyFrame = boolean(value);
            else if (lower == QLatin1String("visible"))
                highlight.visible = boolean(value);
            else if (applyFont(highlight.font, lower, key, value) ||
                     lower.startsWith(QLatin1String("frame.")) ||
                     applyFill(highlight.fill, lower, key, value))
                continue;
        }
        // Only highlights whose condition has some non-space text are kept.
        if (!highlight.condition.trimmed().isEmpty())
            object.highlights.push_back(highlight);
    }

    bool applyMemoAttribute(ReportObject& object, const QString& lower, const QString& key,
                            const QString& value)
    {
        // Any of the three text keys sets the text; the last one read wins.
        if (lower == QLatin1String("text") || lower == QLatin1String("memo.text") ||
            lower == QLatin1String("lines.text"))
            object.text = value;
        else if (lower == QLatin1String("valign")) {
            static constexpr std::array<const char*, 3> vAligns = {"vaTop", "vaBottom", "vaCenter"};
            object.vAlign = enumeration(value, vAligns, VAlign::Top, key);
        } else if (lower == QLatin1String("wordwrap"))
            object.wordWrap = boolean(value);
        else if (lower == QLatin1String("wordbreak"))
            object.wordBreak = boolean(value);
        else if (lower == QLatin1String("autowidth"))
            object.autoWidth = boolean(value);
        else if (lower == QLatin1String("gapx"))
            object.gapX = number(value, key);
        else if (lower == QLatin1String("gapy"))
            object.gapY = number(value, key);
        else if (lower == QLatin1String("linespacing"))
            object.lineSpacing = number(value, key);
        else if (lower == QLatin1String("charspacing"))
            object.charSpacing = number(value, key);
        else if (lower == QLatin1String("paragraphgap"))
            object.paragraphGap = number(value, key);
        else if (lower == QLatin1String("clipped"))
            object.clipped = boolean(value);
        else if (lower == QLatin1String("allowexpressions"))
            object.allowExpressions = boolean(value);
        else if (lower == QLatin1String("expressiondelimiters")) {
            // Split at the first comma: "<%,%>" gives "<%" and "%>", and "a,b,c" gives "a" and
            // "b,c". A comma in first or last place, or none at all, keeps the default brackets.
            const qsizetype comma = value.indexOf(u',');
            if (comma > 0 && comma < value.size() - 1) {
                object.expressionOpen = value.left(comma);
                object.expressionClose = value.mid(comma + 1);
            }
        } else if (lower == QLatin1String("allowhtmltags"))
            object.allowHtmlTags = boolean(value);
        else if (lower == QLatin1String("hidezeros"))
            object.hideZeros = boolean(value);
        else if (lower == QLatin1String("underlines"))
            object.underlines = boolean(value);
        else if (applyDisplayFormat(object.displayFormat, lower, key, value))
            return true;
        else
            return false;
        return true;
    }

    bool applyBarcodeAttribute(ReportObject& object, const QString& lower, const QString& key,
                               const QString& value)
    {
        BarcodeProperties& barcode = object.barcode;
        // Text and HexData both write barcode.text, so the one later in the file wins.
        // BarProperties.X keys are stored as X in the key's own case, and a bare QuietZone is
        // stored under the name barcodeSpecFor looks up in any case.
        if (lower == QLatin1String("bartype"))
            barcode.barType = value;
        else if (lower == QLatin1String("expression"))
            barcode.expression = value;
        else if (lower == QLatin1String("text"))
            barcode.text = value;
        else if (lower == QLatin1String("hexdata"))
            barcode.text = decodeUtf16Hex(value);
        else if (lower == QLatin1String("zoom"))
            barcode.zoom = number(value, key);
        else if (lower == QLatin1String("widebarratio"))
            barcode.wideBarRatio = number(value, key);
        else if (lower == QLatin1String("calcchecksum"))
            barcode.calcCheckSum = boolean(value);
        else if (lower == QLatin1String("showtext"))
            barcode.showText = boolean(value);
        else if (lower == QLatin1String("autosize"))
            barcode.autoSize = boolean(value);
        else if (lower.startsWith(QLatin1String("barproperties.")))
            barcode.barProperties.insert(key.mid(14), value);
        else if (lower == QLatin1String("quietzone"))
            barcode.barProperties.insert(QStringLiteral("QuietZone"), value);
        else
            return false;
        return true;
    }

    static QString decodeUtf16Hex(const QString& hex)
    {
        // Reads the hex as UTF-16 in little-endian byte pairs: "4100" gives "A". A trailing odd
        // byte is dropped, and surrogate pairs pass through as two code units.
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        QString text;
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            text += QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return text;
    }

    QImage decodePicture(const QString& hex, const QString& objectName)
    {
        // A problem reported while unpacking the stored property leaves the picture empty with a
        // log line rather than failing the load.
        const EmbeddedPicture picture = unpackPictureProperty(hex);
        if (!picture.problem.isEmpty()) {
            m_logOnce(QStringLiteral("Template %1: the picture of %2 %3, left empty")
                          .arg(m_name, objectName, picture.problem));
            return {};
        }
        return decodeImage(picture.data, picture.className, objectName);
    }

    QImage decodeImage(const QByteArray& data, const QString& className, const QString& objectName)
    {
        // Only data beginning with one of four image signatures is handed to QImageReader;
        // anything else is logged and left empty before any decoding is tried.
        const bool known = data.startsWith("BM") || data.startsWith("\xFF\xD8") ||
                           data.startsWith("\x89PNG") || data.startsWith("GIF8");
        if (!known) {
            m_logOnce(QStringLiteral("Template %1: picture %2 (%3) is in a format that is "
                                     "not drawn")
                          .arg(m_name, objectName, className));
            return {};
        }
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The header size is read before the pixels: a picture over kMaxPicturePixels fails the
        // whole load instead of being skipped. When the header gives no valid size, that check is
        // passed over and only the allocation limit applies.
        reader.setAllocationLimit(kPictureAllocationMegabytes);
        const QSize size = reader.size();
        if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPicturePixels)
            fail(QStringLiteral("picture %1 is %2 x %3 pixels, more than %4 megapixels")
                     .arg(objectName)
                     .arg(size.width())
                     .arg(size.height())
                     .arg(kMaxPicturePixels / 1000000));
        QImage image = reader.read();
        // A failed read is logged with the reader's error and returns a null image, so the object
        // prints no picture.
        if (image.isNull())
            m_logOnce(QStringLiteral("Template %1: picture %2 cannot be decoded (%3)")
                          .arg(m_name, objectName, reader.errorString()));
        return image;
    }

    // Bands and pages ----------------------------------------------------------------------

    static bool bandKindFor(const QString& className, BandKind& kind, int& level)
    {
        // The second value is the data level: 1 for master data up to 6 for DataBand6. Every other
        // band kind gets 0, which replaces ReportBand's default of 1.
        static const QHash<QString, std::pair<BandKind, int>> kinds = {
            {QStringLiteral("TfrxReportTitle"), {BandKind::ReportTitle, 0}},
            {QStringLiteral("TfrxReportSummary"), {BandKind::ReportSummary, 0}},
            {QStringLiteral("TfrxPageHeader"), {BandKind::PageHeader, 0}},
            {QStringLiteral("TfrxPageFooter"), {BandKind::PageFooter, 0}},
            {QStringLiteral("TfrxColumnHeader"), {BandKind::ColumnHeader, 0}},
            {QStringLiteral("TfrxColumnFooter"), {BandKind::ColumnFooter, 0}},
            {QStringLiteral("TfrxMasterData"), {BandKind::Data, 1}},
            {QStringLiteral("TfrxDetailData"), {BandKind::Data, 2}},
            {QStringLiteral("TfrxSubdetailData"), {BandKind::Data, 3}},
            {QStringLiteral("TfrxDataBand4"), {BandKind::Data, 4}},
            {QStringLiteral("TfrxDataBand5"), {BandKind::Data, 5}},
            {QStringLiteral("TfrxDataBand6"), {BandKind::Data, 6}},
            {QStringLiteral("TfrxHeader"), {BandKind::Header, 0}},
            {QStringLiteral("TfrxFooter"), {BandKind::Footer, 0}},
            {QStringLiteral("TfrxGroupHeader"), {BandKind::GroupHeader, 0}},
            {QStringLiteral("TfrxGroupFooter"), {BandKind::GroupFooter, 0}},
            {QStringLiteral("TfrxChild"), {BandKind::Child, 0}},
            {QStringLiteral("TfrxOverlay"), {BandKind::Overlay, 0}},
        };
        const auto it = kinds.constFind(className);
        if (it == kinds.constEnd())
            return false;
        kind = it->first;
        level = it->second;
        return true;
    }

    std::unique_ptr<ReportBand> buildBand(const TemplateElement& element, BandKind kind, int level,
                                          const ReportFont& pageFont)
    {
        auto band = std::make_unique<ReportBand>();
        band->kind = kind;
        band->dataLevel = level;
        band->className = element.name;
        ReportFont ownFont;
        m_fontScale = 1;
        applyFrame(band->frame, element);
        // Left and Top go through number without the geometry limit, unlike Width and Height.
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("name"))
                band->name = value;
            else if (lower == QLatin1String("left"))
                band->left = number(value, key);
            else if (lower == QLatin1String("top"))
                band->top = number(value, key);
            else if (lower == QLatin1String("width"))
                band->width = geometry(value, key);
            else if (lower == QLatin1String("height"))
                band->height = geometry(value, key);
            else if (lower == QLatin1String("visible"))
                band->visible = boolean(value);
            else if (lower == QLatin1String("stretched"))
                band->stretched = boolean(value);
            else if (lower == QLatin1String("allowsplit"))
                band->allowSplit = boolean(value);
            else if (lower == QLatin1String("startnewpage"))
                band->startNewPage = boolean(value);
            else if (lower == QLatin1String("keepchild"))
                band->keepChild = boolean(value);
            else if (lower == QLatin1String("child"))
                band->child = value;
            else if (lower == QLatin1String("printchildifinvisible"))
                band->printChildIfInvisible = boolean(value);
            else if (lower == QLatin1String("printonfirstpage"))
                band->printOnFirstPage = boolean(value);
            else if (lower == QLatin1String("printonlastpage"))
                band->printOnLastPage = boolean(value);
            else if (lower == QLatin1String("reprintonnewpage"))
                band->reprintOnNewPage = boolean(value);
            else if (lower == QLatin1String("printontop"))
                band->printOnTop = boolean(value);
            else if (lower == QLatin1String("printifdetailempty"))
                band->printIfDetailEmpty = boolean(value);
            else if (lower == QLatin1String("datasetname"))
                band->dataSetName = value;
            else if (lower == QLatin1String("dataset")) {
                // DataSetName wins over DataSet whatever their order, as for objects.
                if (band->dataSetName.isEmpty())
                    band->dataSetName = value;
            } else if (lower == QLatin1String("rowcount"))
                band->rowCount = integer(value, key);
            else if (lower == QLatin1String("filter"))
                band->filter = value;
            else if (lower == QLatin1String("condition"))
                band->condition = value;
            else if (lower == QLatin1String("parentfont"))
                band->parentFont = boolean(value);
            else if (applyFont(ownFont, lower, key, value))
                continue;
            else if (lower.startsWith(QLatin1String("frame.")))
                continue;
            else if (applyFill(band->fill, lower, key, value))
                continue;
            else if (lower == QLatin1String("columns"))
                band->columns = std::clamp(integer(value, key), 0, kMaxColumns);
            else if (lower == QLatin1String("columnwidth"))
                band->columnWidth = geometry(value, key);
            else if (lower == QLatin1String("columngap"))
                band->columnGap = geometry(value, key);
            else if (lower == QLatin1String("vertical")) {
                // Only logged when true; the band is still built like any other.
                if (boolean(value))
                    m_logOnce(QStringLiteral("Template %1: vertical band %2 is laid out "
                                             "as a horizontal one")
                                  .arg(m_name, band->name));
            } else if (isEventAttribute(key))
                m_hasScript = true;
            else if (!isIgnoredAttribute(lower))
                logUnknownAttribute(element.name, key);
        }
        // Resolved after the loop, then passed to every object, so objects with ParentFont take
        // the band's resolved font, which may itself be the page font.
        band->font = band->parentFont ? pageFont : ownFont;
        for (const TemplateElement& child : element.children) {
            ObjectKind objectKind;
            // Children that are not known objects are counted toward kMaxObjects and logged; a
            // band element nested in a band is not built.
            if (objectKindFor(child.name, objectKind))
                band->objects.push_back(buildObject(child, objectKind, band->font));
            else
                skipElement(child, element.name);
        }
        return band;
    }

    void skipElement(const TemplateElement& element, const QString& parentName)
    {
        // Skipped elements count toward the same limit as built objects, so many unsupported
        // elements still fail the load.
        if (++m_objectCount > kMaxObjects)
            fail(QStringLiteral("it has more than %1 objects").arg(kMaxObjects));
        m_logOnce(QStringLiteral("Template %1: %2 objects are not supported and are "
                                 "skipped (found in %3)")
                      .arg(m_name, element.name, parentName));
    }

    std::unique_ptr<ReportPage> buildPage(const TemplateElement& element)
    {
        auto page = std::make_unique<ReportPage>();
        page->className = element.name;
        // Only the element name decides this; build later moves this page to the front.
        page->isDataPage = element.name == QLatin1String("TfrxDataPage");
        ReportFont ownFont;
        m_fontScale = 1;
        applyFrame(page->frame, element);
        // With an int fallback, enumeration returns the order value, so only "poLandscape" or "1"
        // set landscape; unknown values are logged and read as portrait.
        static constexpr std::array<const char*, 2> orientations = {"poPortrait", "poLandscape"};
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("name"))
                page->name = value;
            else if (lower == QLatin1String("left"))
                page->left = number(value, key);
            else if (lower == QLatin1String("top"))
                page->top = number(value, key);
            else if (lower == QLatin1String("width"))
                page->width = number(value, key);
            else if (lower == QLatin1String("height"))
                page->height = number(value, key);
            else if (lower == QLatin1String("visible"))
                page->visible = boolean(value);
            else if (lower == QLatin1String("paperwidth"))
                page->paperWidth = number(value, key);
            else if (lower == QLatin1String("paperheight"))
                page->paperHeight = number(value, key);
            else if (lower == QLatin1String("papersize"))
                page->paperSize = integer(value, key);
            else if (lower == QLatin1String("orientation"))
                page->landscape = enumeration(value, orientations, 0, key) == 1;
            else if (lower == QLatin1String("leftmargin"))
                page->leftMargin = number(value, key);
            else if (lower == QLatin1String("rightmargin"))
                page->rightMargin = number(value, key);
            else if (lower == QLatin1String("topmargin"))
                page->topMargin = number(value, key);
            else if (lower == QLatin1String("bottommargin"))
                page->bottomMargin = number(value, key);
            else if (lower == QLatin1String("columns"))
                page->columns = std::clamp(integer(value, key), 0, kMaxColumns);
            else if (lower == QLatin1String("columnwidth"))
                page->columnWidth = number(value, key);
            else if (lower == QLatin1String("columnpositions.text")) {
                // Each ColumnPositions.Text replaces the whole list. Lines split at runs of CR and
                // LF with empty ones skipped; at most kMaxColumns are kept, and a line that is not
                // a number is logged and stored as 0.
                page->columnPositions.clear();
                for (const QString& line : value.split(
                         QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
                    if (page->columnPositions.size() >= kMaxColumns)
                        break;
                    page->columnPositions.push_back(number(line, key));
                }
            } else if (lower == QLatin1String("endlessheight"))
                page->endlessHeight = boolean(value);
            else if (lower == QLatin1String("endlesswidth"))
                page->endlessWidth = boolean(value);
            else if (lower == QLatin1String("titlebeforeheader"))
                page->titleBeforeHeader = boolean(value);
            else if (lower == QLatin1String("printifempty"))
                page->printIfEmpty = boolean(value);
            else if (lower == QLatin1String("datasetname"))
                page->dataSetName = value;
            else if (lower == QLatin1String("dataset")) {
                if (page->dataSetName.isEmpty())
                    page->dataSetName = value;
            } else if (applyFont(ownFont, lower, key, value))
                continue;
            else if (lower.startsWith(QLatin1String("frame.")))
                continue;
            else if (applyFill(page->fill, lower, key, value))
                continue;
            else if (lower == QLatin1String("backpicture.propdata"))
                page->backPicture = decodePicture(value, page->name);
            else if (lower == QLatin1String("backpictureprintable"))
                page->backPicturePrintable = boolean(value);
            else if (lower == QLatin1String("backpicturevisible"))
                page->backPictureVisible = boolean(value);
            else if (isEventAttribute(key))
                m_hasScript = true;
            else if (!isIgnoredAttribute(lower))
                logUnknownAttribute(element.name, key);
        }
        // Pages have no ParentFont: their own font is always used, and bands and objects placed
        // straight on the page inherit it.
        page->font = ownFont;
        // Paper and margin checks apply to report and DMP pages only; data and dialog pages are
        // not checked.
        if (page->className == QLatin1String("TfrxReportPage") ||
            page->className == QLatin1String("TfrxDMPPage")) {
            if (page->paperWidth <= 0 || page->paperHeight <= 0 ||
                page->paperWidth > kMaxPaperMillimetres || page->paperHeight > kMaxPaperMillimetres)
                fail(QStringLiteral("page %1 measures %2 x %3 mm, outside 0 to %4 mm")
                         .arg(page->name)
                         .arg(page->paperWidth)
                         .arg(page->paperHeight)
                         .arg(kMaxPaperMillimetres));
            // Negative margins become 0 with a log line, before the room check below uses them.
            for (double* margin :
                 {&page->leftMargin, &page->rightMargin, &page->topMargin, &page->bottomMargin})
                if (*margin < 0) {
                    m_logOnce(QStringLiteral("Template %1: page %2 has a negative margin, "
                                             "printed as none")
                                  .arg(m_name, page->name));
                    *margin = 0;
                }
            // Example: 210 mm paper with margins of 100 and 110 leaves no width and fails; a sum
            // equal to the paper counts as no room.
            if (page->leftMargin + page->rightMargin >= page->paperWidth ||
                page->topMargin + page->bottomMargin >= page->paperHeight)
                fail(QStringLiteral("the margins of page %1 leave no room to print")
                         .arg(page->name));
        }
        // Returned once its attributes are read, so its children are neither built nor counted
        // toward kMaxObjects.
        if (page->className == QLatin1String("TfrxDialogPage"))
            return page; // a form for the desktop designer: nothing to print
        for (const TemplateElement& child : element.children) {
            BandKind bandKind;
            int level = 0;
            ObjectKind objectKind;
            // Band names are tried before object names; on the data page, anything else is skipped
            // without counting toward kMaxObjects.
            if (bandKindFor(child.name, bandKind, level))
                page->bands.push_back(buildBand(child, bandKind, level, page->font));
            else if (objectKindFor(child.name, objectKind))
                page->objects.push_back(buildObject(child, objectKind, page->font));
            else if (page->isDataPage)
                continue; // database components: the program supplies the data itself
            else
                skipElement(child, page->name);
        }
        return page;
    }

    // Root ---------------------------------------------------------------------------------

    void applyRootAttributes(const TemplateElement& root)
    {
        PrintOptions& options = m_result.printOptions;
        // Unknown root attributes are neither logged nor rejected here; copies are held between 1
        // and 999 whatever the file says.
        for (const auto& [key, value] : root.attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("printoptions.printer"))
                options.printer = value;
            else if (lower == QLatin1String("printoptions.copies"))
                options.copies = std::clamp(integer(value, key), 1, 999);
            else if (lower == QLatin1String("printoptions.showdialog"))
                options.showDialog = boolean(value);
            else if (lower == QLatin1String("printoptions.collate"))
                options.collate = boolean(value);
            else if (lower == QLatin1String("printoptions.pagenumbers"))
                options.pageNumbers = value;
            else if (lower == QLatin1String("scripttext.text")) {
                // Script text counts only if something is left after removing every "begin",
                // "end.", "{" and "}", the words in any letter case: "begin\r\nend." leaves only
                // spaces and sets no flag. The words are removed wherever they appear, also inside
                // longer words.
                QString script = value;
                script.remove(QLatin1String("begin"), Qt::CaseInsensitive);
                script.remove(QLatin1String("end."), Qt::CaseInsensitive);
                script.remove(QLatin1String("{"));
                script.remove(QLatin1String("}"));
                if (!script.trimmed().isEmpty())
                    m_hasScript = true;
            } else if (lower == QLatin1String("reportoptions.password")) {
                // Any non-empty password fails the load before the pages are read.
                if (!value.isEmpty())
                    fail(QStringLiteral("it is protected by a password"));
            } else if (lower == QLatin1String("propdata"))
                decodeRootPropData(value);
            else if (isEventAttribute(key))
                m_hasScript = true;
        }
    }

    void addDatasetItem(const std::vector<std::pair<QString, QString>>& attributes)
    {
        ReportDatasetDecl decl;
        for (const auto& [key, value] : attributes) {
            if (key.compare(QLatin1String("DataSet"), Qt::CaseInsensitive) == 0)
                decl.dataSet = value;
            else if (key.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0)
                decl.dataSetName = value;
        }
        // DataSetName falls back to DataSet; an item with neither is dropped.
        if (decl.dataSetName.isEmpty())
            decl.dataSetName = decl.dataSet;
        if (!decl.dataSetName.isEmpty())
            m_result.datasets.push_back(decl);
    }

    void addVariableItem(const std::vector<std::pair<QString, QString>>& attributes)
    {
        ReportVariable variable;
        for (const auto& [key, value] : attributes) {
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                variable.name = value;
            else if (key.compare(QLatin1String("Value"), Qt::CaseInsensitive) == 0)
                variable.value = value;
        }
        // A name with a leading space is a category heading, not a variable.
        if (variable.name.startsWith(u' ')) {
            // Trimmed, so a heading " Totals" becomes the category "Totals" for every variable
            // that follows until the next heading.
            m_category = variable.name.trimmed();
            return;
        }
        // Items without a name are dropped; build clears the category at the start of each
        // Variables element.
        if (variable.name.isEmpty())
            return;
        variable.category = m_category;
        m_result.variables.push_back(variable);
    }

    // The older designers keep the dataset and variable lists in a Delphi binary stream.
    void decodeRootPropData(const QString& hex)
    {
        // Items from the binary stream are turned into attribute pairs and passed to the same
        // functions as the XML lists, so both obey the same rules. Items that were decoded are
        // added even when the stream is damaged.
        const BinaryLists lists = decodeBinaryLists(hex);
        for (const QString& item : lists.datasets)
            addDatasetItem(parseAttributeList(item));
        for (const QString& item : lists.variables)
            addVariableItem(parseAttributeList(item));
        if (lists.damaged)
            m_logOnce(QStringLiteral("Template %1: the binary dataset list is damaged; "
                                     "what could be read is used")
                          .arg(m_name));
    }

    // References to loadTemplate's arguments; see the constructor.
    const QString& m_name;
    const LoaderLog& m_logOnce;
    LoadedTemplate m_result;
    // When true, colour values are ARGB as they stand instead of the desktop encoding.
    bool m_fmxColours = false;
    // Set by any script event hook or non-empty script text; reported once at the end of build and
    // never fails the load.
    bool m_hasScript = false;
    // Counts built objects and skipped elements, not bands or pages, against kMaxObjects.
    int m_objectCount = 0;
    // Undoes a font's PixelsPerInch; reset to 1 at the start of each page, band and object.
    double m_fontScale = 1;
    QString m_category;
};

// Counts every element below the given one at any depth, the element itself excluded: a root with
// two pages of three bands each gives 8.
int countDescendants(const TemplateElement& element)
{
    int count = 0;
    for (const TemplateElement& child : element.children)
        count += 1 + countDescendants(child);
    return count;
}

LoadedTemplate Loader::build(const TemplateElement& root)
{
    // Refused before anything is built, so a hostile file costs no more than its parsing.
    if (countDescendants(root) > kMaxObjects + 1000)
        fail(QStringLiteral("it has more than %1 objects").arg(kMaxObjects));
    // Read before anything else, since colour() decodes every later colour differently in FMX
    // mode.
    if (const QString* fmx = root.attribute(QStringLiteral("ReportOptions.IsFMXReport")))
        m_fmxColours = boolean(*fmx);
    // A password is caught here, before any page is built.
    applyRootAttributes(root);
    for (const TemplateElement& child : root.children) {
        if (child.name == QLatin1String("Datasets")) {
            for (const TemplateElement& item : child.children)
                addDatasetItem(item.attributes);
        } else if (child.name == QLatin1String("Variables")) {
            m_category.clear();
            for (const TemplateElement& item : child.children)
                addVariableItem(item.attributes);
        } else if (child.name == QLatin1String("Styles")) {
            continue; // already copied into each object's own attributes
        } else if (child.name == QLatin1String("TfrxDataPage") ||
                   child.name == QLatin1String("TfrxReportPage") ||
                   child.name == QLatin1String("TfrxDialogPage") ||
                   child.name == QLatin1String("TfrxDMPPage")) {
            // Pages are kept in file order for now.
            m_result.pages.push_back(buildPage(child));
        } else {
            // Any other root child counts toward kMaxObjects and is logged.
            skipElement(child, root.name);
        }
    }
    // Report pages are counted from 1 after the data page; keep that true for a template
    // written without one.
    auto& pages = m_result.pages;
    const auto data =
        std::find_if(pages.begin(), pages.end(), [](const auto& page) { return page->isDataPage; });
    // Only the first data page moves: std::rotate brings it to the front and keeps the others'
    // order, so [Report1, Report2, Data] becomes [Data, Report1, Report2].
    if (data != pages.end() && data != pages.begin())
        std::rotate(pages.begin(), data, data + 1);
    // A template without a data page gets an empty one named "Data", so index 0 holds a data page
    // in every result.
    if (pages.empty() || !pages.front()->isDataPage) {
        auto dataPage = std::make_unique<ReportPage>();
        dataPage->name = QStringLiteral("Data");
        dataPage->className = QStringLiteral("TfrxDataPage");
        dataPage->isDataPage = true;
        // Inserted with the default paper and margins; it is never checked, since it is not a
        // report page.
        pages.insert(pages.begin(), std::move(dataPage));
    }
    if (m_hasScript)
        m_logOnce(
            QStringLiteral("Template %1: it contains script code, which is not run").arg(m_name));
    // The result is moved out; the Loader is not used again after build.
    return std::move(m_result);
}

} // namespace

// The parents list handed to readTemplateTree is copied onto the result after the build; a
// ReportError from building propagates to the caller.
LoadedTemplate loadTemplate(const QByteArray& bytes, const QString& templateName,
                            const TemplateFolder& folder, const LoaderLog& logOnce)
{
    QStringList parents;
    const TemplateElement root = readTemplateTree(bytes, templateName, folder, &parents);
    LoadedTemplate loaded = Loader(templateName, logOnce).build(root);
    loaded.parents = parents;
    return loaded;
}
