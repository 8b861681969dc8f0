/*
 * Turns a template's bytes into a LoadedTemplate in two steps: readTemplateTree yields one element
 * tree with any parent templates already merged in, and a Loader walks that tree once.
 * Loader::build first rejects oversized trees. It then reads the root's attributes (print options,
 * script detection, password refusal, binary dataset and variable lists) and builds each page,
 * whose bands and objects are built in turn, each inheriting its font from the level above when it
 * asks to. One TemplateValues instance converts values and reports problems for every level, while
 * m_objectCount and m_fontScale are state shared across the whole walk. At the end the data page
 * is placed first and a single script note is logged.
 */
#include "report/template/TemplateLoader.h"

#include "report/ReportError.h"
#include "report/template/TemplateAttributes.h"
#include "report/template/TemplateBinary.h"
#include "report/template/TemplateInheritance.h"
#include "report/template/TemplateText.h"
#include "report/template/TemplateValues.h"
#include "report/template/TemplateXml.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Attributes a print server has no use for: designer, preview, export and scripting details.
bool isIgnoredAttribute(const QString& lower)
{
    // Whole attribute names whose values are dropped without any note; the caller passes the key
    // already lower-cased.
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
    // Matched against the start of the lower-cased key. readOtherAttribute tests isEventAttribute
    // first, so the "on" prefix only quiets keys that fail that test, such as a hook name written
    // all in lower case.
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
    // "OnBeforePrint" passes: longer than 2, starts with "On", and 'B' is upper case. "Online"
    // fails on the lower-case 'l', and "On" alone fails on length.
    return key.size() > 2 && key.startsWith(QLatin1String("On")) && key.at(2).isUpper();
}

// Used once per template: build moves m_result out, so a second call would start from an emptied
// result. m_name and m_logOnce are references, so the Loader must not outlive the arguments it was
// built from.
class Loader
{
public:
    // m_values gets the same name and log, so the problems it reports name this template too.
    Loader(const QString& templateName, const LoaderLog& logOnce)
        : m_name(templateName), m_logOnce(logOnce), m_values(templateName, logOnce)
    {}

    LoadedTemplate build(const TemplateElement& root);

private:
    // Never returns, so callers rely on nothing after a failed check being built.
    [[noreturn]] void fail(const QString& cause) const { m_values.fail(cause); }

    void logUnknownAttribute(const QString& className, const QString& key)
    {
        // Goes through m_values rather than m_logOnce, so unknown attributes are reported the same
        // way as value problems.
        m_values.note(QStringLiteral("attribute %1 of %2 is not supported and is skipped")
                          .arg(key, className));
    }

    // What every element's attributes may also hold: script hooks, and what is ignored.
    void readOtherAttribute(const QString& className, const QString& lower, const QString& key)
    {
        // Script hooks only mark the template as scripted and are summarised once in build.
        // Ignored names vanish silently, and anything else is reported as unsupported.
        if (isEventAttribute(key))
            m_hasScript = true;
        else if (!isIgnoredAttribute(lower))
            logUnknownAttribute(className, key);
    }

    // Objects ------------------------------------------------------------------------------

    static bool objectKindFor(const QString& className, ObjectKind& kind)
    {
        // Class names must match exactly, including case; several designer classes share one kind,
        // such as the three memo classes.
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
        // On an unknown class `kind` is left untouched and the caller skips the element.
        if (it == kinds.constEnd())
            return false;
        kind = it.value();
        return true;
    }

