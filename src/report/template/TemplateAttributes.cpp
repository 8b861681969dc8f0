/*
 * Turns a template's attribute name/value text pairs into fields of report pages, bands, objects,
 * fonts, frames, fills and display formats. Most attributes go through static hash tables keyed by
 * lower-case name, whose entries are small lambdas that convert the text through TemplateValues
 * and store it through a member pointer. readObjectAttribute tries the table shared by every
 * object first, then the one chosen by the object's kind, while bands and pages each use one
 * table. Font, frame, fill and display-format names form dotted groups and are matched by hand.
 * Every reader returns false for a name it does not take, so the caller can try another reader or
 * report it.
 */
#include "report/template/TemplateAttributes.h"

#include "report/template/TemplateLoading.h"
#include "report/template/TemplateValues.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Names of enumerations in their order values, as the designer writes them.
constexpr std::array<const char*, 8> kLineStyles = {
    "fsSolid", "fsDash", "fsDot", "fsDashDot", "fsDashDotDot", "fsDouble", "fsAltDot", "fsSquare"};
constexpr std::array<const char*, 8> kBrushes = {"bsSolid",    "bsClear",     "bsHorizontal",
                                                 "bsVertical", "bsFDiagonal", "bsBDiagonal",
                                                 "bsCross",    "bsDiagCross"};
constexpr std::array<const char*, 6> kGradients = {"gsHorizontal", "gsVertical",   "gsElliptic",
                                                   "gsRectangle",  "gsVertCenter", "gsHorizCenter"};
constexpr std::array<const char*, 3> kFillKinds = {"ftBrush", "ftGradient", "ftGlass"};
constexpr std::array<const char*, 4> kFormatKinds = {"fkText", "fkNumeric", "fkDateTime",
                                                     "fkBoolean"};
constexpr std::array<const char*, 4> kHAligns = {"haLeft", "haRight", "haCenter", "haBlock"};
constexpr std::array<const char*, 3> kVAligns = {"vaTop", "vaBottom", "vaCenter"};
constexpr std::array<const char*, 3> kStretchModes = {"smDontStretch", "smActualHeight",
                                                      "smMaxHeight"};
// The object table's fallback for ShiftMode is Always, not this array's first entry DontShift.
constexpr std::array<const char*, 3> kShiftModes = {"smDontShift", "smAlways", "smWhenOverlapped"};
constexpr std::array<const char*, 7> kAligns = {"baNone",  "baLeft",   "baRight", "baCenter",
                                                "baWidth", "baBottom", "baClient"};
constexpr std::array<const char*, 7> kShapes = {"skRectangle", "skRoundRectangle", "skEllipse",
                                                "skTriangle",  "skDiamond",        "skDiagonal1",
                                                "skDiagonal2"};
// The page table's orientation reader treats the value 1 (poLandscape) as landscape and everything
// else as portrait.
constexpr std::array<const char*, 2> kOrientations = {"poPortrait", "poLandscape"};

// How one attribute's text becomes part of the model.
template <typename Target>
using Reader = void (*)(const TemplateValues& values, Target& target, const QString& key,
                        const QString& value);
// Lookups are exact, so every key below must be written in lower case and callers must pass the
// already lower-cased name.
template <typename Target>
using Table = QHash<QString, Reader<Target>>; // by lower-case attribute name

// Readers of one kind of value into one member.
template <typename Target, auto Member>
constexpr Reader<Target> asText = [](const TemplateValues&, Target& target, const QString&,
                                     const QString& value) { target.*Member = value; };
// Each of these instantiations is a captureless lambda converted to a plain function pointer, so a
// table entry costs one pointer and can be built at compile time.
template <typename Target, auto Member>
constexpr Reader<Target> asBoolean =
    [](const TemplateValues&, Target& target, const QString&, const QString& value) {
        target.*Member = TemplateValues::boolean(value);
    };
