// ReportLayout's placing of bands on sheets: a band's instance built from its objects, fitted,
// split across columns and sheets, and the sheets' own page bands.
#include "report/layout/ReportLayout.h"

#include "report/ReportDataset.h"
#include "report/ReportError.h"
#include "report/layout/BandSplit.h"
#include "report/layout/ObjectPreparer.h"
#include "report/layout/ObjectShift.h"
#include "report/layout/ReportLayoutLimits.h"
#include "report/measure/TextLayout.h"
#include "report/template/TemplateLoading.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>
#include <utility>

using namespace reportLayoutLimits;

// Returns the object to lay out, or null when it is hidden, not printable, or applyHighlights
// rejects it. An object with highlights is first copied into the caller's `highlighted` so the
// template's own object stays unchanged; the returned pointer may point at that copy, so the
// caller must keep it alive as long as the pointer is used. `prepared` gets the chosen object and
// is then filled in by the preparer.
const ReportObject* ReportLayout::prepareObject(const ReportObject& original,
                                                ReportObject& highlighted, PreparedObject& prepared)
{
    if (!original.visible || !original.printable)
        return nullptr;
    const ReportObject* source = &original;
    if (!original.highlights.empty()) {
        highlighted = original;
        if (!m_preparer.applyHighlights(highlighted))
            return nullptr;
        source = &highlighted;
    }
    prepared.object = *source;
    m_preparer.prepare(prepared, *source);
    return source;
}

// Builds one printed instance of a band in band-local coordinates: an optional background box, the
// band's prepared objects shifted and stretched, then any subreport contents, with the height
// grown to hold them all. placeAt later moves the instance onto the sheet.
ReportLayout::Instance ReportLayout::buildInstance(const ReportBand& band)
{
    // Nested bands and subreports multiply their rows; the whole report is bounded.
    if (++*m_bandsBuilt > kMaxBandInstances)
        throw ReportError(QStringLiteral("Template %1: the report grows to more than %2 printed "
                                         "bands")
                              .arg(m_context.templateName)
                              .arg(kMaxBandInstances));
    // m_currentBand points at this band only while it is built; the rollback restores the previous
    // value on return or on a throw, so a build nested inside this one leaves it as it was.
    const QScopedValueRollback current(m_currentBand, &band);
    Instance instance;
    instance.width = band.width;
    instance.height = band.height;
    // The band's own fill and frame are drawn first, under its objects.
    const bool hasBackground =
        band.fill.backColor.isValid() || band.frame.sides != 0 || band.fill.kind != FillKind::Brush;
    if (hasBackground) {
        PreparedObject background;
        background.object.kind = ObjectKind::Memo;
        background.object.name = band.name;
        background.object.width = band.width;
        background.object.height = band.height;
        background.object.frame = band.frame;
        background.object.fill = band.fill;
        instance.objects.push_back(std::move(background));
    }
    // Index of the first object taken from the band's template; anything before it is the
    // background, which the shift, stretch and alignment passes below skip.
    const std::size_t firstObject = instance.objects.size();
    // One ShiftItem per kept object, in the same order as instance.objects from firstObject: its
    // designed top, height, left and width, its height after preparing, and its shift mode.
    std::vector<ShiftItem> design;
    for (const auto& original : band.objects) {
        ReportObject highlighted;
        PreparedObject prepared;
        const ReportObject* source = prepareObject(*original, highlighted, prepared);
        if (!source)
            continue;
        design.push_back({source->top, source->height, source->left, source->width,
                          prepared.object.height, source->shiftMode});
        instance.objects.push_back(std::move(prepared));
    }
    // Objects below one that grew move down by their shift mode.
    const std::vector<double> shifts = shiftsBelowGrownObjects(design);
    // Entry i is added to the object at firstObject + i, which relies on design and
    // instance.objects having been filled in the same order.
    for (std::size_t i = 0; i < shifts.size(); ++i)
        instance.objects[firstObject + i].object.top += shifts[i];

    // A stretched band takes the height of its lowest object bottom, and negative heights count as
    // 0. MaxHeight objects are left out because they take their height from the band. Example:
    // objects ending at 40 and 72 give a band 72 high, even if it was designed 100 high. If no
    // object counts, the designed height stays.
    if (band.stretched) {
        double bottom = 0;
        bool any = false;
        for (std::size_t i = firstObject; i < instance.objects.size(); ++i) {
            const ReportObject& object = instance.objects[i].object;
            if (object.stretchMode == StretchMode::MaxHeight)
                continue;
            bottom = std::max(bottom, object.top + std::max(0.0, object.height));
            any = true;
        }
        if (any)
            instance.height = bottom;
    }
    // Runs once the band height is final: MaxHeight objects reach down to the band's bottom,
    // Bottom-aligned ones sit on it, and Client-aligned ones fill the whole band. Example: in a
    // band 72 high, a MaxHeight object at top 10 becomes 62 high.
    for (std::size_t i = firstObject; i < instance.objects.size(); ++i) {
        ReportObject& object = instance.objects[i].object;
        if (object.stretchMode == StretchMode::MaxHeight)
            object.height = std::max(0.0, instance.height - object.top);
        if (object.align == ObjectAlign::Bottom)
            object.top = instance.height - object.height;
        else if (object.align == ObjectAlign::Client) {
            object.left = 0;
            object.top = 0;
            object.width = instance.width;
            object.height = instance.height;
        }
        // A memo whose size changed here gets its lines wrapped again, to the width of its text
        // box inside the gaps and frame.
        if ((object.stretchMode == StretchMode::MaxHeight || object.align == ObjectAlign::Client) &&
            object.kind == ObjectKind::Memo) {
            const MemoBox box = memoBox(object, object.width, object.height);
            instance.objects[i].lines =
                wrapReportText(object.text, object.font, box.text.width(), object.wordWrap,
                               object.charSpacing, object.paragraphGap);
        }
    }
    // Subreports show their page's bands in their place; the band grows to hold them.
    const std::size_t ownObjects = instance.objects.size();
    // Stops at ownObjects, so the subreport contents appended inside this loop are not scanned
    // again.
    for (std::size_t i = firstObject; i < ownObjects; ++i) {
        if (instance.objects[i].object.kind != ObjectKind::Subreport)
            continue;
        const QPointF corner(instance.objects[i].object.left, instance.objects[i].object.top);
        // The subreport content comes in its own coordinates and is moved by the object's corner;
        // the band's height becomes at least the corner's y plus the content height.
        Instance content = layoutSubreport(instance.objects[i].object);
        instance.height = std::max(instance.height, corner.y() + content.height);
        for (PreparedObject& inner : content.objects) {
            inner.object.left += corner.x();
            inner.object.top += corner.y();
            instance.objects.push_back(std::move(inner));
        }
    }
    // The background was sized before stretching and subreports, so it now takes the final height.
    if (hasBackground)
        instance.objects.front().object.height = instance.height;
    return instance;
}