    std::unique_ptr<ReportObject> buildObject(const TemplateElement& element, ObjectKind kind,
                                              const ReportFont& parentFont)
    {
        // Counted before anything is built; skipElement shares this counter, so unsupported
        // objects count toward kMaxObjects too.
        if (++m_objectCount > kMaxObjects)
            fail(QStringLiteral("it has more than %1 objects").arg(kMaxObjects));
        auto object = std::make_unique<ReportObject>();
        object->kind = kind;
        object->className = element.name;
        ReportFont ownFont;
        // Reset for each element so that a scale read on one object never carries over to the
        // next.
        m_fontScale = 1;
        // Barcode defaults are set before the attributes are read, so any value the template gives
        // overrides them.
        if (kind == ObjectKind::Barcode || kind == ObjectKind::Barcode2D) {
            ownFont.height = 12;
            object->barcode.barType = kind == ObjectKind::Barcode ? QStringLiteral("bcCode39")
                                                                  : QStringLiteral("bcCodePDF417");
            object->stretchMode = kind == ObjectKind::Barcode2D ? StretchMode::ActualHeight
                                                                : StretchMode::DontStretch;
        }
        // These start colours survive the loop below, which never hands a gradient's attributes to
        // readFillAttribute.
        if (kind == ObjectKind::Gradient) {
            object->fill.kind = FillKind::Gradient;
            object->fill.startColor = QColor(Qt::white);
            object->fill.endColor = QColor(Qt::gray);
        }
        // The frame is read from the whole attribute list at once; the loop therefore only has to
        // skip the frame.* keys.
        readFrame(m_values, object->frame, element.attributes);
        std::vector<std::pair<QString, QString>> highlightAttributes;
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            // The first reader that accepts a key wins, tried in the order object, font, frame,
            // fill; only keys none of them take fall through.
            if (readObjectAttribute(m_values, *object, lower, key, value) ||
                readFontAttribute(m_values, ownFont, m_fontScale, lower, key, value) ||
                lower.startsWith(QLatin1String("frame.")) ||
                (kind != ObjectKind::Gradient &&
                 readFillAttribute(m_values, object->fill, lower, key, value)))
                continue;
            // The 10-character prefix is cut off, so "Highlight.Condition" is kept as "Condition",
            // the name addHighlight looks for. "Highlights.x" does not match here and ends in
            // readOtherAttribute.
            if (lower.startsWith(QLatin1String("highlight.")))
                highlightAttributes.emplace_back(key.mid(10), value);
            else
                readOtherAttribute(element.name, lower, key);
        }
        // Chosen only after the loop, because the attribute that sets parentFont may come anywhere
        // in the list.
        object->font = object->parentFont ? parentFont : ownFont;
        // Must come after the font is chosen, because a highlight's font starts as a copy of
        // object.font.
        addHighlight(*object, highlightAttributes);
        for (const TemplateElement& child : element.children) {
            if (child.name == QLatin1String("Highlights")) {
                for (const TemplateElement& item : child.children)
                    addHighlight(*object, item.attributes);
            } else if (child.name == QLatin1String("Formats") && kind == ObjectKind::Memo) {
                for (const TemplateElement& item : child.children) {
                    DisplayFormat format;
                    for (const auto& [key, value] : item.attributes)
                        readDisplayFormatAttribute(m_values, format, key.toLower(), key, value);
                    // An item is kept even when none of its attributes was recognised, so formats
                    // stay in the template's order.
                    object->formats.push_back(format);
                }
            } else {
                m_logOnce(QStringLiteral("Template %1: element %2 inside %3 is not "
                                         "supported and is skipped")
                              .arg(m_name, child.name, element.name));
            }
        }
        // HTML tags are noted but not refused.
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
        // Nothing is added for an object without inline highlight attributes.
        if (attributes.empty())
            return;
        ReportHighlight highlight;
        highlight.font = object.font;
        highlight.font.color = QColor(Qt::red);
        // Same attribute names as an object's frame, so the same reader serves both.
        readFrame(m_values, highlight.frame, attributes);
        // Unlike object attributes, unrecognised highlight keys are dropped without a note. The
        // font reader uses m_fontScale as the owning object's attributes left it.
        for (const auto& [key, value] : attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("condition"))
                highlight.condition = value;
            else if (lower == QLatin1String("applyfont"))
                highlight.applyFont = TemplateValues::boolean(value);
            else if (lower == QLatin1String("applyfill"))
                highlight.applyFill = TemplateValues::boolean(value);
            else if (lower == QLatin1String("applyframe"))
                highlight.applyFrame = TemplateValues::boolean(value);
            else if (lower == QLatin1String("visible"))
                highlight.visible = TemplateValues::boolean(value);
            else if (readFontAttribute(m_values, highlight.font, m_fontScale, lower, key, value) ||
                     lower.startsWith(QLatin1String("frame.")) ||
                     readFillAttribute(m_values, highlight.fill, lower, key, value))
                continue;
        }
        // A blank condition, such as "  ", drops the whole highlight.
        if (!highlight.condition.trimmed().isEmpty())
            object.highlights.push_back(highlight);
    }

    // Bands and pages ----------------------------------------------------------------------

    static bool bandKindFor(const QString& className, BandKind& kind, int& level)
    {
        // The number is the data band's nesting level, master 1 down to 6; every other band kind
        // gets 0.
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

    // A band's font comes from the page when parentFont is set, and its objects then take
    // band->font as their parent font, so fonts chain page to band to object.
    std::unique_ptr<ReportBand> buildBand(const TemplateElement& element, BandKind kind, int level,
                                          const ReportFont& pageFont)
    {
        auto band = std::make_unique<ReportBand>();
        band->kind = kind;
        band->dataLevel = level;
        band->className = element.name;
        ReportFont ownFont;
        m_fontScale = 1;
        readFrame(m_values, band->frame, element.attributes);
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            if (!readBandAttribute(m_values, *band, lower, key, value) &&
                !readFontAttribute(m_values, ownFont, m_fontScale, lower, key, value) &&
                !lower.startsWith(QLatin1String("frame.")) &&
                !readFillAttribute(m_values, band->fill, lower, key, value))
                readOtherAttribute(element.name, lower, key);
        }
        band->font = band->parentFont ? pageFont : ownFont;
        // Only objects may sit in a band; anything else, band classes included, is counted and
        // reported by skipElement.
        for (const TemplateElement& child : element.children) {
            ObjectKind objectKind;
            if (objectKindFor(child.name, objectKind))
                band->objects.push_back(buildObject(child, objectKind, band->font));
            else
                skipElement(child, element.name);
        }
        return band;
    }

    // Counting here keeps a flood of unsupported elements under the same limit as real objects.
    void skipElement(const TemplateElement& element, const QString& parentName)
    {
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
        // Decided by class name alone; build later relies on this flag to put the data page first.
        page->isDataPage = element.name == QLatin1String("TfrxDataPage");
        ReportFont ownFont;
        m_fontScale = 1;
        readFrame(m_values, page->frame, element.attributes);
        for (const auto& [key, value] : element.attributes) {
            const QString lower = key.toLower();
            if (!readPageAttribute(m_values, *page, lower, key, value) &&
                !readFontAttribute(m_values, ownFont, m_fontScale, lower, key, value) &&
                !lower.startsWith(QLatin1String("frame.")) &&
                !readFillAttribute(m_values, page->fill, lower, key, value))
                readOtherAttribute(element.name, lower, key);
        }
        // Pages have no parent font: the page's own font is the top of the font chain.
        page->font = ownFont;
        // Paper checks apply only to printable page classes; data and dialog pages carry no paper
        // size to check.
        if (page->className == QLatin1String("TfrxReportPage") ||
            page->className == QLatin1String("TfrxDMPPage")) {
            // A width of 0, say, or one above kMaxPaperMillimetres fails the whole template.
            if (page->paperWidth <= 0 || page->paperHeight <= 0 ||
                page->paperWidth > kMaxPaperMillimetres || page->paperHeight > kMaxPaperMillimetres)
                fail(QStringLiteral("page %1 measures %2 x %3 mm, outside 0 to %4 mm")
                         .arg(page->name)
                         .arg(page->paperWidth)
                         .arg(page->paperHeight)
                         .arg(kMaxPaperMillimetres));
            // A negative margin is logged and set to 0 before the room check below uses it.
            for (double* margin :
                 {&page->leftMargin, &page->rightMargin, &page->topMargin, &page->bottomMargin})
                if (*margin < 0) {
                    m_logOnce(QStringLiteral("Template %1: page %2 has a negative margin, "
                                             "printed as none")
                                  .arg(m_name, page->name));
                    *margin = 0;
                }
            // With 210 mm paper, left 100 and right 110 give 210 >= 210, so the template fails
            // even though the margins are not negative.
            if (page->leftMargin + page->rightMargin >= page->paperWidth ||
                page->topMargin + page->bottomMargin >= page->paperHeight)
                fail(QStringLiteral("the margins of page %1 leave no room to print")
                         .arg(page->name));
        }
        if (page->className == QLatin1String("TfrxDialogPage"))
            return page; // a form for the desktop designer: nothing to print
        for (const TemplateElement& child : element.children) {
            BandKind bandKind;
            int level = 0;
            ObjectKind objectKind;
            // Band classes are tried before object classes; on the data page any other element is
            // silently passed over.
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
        // Only the root keys listed here are used; any other root attribute is neither stored nor
        // reported.
        for (const auto& [key, value] : root.attributes) {
            const QString lower = key.toLower();
            if (lower == QLatin1String("printoptions.printer"))
                options.printer = value;
            else if (lower == QLatin1String("printoptions.copies"))
                options.copies = std::clamp(m_values.integer(value, key), 1, 999);
            else if (lower == QLatin1String("printoptions.showdialog"))
                options.showDialog = TemplateValues::boolean(value);
            else if (lower == QLatin1String("printoptions.collate"))
                options.collate = TemplateValues::boolean(value);
            else if (lower == QLatin1String("printoptions.pagenumbers"))
                options.pageNumbers = value;
            else if (lower == QLatin1String("scripttext.text")) {
                // Strips the empty frame the designer writes, so "begin end." alone is not counted
                // as script. Removal is case-insensitive for begin and end. and hits every
                // occurrence; it only decides whether any text remains.
                QString script = value;
                script.remove(QLatin1String("begin"), Qt::CaseInsensitive);
                script.remove(QLatin1String("end."), Qt::CaseInsensitive);
                script.remove(QLatin1String("{"));
                script.remove(QLatin1String("}"));
                if (!script.trimmed().isEmpty())
                    m_hasScript = true;
            } else if (lower == QLatin1String("reportoptions.password")) {
                // Any non-empty password refuses the whole template.
                if (!value.isEmpty())
                    fail(QStringLiteral("it is protected by a password"));
            } else if (lower == QLatin1String("propdata"))
                decodeRootPropData(value);
            else if (isEventAttribute(key))
                m_hasScript = true;
        }
    }

    // DataSetName falls back to DataSet, so an item with only DataSet="Orders" is declared as
    // "Orders". An item with neither is dropped.
    void addDatasetItem(const std::vector<std::pair<QString, QString>>& attributes)
    {
        ReportDatasetDecl decl;
        for (const auto& [key, value] : attributes) {
            if (key.compare(QLatin1String("DataSet"), Qt::CaseInsensitive) == 0)
                decl.dataSet = value;
            else if (key.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0)
                decl.dataSetName = value;
        }
        if (decl.dataSetName.isEmpty())
            decl.dataSetName = decl.dataSet;
        if (!decl.dataSetName.isEmpty())
            m_result.datasets.push_back(decl);
    }

    void addVariableItem(const std::vector<std::pair<QString, QString>>& attributes)
    {
        // A heading sets the category for every later variable until the next heading.
        ReportVariable variable;
        for (const auto& [key, value] : attributes) {
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                variable.name = value;
            else if (key.compare(QLatin1String("Value"), Qt::CaseInsensitive) == 0)
                variable.value = value;
        }
        // A name with a leading space is a category heading, not a variable.
        if (variable.name.startsWith(u' ')) {
            // " Totals" becomes the category "Totals".
            m_category = variable.name.trimmed();
            return;
        }
        // Unnamed items are dropped without a note.
        if (variable.name.isEmpty())
            return;
        variable.category = m_category;
        m_result.variables.push_back(variable);
    }

    // The older designers keep the dataset and variable lists in a Delphi binary stream.
    void decodeRootPropData(const QString& hex)
    {
        // Each entry is an attribute-list string and is parsed into the same key and value pairs
        // the XML lists hold, so both forms go through the same add methods. Entries from the
        // binary lists are added before any from a Datasets or Variables element.
        const BinaryLists lists = decodeBinaryLists(hex);
        for (const QString& item : lists.datasets)
            addDatasetItem(parseAttributeList(item));
        for (const QString& item : lists.variables)
            addVariableItem(parseAttributeList(item));
        // Whatever was read before the damage has already been added; the note only says the lists
        // may be incomplete.
        if (lists.damaged)
            m_logOnce(QStringLiteral("Template %1: the binary dataset list is damaged; "
                                     "what could be read is used")
                          .arg(m_name));
    }

    // References to loadTemplate's arguments; they are valid only while that call runs.
    const QString& m_name;
    const LoaderLog& m_logOnce;
    TemplateValues m_values;
    LoadedTemplate m_result;
    bool m_hasScript = false;
    // Shared by all pages, bands and skipped elements, so kMaxObjects limits the whole template,
    // not each page.
    int m_objectCount = 0;
    // Reset to 1 before each page, band and object reads its font attributes.
    double m_fontScale = 1;
    // The current variable heading; build clears it at the start of each Variables element.
    QString m_category;
};