// The key as written is passed along so TemplateValues can name the attribute in its messages.
template <typename Target, auto Member>
constexpr Reader<Target> asNumber =
    [](const TemplateValues& values, Target& target, const QString& key, const QString& value) {
        target.*Member = values.number(value, key);
    };
template <typename Target, auto Member>
constexpr Reader<Target> asInteger =
    [](const TemplateValues& values, Target& target, const QString& key, const QString& value) {
        target.*Member = values.integer(value, key);
    };
template <typename Target, auto Member>
constexpr Reader<Target> asGeometry =
    [](const TemplateValues& values, Target& target, const QString& key, const QString& value) {
        target.*Member = values.geometry(value, key);
    };
template <typename Target, auto Member>
constexpr Reader<Target> asColour =
    [](const TemplateValues& values, Target& target, const QString& key, const QString& value) {
        target.*Member = values.colour(value, key);
    };
// Names is a reference template parameter, so the array it binds to must have static storage, as
// the constexpr arrays above do; Fallback is handed to values.enumeration together with the names.
template <typename Target, auto Member, const auto& Names, auto Fallback>
constexpr Reader<Target> asEnum =
    [](const TemplateValues& values, Target& target, const QString& key, const QString& value) {
        target.*Member = values.enumeration(value, Names, Fallback, key);
    };
// DataSet names the designer's component; DataSetName, when also given, wins.
template <typename Target>
constexpr Reader<Target> asDataSet =
    [](const TemplateValues&, Target& target, const QString&, const QString& value) {
        // DataSetName is stored unconditionally by asText, so it wins in either order:
        // DataSet=Comp then DataSetName=Data gives Data, and DataSetName=Data then DataSet=Comp
        // also keeps Data because the name is no longer empty.
        if (target.dataSetName.isEmpty())
            target.dataSetName = value;
    };

// Leaves the target untouched and returns false when the name is not in the table, which lets
// readObjectAttribute fall through to the kind-specific tables.
template <typename Target>
bool readFrom(const Table<Target>& table, const TemplateValues& values, Target& target,
              const QString& lower, const QString& key, const QString& value)
{
    const auto reader = table.constFind(lower);
    if (reader == table.constEnd())
        return false;
    (*reader)(values, target, key, value);
    return true;
}

using O = ReportObject;

// Every object.
const Table<O>& objectTable()
{
    // Function-local statics are built once, on the first call, with initialisation that is
    // thread-safe under C++11, and every later call shares the same table.
    static const Table<O> table = {
        {QStringLiteral("name"), asText<O, &O::name>},
        {QStringLiteral("left"), asGeometry<O, &O::left>},
        {QStringLiteral("top"), asGeometry<O, &O::top>},
        {QStringLiteral("width"), asGeometry<O, &O::width>},
        {QStringLiteral("height"), asGeometry<O, &O::height>},
        {QStringLiteral("visible"), asBoolean<O, &O::visible>},
        {QStringLiteral("printable"), asBoolean<O, &O::printable>},
        {QStringLiteral("parentfont"), asBoolean<O, &O::parentFont>},
        {QStringLiteral("align"), asEnum<O, &O::align, kAligns, ObjectAlign::None>},
        {QStringLiteral("shiftmode"), asEnum<O, &O::shiftMode, kShiftModes, ShiftMode::Always>},
        {QStringLiteral("stretchmode"),
         asEnum<O, &O::stretchMode, kStretchModes, StretchMode::DontStretch>},
        {QStringLiteral("datasetname"), asText<O, &O::dataSetName>},
        {QStringLiteral("dataset"), asDataSet<O>},
        {QStringLiteral("datafield"), asText<O, &O::dataField>},
        {QStringLiteral("rotation"),
         [](const TemplateValues& values, O& object, const QString& key, const QString& value) {
             object.rotation = values.number(value, key);
             // The barcode table writes only to object.barcode and so cannot see the object's
             // rotation; copying it here keeps both in step, whatever the object's kind.
             object.barcode.rotation = object.rotation;
         }},
        {QStringLiteral("halign"), asEnum<O, &O::hAlign, kHAligns, HAlign::Left>},
    };
    return table;
}