// Sheets -------------------------------------------------------------------------------------

double ReportLayout::reservedBottom() const
{
    // Height kept free at the sheet's bottom for the visible page footer and column footer, which
    // finishSheet and nextColumnOrSheet print there.
    double reserved = 0;
    if (m_pageFooter && m_pageFooter->visible)
        reserved += m_pageFooter->height;
    if (m_columnFooter && m_columnFooter->visible)
        reserved += m_columnFooter->height;
    return reserved;
}

// Endless pages and anything inside a subreport always fit. Otherwise the band must end above the
// reserved bottom, with 0.01 of tolerance so that rounding does not push an exactly fitting band
// onto the next sheet.
bool ReportLayout::fits(double height) const
{
    if (m_page->endlessHeight || m_subreportDepth > 0)
        return true;
    // Example: m_y 900, content height 1000 and a 60-high page footer: a band up to 40.01 high
    // fits.
    return m_y + height <= m_contentHeight - reservedBottom() + 0.01;
}

void ReportLayout::placeAt(Instance& instance, double x, double y)
{
    // Counts objects over the whole report before placing anything, so the run stops as soon as
    // the sum passes kMaxPlacedObjects.
    m_placed += instance.objects.size();
    if (m_placed > kMaxPlacedObjects)
        throw ReportError(QStringLiteral("Template %1: the report grows to more than %2 printed "
                                         "objects")
                              .arg(m_context.templateName)
                              .arg(kMaxPlacedObjects));
    // Always onto the last sheet: adding the origin and x, y turns band-local coordinates into
    // page coordinates. The instance is left empty.
    PreparedPage& sheet = m_pages.back();
    for (PreparedObject& prepared : instance.objects) {
        prepared.object.left += m_originX + x;
        prepared.object.top += m_originY + y;
        sheet.objects.push_back(std::move(prepared));
    }
    instance.objects.clear();
}