// Counts every element below `element`, excluding `element` itself. A root with one page holding
// two bands of three objects each gives 1 + 2 + 6 = 9.
int countDescendants(const TemplateElement& element)
{
    int count = 0;
    for (const TemplateElement& child : element.children)
        count += 1 + countDescendants(child);
    return count;
}

// The count includes pages, bands and list items, hence the 1000 extra; the exact object limit is
// enforced later by m_objectCount.
LoadedTemplate Loader::build(const TemplateElement& root)
{
    // Refused before anything is built, so a hostile file costs no more than its parsing.
    if (countDescendants(root) > kMaxObjects + 1000)
        fail(QStringLiteral("it has more than %1 objects").arg(kMaxObjects));
    // Set before any attribute is read, so every colour conversion below, root colours included,
    // uses the chosen palette.
    if (const QString* fmx = root.attribute(QStringLiteral("ReportOptions.IsFMXReport")))
        m_values.setFmxColours(TemplateValues::boolean(*fmx));
    applyRootAttributes(root);
    for (const TemplateElement& child : root.children) {
        // XML items are appended after any taken from PropData.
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
            m_result.pages.push_back(buildPage(child));
        } else {
            skipElement(child, root.name);
        }
    }
    // Report pages are counted from 1 after the data page; keep that true for a template
    // written without one.
    auto& pages = m_result.pages;
    // Only the first data page is moved. [Page1, Data, Page2] becomes [Data, Page1, Page2], and
    // the other pages keep their order.
    const auto data =
        std::find_if(pages.begin(), pages.end(), [](const auto& page) { return page->isDataPage; });
    if (data != pages.end() && data != pages.begin())
        std::rotate(pages.begin(), data, data + 1);
    // A template with no pages at all, or none of class TfrxDataPage, gets an empty data page
    // named Data at the front.
    if (pages.empty() || !pages.front()->isDataPage) {
        auto dataPage = std::make_unique<ReportPage>();
        dataPage->name = QStringLiteral("Data");
        dataPage->className = QStringLiteral("TfrxDataPage");
        dataPage->isDataPage = true;
        pages.insert(pages.begin(), std::move(dataPage));
    }
    // Logged once here, however many hooks or scripts were found.
    if (m_hasScript)
        m_logOnce(
            QStringLiteral("Template %1: it contains script code, which is not run").arg(m_name));
    return std::move(m_result);
}

} // namespace

// Errors from reading or merging the tree and from building the template reach the caller
// unchanged. The Loader is a temporary, so its references to templateName and logOnce stay valid
// for its whole life.
LoadedTemplate loadTemplate(const QByteArray& bytes, const QString& templateName,
                            const TemplateFolder& folder, const LoaderLog& logOnce)
{
    QStringList parents;
    const TemplateElement root = readTemplateTree(bytes, templateName, folder, &parents);
    LoadedTemplate loaded = Loader(templateName, logOnce).build(root);
    // readTemplateTree filled the list with each parent's path relative to the folder, and it is
    // attached only once building has succeeded.
    loaded.parents = parents;
    return loaded;
}