const Table<O>& memoTable()
{
    // Text, Memo.Text and Lines.Text all write the same member, so whichever appears last in the
    // template wins.
    static const Table<O> table = {
        {QStringLiteral("text"), asText<O, &O::text>},
        {QStringLiteral("memo.text"), asText<O, &O::text>},
        {QStringLiteral("lines.text"), asText<O, &O::text>},
        {QStringLiteral("valign"), asEnum<O, &O::vAlign, kVAligns, VAlign::Top>},
        {QStringLiteral("wordwrap"), asBoolean<O, &O::wordWrap>},
        {QStringLiteral("wordbreak"), asBoolean<O, &O::wordBreak>},
        {QStringLiteral("autowidth"), asBoolean<O, &O::autoWidth>},
        {QStringLiteral("gapx"), asNumber<O, &O::gapX>},
        {QStringLiteral("gapy"), asNumber<O, &O::gapY>},
        {QStringLiteral("linespacing"), asNumber<O, &O::lineSpacing>},
        {QStringLiteral("charspacing"), asNumber<O, &O::charSpacing>},
        {QStringLiteral("paragraphgap"), asNumber<O, &O::paragraphGap>},
        {QStringLiteral("clipped"), asBoolean<O, &O::clipped>},
        {QStringLiteral("allowexpressions"), asBoolean<O, &O::allowExpressions>},
        {QStringLiteral("expressiondelimiters"),
         [](const TemplateValues&, O& object, const QString&, const QString& value) {
             // Only the first comma splits the value, so "<%,%>" gives "<%" and "%>", while
             // "a,b,c" gives "a" and "b,c".
             const qsizetype comma = value.indexOf(u',');
             // A comma that is missing, first or last leaves both delimiters as they were, e.g.
             // ",]" or "[," changes nothing.
             if (comma > 0 && comma < value.size() - 1) {
                 object.expressionOpen = value.left(comma);
                 object.expressionClose = value.mid(comma + 1);
             }
         }},
        {QStringLiteral("allowhtmltags"), asBoolean<O, &O::allowHtmlTags>},
        {QStringLiteral("hidezeros"), asBoolean<O, &O::hideZeros>},
        {QStringLiteral("underlines"), asBoolean<O, &O::underlines>},
    };
    return table;
}

const Table<O>& pictureTable()
{
    static const Table<O> table = {
        {QStringLiteral("picture.propdata"),
         [](const TemplateValues& values, O& object, const QString&, const QString& value) {
             // The object's name is passed rather than the attribute key, so a Picture.PropData
             // that comes before Name in the template sees whatever name the object held at that
             // point.
             object.picture = values.picture(value, object.name);
         }},
        {QStringLiteral("stretched"), asBoolean<O, &O::stretched>},
        {QStringLiteral("keepaspectratio"), asBoolean<O, &O::keepAspectRatio>},
        {QStringLiteral("center"), asBoolean<O, &O::center>},
        {QStringLiteral("filelink"), asText<O, &O::fileLink>},
        {QStringLiteral("transparent"), asBoolean<O, &O::transparent>},
        {QStringLiteral("transparentcolor"), asColour<O, &O::transparentColor>},
    };
    return table;
}

using B = BarcodeProperties;