// Prints a band and then its chain of children. depth counts the chain and ends it past
// kMaxChildChain, so a child naming one of its ancestors cannot recurse forever. With allowBreak
// false, as for headers and footers, the band never starts a new column or sheet itself.
void ReportLayout::printBand(const ReportBand* band, bool allowBreak, int depth)
{
    if (!band || depth > kMaxChildChain)
        return;
    // Children are looked up by their name in lower case.
    const ReportBand* child =
        band->child.isEmpty() ? nullptr : m_bandsByName.value(band->child.toLower());
    if (!band->visible) {
        if (band->printChildIfInvisible)
            printBand(child, allowBreak, depth + 1);
        return;
    }
    // A data band with columns prints its records side by side: after the first of a row,
    // each goes beside the one before, at the row's top.
    const bool sideBySide = band->kind == BandKind::Data && band->columns > 1;
    // Second and later records of a side-by-side row get no fit check and no break: each goes one
    // step further right, at the row's top. Example: band width 600, 3 columns and no columnWidth
    // give a step of 200, so the third record goes 400 further right. m_y keeps the tallest
    // record's bottom, and after the last column the next record starts a new row.
    if (sideBySide && band == m_sideBand) {
        Instance instance = buildInstance(*band);
        const double step = band->columnWidth > 0 ? band->columnWidth + band->columnGap
                                                  : band->width / band->columns;
        const double height = instance.height;
        placeAt(instance, band->left + m_columnX + m_sideColumn * step, m_sideRowTop);
        m_totals.shown(band);
        m_y = std::max(m_y, m_sideRowTop + height);
        if (++m_sideColumn >= band->columns)
            m_sideBand = nullptr;
        return;
    }
    // Any other band ends an open side-by-side row.
    m_sideBand = nullptr;
    // Page titles, headers and footers span the page; other bands print in its column.
    const bool pageWide = band->kind == BandKind::ReportTitle ||
                          band->kind == BandKind::PageHeader ||
                          band->kind == BandKind::PageFooter || band->kind == BandKind::Overlay;
    Instance instance = buildInstance(*band);
    if (allowBreak) {
        // Inside a subreport everything stacks in the subreport's place: no page breaks.
        const bool breakFirst = band->startNewPage && m_sheetHasContent && m_subreportDepth == 0;
        // A band that may split fills the page it starts on and goes on on the next.
        const bool splits = band->allowSplit && !m_page->endlessHeight && m_subreportDepth == 0;
        if (breakFirst) {
            newSheet();
            instance = buildInstance(*band); // page numbers may have changed
        } else if (!splits && !fits(instance.height) && m_sheetHasContent) {
            // This happens only when the sheet already has content; on an empty sheet a band that
            // is too tall prints anyway, since moving on would not give it more room.
            nextColumnOrSheet();
            instance = buildInstance(*band);
        }
        // Places every piece but the last; the last then prints at m_y below, like an ordinary
        // band.
        if (splits)
            placeAllButLastPiece(instance, band->left + m_columnX);
        m_sheetHasContent = true;
    }
    const double height = instance.height;
    const double top = m_y;
    // Page-wide bands ignore the column offset. m_y grows after placing, so the child prints right
    // under this band.
    placeAt(instance, band->left + (pageWide ? 0 : m_columnX), m_y);
    m_totals.shown(band);
    m_y += height;
    printBand(child, allowBreak, depth + 1);
    // The row start is recorded after the child has printed, so the next record of this band goes
    // beside this one, at `top`.
    if (sideBySide) {
        m_sideBand = band;
        m_sideColumn = 1;
        m_sideRowTop = top;
    }
}

// Column offset in pixels: an explicit position from columnPositions when there is one, else the
// column times columnWidth, else the printable width split evenly. Example: paper 210 mm wide with
// 10 mm margins and 2 columns puts column 1 at 95 mm.
double ReportLayout::pageColumnX(int column) const
{
    if (column < static_cast<int>(m_page->columnPositions.size()))
        return m_page->columnPositions[static_cast<std::size_t>(column)] * kPixelsPerMillimetre;
    if (m_page->columnWidth > 0)
        return column * m_page->columnWidth * kPixelsPerMillimetre;
    const double width =
        (m_page->paperWidth - m_page->leftMargin - m_page->rightMargin) * kPixelsPerMillimetre;
    return column * width / m_page->columns;
}