const Table<B>& barcodeTable()
{
    // Entries here are applied to object.barcode, not the object. Text and HexData both set text,
    // so the later of the two wins.
    static const Table<B> table = {
        {QStringLiteral("bartype"), asText<B, &B::barType>},
        {QStringLiteral("expression"), asText<B, &B::expression>},
        {QStringLiteral("text"), asText<B, &B::text>},
        {QStringLiteral("hexdata"),
         [](const TemplateValues&, B& barcode, const QString&, const QString& value) {
             barcode.text = TemplateValues::utf16Hex(value);
         }},
        {QStringLiteral("zoom"), asNumber<B, &B::zoom>},
        {QStringLiteral("widebarratio"), asNumber<B, &B::wideBarRatio>},
        {QStringLiteral("calcchecksum"), asBoolean<B, &B::calcCheckSum>},
        {QStringLiteral("showtext"), asBoolean<B, &B::showText>},
        {QStringLiteral("autosize"), asBoolean<B, &B::autoSize>},
        {QStringLiteral("quietzone"),
         [](const TemplateValues&, B& barcode, const QString&, const QString& value) {
             // Stored under a fixed name in the same map that BarProperties.* entries fill, so a
             // later BarProperties.QuietZone replaces it and vice versa.
             barcode.barProperties.insert(QStringLiteral("QuietZone"), value);
         }},
    };
    return table;
}

const Table<O>& lineTable()
{
    // Only reached for Line objects; the arrow sizes are plain numbers rather than geometry
    // values.
    static const Table<O> table = {
        {QStringLiteral("diagonal"), asBoolean<O, &O::diagonal>},
        {QStringLiteral("arrowstart"), asBoolean<O, &O::arrowStart>},
        {QStringLiteral("arrowend"), asBoolean<O, &O::arrowEnd>},
        {QStringLiteral("arrowwidth"), asNumber<O, &O::arrowWidth>},
        {QStringLiteral("arrowlength"), asNumber<O, &O::arrowLength>},
        {QStringLiteral("arrowsolid"), asBoolean<O, &O::arrowSolid>},
    };
    return table;
}

const Table<O>& shapeTable()
{
    static const Table<O> table = {
        {QStringLiteral("shape"), asEnum<O, &O::shape, kShapes, ShapeKind::Rectangle>},
        {QStringLiteral("curve"), asNumber<O, &O::curve>},
    };
    return table;
}

const Table<O>& gradientTable()
{
    static const Table<O> table = {
        {QStringLiteral("begincolor"),
         [](const TemplateValues& values, O& object, const QString& key, const QString& value) {
             // Gradient objects keep their colours in the fill, in the same fields that
             // Fill.StartColor, Fill.EndColor and Fill.GradientStyle reach through
             // readFillAttribute.
             object.fill.startColor = values.colour(value, key);
         }},
        {QStringLiteral("endcolor"),
         [](const TemplateValues& values, O& object, const QString& key, const QString& value) {
             object.fill.endColor = values.colour(value, key);
         }},
        {QStringLiteral("style"),
         [](const TemplateValues& values, O& object, const QString& key, const QString& value) {
             object.fill.gradientStyle =
                 values.enumeration(value, kGradients, GradientStyle::Horizontal, key);
         }},
    };
    return table;
}

const Table<O>& checkBoxTable()
{
    static const Table<O> table = {
        {QStringLiteral("checked"), asBoolean<O, &O::checked>},
        {QStringLiteral("expression"),
         [](const TemplateValues&, O& object, const QString&, const QString& value) {
             // A check box keeps its expression in barcode.expression, the member the barcode
             // table's Expression entry also fills.
             object.barcode.expression = value;
         }},
    };
    return table;
}

const Table<O>& subreportTable()
{
    static const Table<O> table = {
        {QStringLiteral("page"), asText<O, &O::subreportPage>},
        {QStringLiteral("printonparent"),
         [](const TemplateValues& values, O& object, const QString&, const QString& value) {
             // Nothing is stored; a true value only produces a note, and false is ignored
             // silently.
             if (TemplateValues::boolean(value))
                 values.note(QStringLiteral("subreport %1 prints in its own place, not as "
                                            "bands of its parent")
                                 .arg(object.name));
         }},
    };
    return table;
}

using Band = ReportBand;

const Table<Band>& bandTable()
{
    // Left and top are plain numbers here, while width, height and the column sizes go through
    // geometry.
    static const Table<Band> table = {
        {QStringLiteral("name"), asText<Band, &Band::name>},
        {QStringLiteral("left"), asNumber<Band, &Band::left>},
        {QStringLiteral("top"), asNumber<Band, &Band::top>},
        {QStringLiteral("width"), asGeometry<Band, &Band::width>},
        {QStringLiteral("height"), asGeometry<Band, &Band::height>},
        {QStringLiteral("visible"), asBoolean<Band, &Band::visible>},
        {QStringLiteral("stretched"), asBoolean<Band, &Band::stretched>},
        {QStringLiteral("allowsplit"), asBoolean<Band, &Band::allowSplit>},
        {QStringLiteral("startnewpage"), asBoolean<Band, &Band::startNewPage>},
        {QStringLiteral("keepchild"), asBoolean<Band, &Band::keepChild>},
        {QStringLiteral("child"), asText<Band, &Band::child>},
        {QStringLiteral("printchildifinvisible"), asBoolean<Band, &Band::printChildIfInvisible>},
        {QStringLiteral("printonfirstpage"), asBoolean<Band, &Band::printOnFirstPage>},
        {QStringLiteral("printonlastpage"), asBoolean<Band, &Band::printOnLastPage>},
        {QStringLiteral("reprintonnewpage"), asBoolean<Band, &Band::reprintOnNewPage>},
        {QStringLiteral("printontop"), asBoolean<Band, &Band::printOnTop>},
        {QStringLiteral("printifdetailempty"), asBoolean<Band, &Band::printIfDetailEmpty>},
        {QStringLiteral("datasetname"), asText<Band, &Band::dataSetName>},
        {QStringLiteral("dataset"), asDataSet<Band>},
        {QStringLiteral("rowcount"), asInteger<Band, &Band::rowCount>},
        {QStringLiteral("filter"), asText<Band, &Band::filter>},
        {QStringLiteral("condition"), asText<Band, &Band::condition>},
        {QStringLiteral("parentfont"), asBoolean<Band, &Band::parentFont>},
        {QStringLiteral("columns"),
         [](const TemplateValues& values, Band& band, const QString& key, const QString& value) {
             // Out-of-range counts are pinned rather than rejected, e.g. -3 becomes 0 and anything
             // above kMaxColumns becomes kMaxColumns.
             band.columns = std::clamp(values.integer(value, key), 0, kMaxColumns);
         }},
        {QStringLiteral("columnwidth"), asGeometry<Band, &Band::columnWidth>},
        {QStringLiteral("columngap"), asGeometry<Band, &Band::columnGap>},
        {QStringLiteral("vertical"),
         [](const TemplateValues& values, Band& band, const QString&, const QString& value) {
             // Like PrintOnParent, this only produces a note when true; the band's layout is not
             // changed.
             if (TemplateValues::boolean(value))
                 values.note(QStringLiteral("vertical band %1 is laid out as a horizontal one")
                                 .arg(band.name));
         }},
    };
    return table;
}

using P = ReportPage;