void ReportLayout::nextColumnOrSheet()
{
    // One column, the last column, or an endless page: a new sheet instead of a new column.
    if (m_page->columns <= 1 || m_pageColumn + 1 >= m_page->columns || m_page->endlessHeight) {
        newSheet();
        return;
    }
    // The column ends with its footer; the next starts at the same height as this one did,
    // under its own header and the headers that repeat.
    m_sideBand = nullptr;
    if (m_columnFooter && m_columnFooter->visible) {
        // The column footer is pushed down to just above the reserved bottom, but m_y is never
        // pulled back up if content already reaches past that point.
        m_y = std::max(m_y, m_contentHeight - reservedBottom());
        printBand(m_columnFooter, false);
    }
    ++m_pageColumn;
    m_columnX = pageColumnX(m_pageColumn);
    // m_columnTop is set by startSheet after the title and page header, so every column starts
    // below them.
    m_y = m_columnTop;
    m_sheetHasContent = false;
    printBand(m_columnHeader, false);
    for (const ReportBand* header : m_reprintHeaders)
        printBand(header, false);
}

// While the instance does not fit, cuts off what fits in the room left, places that piece, moves
// to the next column or sheet and goes on with the rest. x follows the change in column offset, so
// the pieces keep their place within their column. When nothing can be cut (under 1 pixel of room,
// or splitInstance refuses), it moves on without placing anything, except on an empty sheet, where
// it stops and the caller prints the remainder whole. The split is forced only on an empty sheet.
void ReportLayout::placeAllButLastPiece(Instance& instance, double x)
{
    while (!fits(instance.height)) {
        const double room = m_contentHeight - reservedBottom() - m_y;
        Instance rest;
        if (room < 1 || !splitInstance(instance, room, rest, !m_sheetHasContent)) {
            if (!m_sheetHasContent)
                return; // no room on a whole page: printed as it is
            const double columnX = m_columnX;
            nextColumnOrSheet();
            x += m_columnX - columnX;
            continue;
        }
        placeAt(instance, x, m_y);
        // The piece counts as `room` tall, so the column is full after it.
        m_y += room;
        m_sheetHasContent = true;
        const double columnX = m_columnX;
        nextColumnOrSheet();
        x += m_columnX - columnX;
        instance = std::move(rest);
    }
}

// The cut itself is made by splitPieceAt. On success the instance becomes exactly `room` tall, and
// `rest` takes the same width and the height splitPieceAt returns.
bool ReportLayout::splitInstance(Instance& instance, double room, Instance& rest, bool force)
{
    std::optional<double> restHeight =
        splitPieceAt(instance.objects, instance.height, room, force, rest.objects);
    if (!restHeight)
        return false;
    rest.width = instance.width;
    rest.height = *restHeight;
    instance.height = room;
    return true;
}