const Table<P>& pageTable()
{
    // Every page size and margin is read as a plain number, none as geometry.
    static const Table<P> table = {
        {QStringLiteral("name"), asText<P, &P::name>},
        {QStringLiteral("left"), asNumber<P, &P::left>},
        {QStringLiteral("top"), asNumber<P, &P::top>},
        {QStringLiteral("width"), asNumber<P, &P::width>},
        {QStringLiteral("height"), asNumber<P, &P::height>},
        {QStringLiteral("visible"), asBoolean<P, &P::visible>},
        {QStringLiteral("paperwidth"), asNumber<P, &P::paperWidth>},
        {QStringLiteral("paperheight"), asNumber<P, &P::paperHeight>},
        {QStringLiteral("papersize"), asInteger<P, &P::paperSize>},
        {QStringLiteral("orientation"),
         [](const TemplateValues& values, P& page, const QString& key, const QString& value) {
             // With fallback 0, any name that does not resolve to index 1 leaves the page in
             // portrait.
             page.landscape = values.enumeration(value, kOrientations, 0, key) == 1;
         }},
        {QStringLiteral("leftmargin"), asNumber<P, &P::leftMargin>},
        {QStringLiteral("rightmargin"), asNumber<P, &P::rightMargin>},
        {QStringLiteral("topmargin"), asNumber<P, &P::topMargin>},
        {QStringLiteral("bottommargin"), asNumber<P, &P::bottomMargin>},
        {QStringLiteral("columns"),
         [](const TemplateValues& values, P& page, const QString& key, const QString& value) {
             page.columns = std::clamp(values.integer(value, key), 0, kMaxColumns);
         }},
        {QStringLiteral("columnwidth"), asNumber<P, &P::columnWidth>},
        {QStringLiteral("columnpositions.text"),
         [](const TemplateValues& values, P& page, const QString& key, const QString& value) {
             // Built once and shared; runs of CR and LF count as a single break and SkipEmptyParts
             // drops blank lines, so "10\r\n\r\n20" yields the two positions 10 and 20.
             static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
             // Clearing first makes a repeated attribute replace the earlier list instead of
             // appending to it.
             page.columnPositions.clear();
             for (const QString& line : value.split(lineBreaks, Qt::SkipEmptyParts)) {
                 // Lines beyond kMaxColumns are ignored, so at most kMaxColumns positions are ever
                 // stored.
                 if (page.columnPositions.size() >= kMaxColumns)
                     break;
                 page.columnPositions.push_back(values.number(line, key));
             }
         }},
        {QStringLiteral("endlessheight"), asBoolean<P, &P::endlessHeight>},
        {QStringLiteral("endlesswidth"), asBoolean<P, &P::endlessWidth>},
        {QStringLiteral("titlebeforeheader"), asBoolean<P, &P::titleBeforeHeader>},
        {QStringLiteral("printifempty"), asBoolean<P, &P::printIfEmpty>},
        {QStringLiteral("datasetname"), asText<P, &P::dataSetName>},
        {QStringLiteral("dataset"), asDataSet<P>},
        {QStringLiteral("backpicture.propdata"),
         [](const TemplateValues& values, P& page, const QString&, const QString& value) {
             // As with object pictures, the page's name at this point in the attribute order is
             // what gets passed.
             page.backPicture = values.picture(value, page.name);
         }},
        {QStringLiteral("backpictureprintable"), asBoolean<P, &P::backPicturePrintable>},
        {QStringLiteral("backpicturevisible"), asBoolean<P, &P::backPictureVisible>},
    };
    return table;
}

} // namespace

// Matches exact names only. scale is shared by reference across calls for one font, so
// Font.PixelsPerInch affects only the heights read after it: PixelsPerInch=120 sets scale to 0.8,
// and a later Height of -15 then gives 12 px.
bool readFontAttribute(const TemplateValues& values, ReportFont& font, double& scale,
                       const QString& lower, const QString& key, const QString& value)
{
    if (lower == QLatin1String("font.name"))
        font.name = value;
    else if (lower == QLatin1String("font.height")) {
        const double height = values.number(value, key);
        // The limit is checked against the absolute value before scaling, and the height is still
        // stored below once fail returns.
        if (std::abs(height) > kMaxFontPixels)
            values.fail(QStringLiteral("font height %1 is larger than %2 px")
                            .arg(value)
                            .arg(kMaxFontPixels));
        // Zero keeps the previous height; a negative height loses its sign and is then scaled.
        if (height != 0)
            font.height = std::abs(height) * scale;
    } else if (lower == QLatin1String("font.size")) {
        const double points = values.number(value, key);
        // Points are turned into pixels at 96 dpi (12 pt gives 16 px) and are never multiplied by
        // scale.
        if (std::abs(points) * 96 / 72 > kMaxFontPixels)
            values.fail(
                QStringLiteral("font size %1 is larger than %2 px").arg(value).arg(kMaxFontPixels));
        if (points != 0)
            font.height = std::abs(points) * 96.0 / 72.0;
    } else if (lower == QLatin1String("font.style"))
        font.style = values.integer(value, key);
    else if (lower == QLatin1String("font.color")) {
        font.color = values.colour(value, key);
        // An unreadable colour falls back to black rather than staying invalid.
        if (!font.color.isValid())
            font.color = QColor(Qt::black);
    } else if (lower == QLatin1String("font.charset"))
        font.charset = values.integer(value, key);
    else if (lower == QLatin1String("font.pixelsperinch")) {
        // Heights are relative to this resolution; rescale to 96.
        const double ppi = values.number(value, key);
        if (ppi > 0)
            scale = 96.0 / ppi;
    } else
        return lower.startsWith(QLatin1String("font."));
    return true;
}

// Two passes over all the attributes make the frame-wide values a base that per-side ones override
// whatever the order: Frame.LeftLine.Width=2 given before Frame.Width=1 still leaves the left line
// at 2.
void readFrame(const TemplateValues& values, ReportFrame& frame,
               const std::vector<std::pair<QString, QString>>& attributes)
{
    // Frame-wide fields that are not given keep FrameLine's defaults, and those defaults replace
    // whatever the sides held before.
    FrameLine wide;
    for (const auto& [key, value] : attributes) {
        const QString lower = key.toLower();
        if (lower == QLatin1String("frame.typ"))
            frame.sides = values.integer(value, key);
        else if (lower == QLatin1String("frame.color"))
            wide.color = values.colour(value, key);
        else if (lower == QLatin1String("frame.style"))
            wide.style = values.enumeration(value, kLineStyles, LineStyle::Solid, key);
        else if (lower == QLatin1String("frame.width"))
            wide.width = values.number(value, key);
        else if (lower == QLatin1String("frame.dropshadow"))
            frame.dropShadow = TemplateValues::boolean(value);
        else if (lower == QLatin1String("frame.shadowwidth"))
            frame.shadowWidth = values.number(value, key);
        else if (lower == QLatin1String("frame.shadowcolor"))
            frame.shadowColor = values.colour(value, key);
    }
    // All four sides are overwritten here, even when no Frame.* attribute was present.
    frame.left = frame.top = frame.right = frame.bottom = wide;
    for (const auto& [key, value] : attributes) {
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
        // Takes the third dot-separated part onward: "frame.leftline.color" gives "color", while a
        // deeper name such as "frame.leftline.a.b" gives "a.b", which matches nothing and is
        // ignored.
        const QString field = lower.section(u'.', 2);
        if (field == QLatin1String("color"))
            side->color = values.colour(value, key);
        else if (field == QLatin1String("style"))
            side->style = values.enumeration(value, kLineStyles, LineStyle::Solid, key);
        else if (field == QLatin1String("width"))
            side->width = values.number(value, key);
    }
}