// Opens a sheet and prints its fixed parts in this order: overlays drawn under the content, the
// title and page header in the order titleBeforeHeader picks, and the column header. After those,
// the first sheet gets the page's loose objects and later sheets get the repeating headers. Throws
// once kMaxSheets sheets exist.
void ReportLayout::startSheet(bool first)
{
    if (m_pages.size() >= static_cast<std::size_t>(kMaxSheets))
        throw ReportError(QStringLiteral("Template %1: the report runs to more than %2 pages")
                              .arg(m_context.templateName)
                              .arg(kMaxSheets));
    PreparedPage sheet;
    sheet.pageName = m_page->name;
    sheet.paperWidth = m_page->paperWidth;
    sheet.paperHeight = m_page->paperHeight;
    sheet.landscape = m_page->landscape;
    // The page's own background and border (a subreport shows only its page's bands).
    const bool ownPage = m_subreportDepth == 0;
    if (ownPage && (m_page->fill.backColor.isValid() || m_page->frame.sides != 0)) {
        PreparedObject background;
        background.object.kind = ObjectKind::Memo;
        background.object.left = m_originX;
        background.object.top = m_originY;
        background.object.width =
            (m_page->paperWidth - m_page->leftMargin - m_page->rightMargin) * kPixelsPerMillimetre;
        background.object.height = m_contentHeight;
        background.object.frame = m_page->frame;
        background.object.fill = m_page->fill;
        sheet.objects.push_back(std::move(background));
    }
    // The background picture covers the paper, margins included.
    if (ownPage && !m_page->backPicture.isNull() && m_page->backPictureVisible &&
        m_page->backPicturePrintable) {
        PreparedObject picture;
        picture.object.kind = ObjectKind::Picture;
        picture.object.name = m_page->name;
        picture.object.width = m_page->paperWidth * kPixelsPerMillimetre;
        picture.object.height = m_page->paperHeight * kPixelsPerMillimetre;
        picture.object.keepAspectRatio = false;
        picture.image = m_page->backPicture;
        // Kept so finishSheet can stretch the picture once an endless page has its final height;
        // it is reset when there is no picture, so it never points at some other object.
        m_backPictureIndex = sheet.objects.size();
        sheet.objects.push_back(std::move(picture));
    } else {
        m_backPictureIndex.reset();
    }
    m_pages.push_back(std::move(sheet));
    // Per-sheet state starts over: columns and side-by-side rows never carry on across sheets.
    m_y = 0;
    m_sheetHasContent = false;
    m_firstSheet = first;
    m_pageColumn = 0;
    m_columnX = 0;
    m_sideBand = nullptr;

    for (const ReportBand* overlay : m_overlays)
        if (ownPage && !overlay->printOnTop && overlay->visible) {
            Instance instance = buildInstance(*overlay);
            placeAt(instance, overlay->left, 0);
        }
    if (first && m_page->titleBeforeHeader)
        printBand(m_title, false);
    // The page header is skipped on the first sheet unless printOnFirstPage is set, and it never
    // prints inside a subreport.
    if (ownPage && m_pageHeader && (!first || m_pageHeader->printOnFirstPage))
        printBand(m_pageHeader, false);
    if (first && !m_page->titleBeforeHeader)
        printBand(m_title, false);
    // Later columns on this sheet start at this height (see nextColumnOrSheet).
    m_columnTop = m_y;
    printBand(m_columnHeader, false);
    if (first) {
        // Objects placed straight on the page print once, where they stand.
        for (const auto& original : m_page->objects) {
            ReportObject highlighted;
            PreparedObject prepared;
            const ReportObject* source = prepareObject(*original, highlighted, prepared);
            if (!source)
                continue;
            prepared.object.left += m_originX;
            prepared.object.top += m_originY;
            const QPointF corner(prepared.object.left, prepared.object.top);
            const bool subreport = source->kind == ObjectKind::Subreport;
            // The subreport object itself is placed first, then its content at the object's page
            // corner.
            m_pages.back().objects.push_back(std::move(prepared));
            if (subreport) {
                Instance content = layoutSubreport(*source);
                for (PreparedObject& inner : content.objects) {
                    inner.object.left += corner.x();
                    inner.object.top += corner.y();
                    m_pages.back().objects.push_back(std::move(inner));
                }
            }
        }
    } else {
        for (const ReportBand* header : m_reprintHeaders)
            printBand(header, false);
    }
}

// Closes the last sheet: the column footer is pushed to just above the reserved bottom, the page
// footer to the sheet's bottom, then overlays are drawn on top. On an endless page nothing is
// pushed down, and the paper height is set from the content instead.
void ReportLayout::finishSheet(bool last)
{
    if (m_columnFooter && m_columnFooter->visible) {
        if (!m_page->endlessHeight)
            m_y = std::max(m_y, m_contentHeight - reservedBottom());
        printBand(m_columnFooter, false);
    }
    // The page footer is left off the last sheet unless printOnLastPage is set, and off the first
    // unless printOnFirstPage is set.
    const bool footerWanted = m_pageFooter && m_pageFooter->visible &&
                              (!last || m_pageFooter->printOnLastPage) &&
                              (!m_firstSheet || m_pageFooter->printOnFirstPage);
    if (footerWanted) {
        if (!m_page->endlessHeight)
            m_y = std::max(m_y, m_contentHeight - m_pageFooter->height);
        printBand(m_pageFooter, false);
    }
    for (const ReportBand* overlay : m_overlays)
        if (overlay->printOnTop && overlay->visible) {
            Instance instance = buildInstance(*overlay);
            placeAt(instance, overlay->left, 0);
        }
    if (m_page->endlessHeight) {
        // Example: content ending at m_y 1133.86 is 300 mm, so with top and bottom margins of 10
        // mm each the paper becomes 320 mm high.
        const double contentMillimetres = m_y / kPixelsPerMillimetre;
        const double height = m_page->topMargin + m_page->bottomMargin + contentMillimetres;
        if (height > kMaxPaperMillimetres)
            throw ReportError(QStringLiteral("Template %1: page %2 grows longer than %3 mm")
                                  .arg(m_context.templateName, m_page->name)
                                  .arg(kMaxPaperMillimetres));
        m_pages.back().paperHeight = height;
        if (m_backPictureIndex)
            m_pages.back().objects[*m_backPictureIndex].object.height =
                height * kPixelsPerMillimetre;
    }
}

// The current sheet must be finished before the next is started, because startSheet appends the
// sheet that finishSheet would otherwise work on.
void ReportLayout::newSheet()
{
    finishSheet(false);
    startSheet(false);
}

// Data bands ---------------------------------------------------------------------------------