bool readFillAttribute(const TemplateValues& values, ReportFill& fill, const QString& lower,
                       const QString& key, const QString& value)
{
    // The bare Color and BrushStyle names reach the same fields as Fill.BackColor and Fill.Style,
    // so the later attribute wins.
    if (lower == QLatin1String("color") || lower == QLatin1String("fill.backcolor") ||
        lower == QLatin1String("fill.color")) // the last for glass fills
        fill.backColor = values.colour(value, key);
    else if (lower == QLatin1String("brushstyle") || lower == QLatin1String("fill.style"))
        fill.style = values.enumeration(value, kBrushes, BrushKind::Solid, key);
    else if (lower == QLatin1String("fill.forecolor"))
        fill.foreColor = values.colour(value, key);
    else if (lower == QLatin1String("filltype"))
        fill.kind = values.enumeration(value, kFillKinds, FillKind::Brush, key);
    else if (lower == QLatin1String("fill.startcolor"))
        fill.startColor = values.colour(value, key);
    else if (lower == QLatin1String("fill.endcolor"))
        fill.endColor = values.colour(value, key);
    else if (lower == QLatin1String("fill.gradientstyle"))
        fill.gradientStyle = values.enumeration(value, kGradients, GradientStyle::Horizontal, key);
    else
        return lower.startsWith(QLatin1String("fill."));
    return true;
}

bool readDisplayFormatAttribute(const TemplateValues& values, DisplayFormat& format,
                                const QString& lower, const QString& key, const QString& value)
{
    // 14 is the length of "displayformat.", so "displayformat.kind" becomes "kind"; bare names
    // pass through unchanged for items of a memo's Formats.
    const QString name = lower.startsWith(QLatin1String("displayformat.")) ? lower.mid(14) : lower;
    if (name == QLatin1String("kind"))
        format.kind = values.enumeration(value, kFormatKinds, FormatKind::Text, key);
    else if (name == QLatin1String("formatstr"))
        format.formatStr = value;
    else if (name == QLatin1String("decimalseparator"))
        format.decimalSeparator = value;
    else if (name == QLatin1String("thousandseparator"))
        format.thousandSeparator = value;
    else
        return false;
    return true;
}

bool readObjectAttribute(const TemplateValues& values, ReportObject& object, const QString& lower,
                         const QString& key, const QString& value)
{
    // Names in the shared object table are always tried first, so a kind-specific table never sees
    // them.
    if (readFrom(objectTable(), values, object, lower, key, value))
        return true;
    switch (object.kind) {
    case ObjectKind::Memo:
        // A memo also takes the bare display-format names, so an attribute named Kind on a memo
        // sets its display format.
        return readFrom(memoTable(), values, object, lower, key, value) ||
               readDisplayFormatAttribute(values, object.displayFormat, lower, key, value);
    case ObjectKind::Picture:
        return readFrom(pictureTable(), values, object, lower, key, value);
    case ObjectKind::Barcode:
    case ObjectKind::Barcode2D:
        if (lower.startsWith(QLatin1String("barproperties."))) {
            // The original key is sliced, not the lower-cased one, so the property keeps its
            // written case: "BarProperties.Module" is stored as "Module". 14 is the length of
            // "barproperties.".
            object.barcode.barProperties.insert(key.mid(14), value);
            return true;
        }
        // Barcode tables write to the nested barcode properties rather than to the object itself.
        return readFrom(barcodeTable(), values, object.barcode, lower, key, value);
    case ObjectKind::Line:
        return readFrom(lineTable(), values, object, lower, key, value);
    case ObjectKind::Shape:
        return readFrom(shapeTable(), values, object, lower, key, value);
    case ObjectKind::Gradient:
        return readFrom(gradientTable(), values, object, lower, key, value);
    case ObjectKind::CheckBox:
        return readFrom(checkBoxTable(), values, object, lower, key, value);
    case ObjectKind::Subreport:
        return readFrom(subreportTable(), values, object, lower, key, value);
    // Other objects accept only the shared attributes from the object table.
    case ObjectKind::Other:
        break;
    }
    return false;
}

bool readBandAttribute(const TemplateValues& values, ReportBand& band, const QString& lower,
                       const QString& key, const QString& value)
{
    return readFrom(bandTable(), values, band, lower, key, value);
}

bool readPageAttribute(const TemplateValues& values, ReportPage& page, const QString& lower,
                       const QString& key, const QString& value)
{
    return readFrom(pageTable(), values, page, lower, key, value);
}
