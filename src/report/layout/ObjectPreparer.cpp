/*
 * Turns template objects into prepared objects for one layout run. A memo gets its text expanded
 * and wrapped and may change size, a picture is loaded from a field, a linked file or its stored
 * image, a barcode is encoded and may be resized, and a check box gets its checked state. The
 * preparer passes itself as the scope of every expression it evaluates. It forwards fields, names
 * and aggregates to the layout scope, except for 'value' while highlights are tested. All
 * expression evaluation goes through evaluateSafely, so limit errors stop the report and other
 * errors are logged once and print as empty.
 */
#include "report/layout/ObjectPreparer.h"

#include "report/ReportError.h"
#include "report/layout/ReportFormat.h"
#include "report/measure/ReportBarcode.h"
#include "report/measure/TextLayout.h"
#include "report/template/TemplateFolder.h"
#include "report/template/TemplateLoading.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace {

// The byte cap passed to the template folder when one linked picture file is read.
constexpr qint64 kMaxPictureFileBytes = 64 * 1024 * 1024;

} // namespace

ObjectPreparer::ObjectPreparer(const LayoutContext& context, ExpressionEngine& expressions,
                               ExpressionScope& layout)
    : m_context(context), m_expressions(expressions), m_layout(layout)
{}

QVariant ObjectPreparer::fieldValue(const QString& dataset, const QString& field)
{
    return m_layout.fieldValue(dataset, field);
}

bool ObjectPreparer::nameValue(const QString& name, QVariant& value)
{
    // While applyHighlights runs, m_highlightValue holds the object's own value. The name 'value',
    // in any case, resolves to it ahead of any layout name.
    if (m_highlightValue && name.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0) {
        value = *m_highlightValue;
        return true;
    }
    return m_layout.nameValue(name, value);
}

QVariant ObjectPreparer::aggregateValue(const ExpressionNode& node)
{
    return m_layout.aggregateValue(node);
}

// Limit errors end the whole report through ReportError. Any other ExpressionError is logged once,
// sets *ok to false when ok is given, and yields an invalid QVariant.
QVariant ObjectPreparer::evaluateSafely(const QString& expression, const QString& where, bool* ok)
{
    try {
        QVariant value = m_expressions.evaluate(expression, *this);
        if (ok)
            *ok = true;
        return value;
    } catch (const ExpressionLimitError& error) {
        throw ReportError(QStringLiteral("Template %1: an expression in %2 cannot be used: %3")
                              .arg(m_context.templateName, where, error.message()));
    } catch (const ExpressionError& error) {
        m_context.logOnce(QStringLiteral("Template %1: expression [%2] in %3 cannot be evaluated "
                                         "(%4) and prints as empty text")
                              .arg(m_context.templateName, expression, where, error.message()));
        if (ok)
            *ok = false;
        return {};
    }
}

// Text of objects ----------------------------------------------------------------------------

QString ObjectPreparer::formatExpression(const QString& rawContent, const DisplayFormat& baseFormat,
                                         const ReportObject& object)
{
    QString content = rawContent;
    DisplayFormat format = baseFormat;
    // An inline format: " #n%2.2f", " #ddd/mm/yyyy", " #bNo,Yes" at the end of the expression.
    // It never holds a ')', so only a '#' after the last one can start it.
    const qsizetype lastParenthesis = content.lastIndexOf(u')');
    // Walks the '#' signs from the right, but only those after the last ')'. One is taken only
    // when a space precedes it and n, d, t or b follows. For example, 'Price #n%2.2f' has its '#'
    // at index 6, so the format becomes Numeric '%2.2f' and the expression becomes 'Price'. The
    // letter t gives a DateTime format just as d does.
    for (qsizetype hash = content.lastIndexOf(u'#'); hash > 0 && hash > lastParenthesis;
         hash = content.lastIndexOf(u'#', hash - 1)) {
        if (hash + 1 >= content.size() || !content.at(hash - 1).isSpace())
            continue;
        const QChar kind = content.at(hash + 1).toLower();
        if (kind != u'n' && kind != u'd' && kind != u't' && kind != u'b')
            continue;
        const QString rest = content.mid(hash + 2);
        // The inline format replaces the base format entirely rather than changing only its kind.
        format = DisplayFormat();
        format.kind = kind == u'n'   ? FormatKind::Numeric
                      : kind == u'b' ? FormatKind::Boolean
                                     : FormatKind::DateTime;
        format.formatStr = rest;
        content = content.left(hash).trimmed();
        break;
    }
    bool ok = false;
    const QVariant value = evaluateSafely(content, object.name, &ok);
    // A failed evaluation prints as empty text rather than as a formatted invalid value.
    if (!ok)
        return {};
    // Text values are never hidden, even '0'. Only non-text values that convert to exactly 0 are.
    if (object.hideZeros) {
        double number = 0;
        if (value.typeId() != QMetaType::QString && valueToNumber(value, number) && number == 0)
            return {};
    }
    return formatDisplay(value, format);
}

QString ObjectPreparer::expandText(const ReportObject& object)
{
    // A field-bound object prints its field through its display format, and its text is ignored. A
    // field read error is logged and prints as empty.
    if (!object.dataField.isEmpty() && !object.dataSetName.isEmpty()) {
        bool ok = true;
        QVariant value;
        try {
            value = fieldValue(object.dataSetName, object.dataField);
        } catch (const ExpressionError& error) {
            ok = false;
            m_context.logOnce(
                QStringLiteral("Template %1: field %2 of %3 cannot be read (%4) and "
                               "prints as empty text")
                    .arg(m_context.templateName, object.dataField, object.name, error.message()));
        }
        if (!ok)
            return {};
        double number = 0;
        if (object.hideZeros && value.typeId() != QMetaType::QString &&
            valueToNumber(value, number) && number == 0)
            return {};
        return formatDisplay(value, object.displayFormat);
    }
    const QString& text = object.text;
    if (!object.allowExpressions)
        return text;
    const QString& open = object.expressionOpen;
    const QString& close = object.expressionClose;
    // Without any opening delimiter the text is returned as it stands.
    if (!text.contains(open))
        return text;
    QString out;
    qsizetype pos = 0;
    std::size_t index = 0;
    while (pos < text.size()) {
        const qsizetype start = text.indexOf(open, pos);
        if (start < 0) {
            out += QStringView(text).mid(pos);
            break;
        }
        out += QStringView(text).mid(pos, start - pos);
        // Find the matching close, counting nested delimiters and skipping quoted text.
        int depth = 0;
        qsizetype scan = start;
        qsizetype stop = -1;
        QChar quote;
        while (scan < text.size()) {
            const QChar c = text.at(scan);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                ++scan;
                continue;
            }
            if (depth > 0 && (c == u'\'' || c == u'"')) {
                quote = c;
                ++scan;
                continue;
            }
            if (QStringView(text).mid(scan).startsWith(open)) {
                ++depth;
                scan += open.size();
            } else if (QStringView(text).mid(scan).startsWith(close)) {
                if (--depth == 0) {
                    stop = scan;
                    break;
                }
                scan += close.size();
            } else
                ++scan;
        }
        // An opening delimiter without a matching close is copied verbatim, together with
        // everything after it.
        if (stop < 0) {
            out += QStringView(text).mid(start);
            break;
        }
        const QString content = text.mid(start + open.size(), stop - start - open.size());
        // The i-th expression uses formats[i], and the last entry is reused for any extra
        // expressions. Without a list, displayFormat serves them all.
        const DisplayFormat& format =
            object.formats.empty() ? object.displayFormat
                                   : object.formats[std::min(index, object.formats.size() - 1)];
        ++index;
        // A blank expression such as '[]' prints nothing but still uses up its format slot.
        if (!content.trimmed().isEmpty())
            out += formatExpression(content, format, object);
        pos = stop + close.size();
    }
    return out;
}

// The raw value that highlight conditions see as 'value'. For a field-bound object this is the
// field, and a read error gives an invalid value without logging.
QVariant ObjectPreparer::objectValue(const ReportObject& object)
{
    if (!object.dataField.isEmpty() && !object.dataSetName.isEmpty()) {
        try {
            return fieldValue(object.dataSetName, object.dataField);
        } catch (const ExpressionError&) {
            return {};
        }
    }
    // The first bracketed expression of the text, without its inline format.
    const QString& text = object.text;
    const qsizetype start = text.indexOf(object.expressionOpen);
    // Text without an opening delimiter, or with expressions disabled, is its own value.
    if (start < 0 || !object.allowExpressions)
        return text;
    int depth = 0;
    for (qsizetype pos = start; pos < text.size();) {
        const QStringView rest = QStringView(text).mid(pos);
        if (rest.startsWith(object.expressionOpen)) {
            ++depth;
            pos += object.expressionOpen.size();
        } else if (rest.startsWith(object.expressionClose)) {
            if (--depth == 0) {
                QString content = text.mid(start + object.expressionOpen.size(),
                                           pos - start - object.expressionOpen.size());
                // Any ' #' suffix after the last ')' is cut off, whatever letter follows it. Only
                // this first expression is evaluated, and its error is logged and yields an
                // invalid value.
                const qsizetype hash = content.lastIndexOf(QLatin1String(" #"));
                if (hash > 0 && hash > content.lastIndexOf(u')'))
                    content.truncate(hash);
                return evaluateSafely(content, object.name);
            }
            pos += object.expressionClose.size();
        } else {
            ++pos;
        }
    }
    // Without a matching close the whole text is the value.
    return text;
}

bool ObjectPreparer::applyHighlights(ReportObject& object)
{
    // The outer value is saved and restored, so 'value' means the same again once this call
    // returns.
    const std::optional<QVariant> outer = m_highlightValue;
    m_highlightValue = objectValue(object);
    bool shown = true;
    // Highlights are tested in order, and a later one overrides the font, fill or frame an earlier
    // one applied. The first true highlight that hides the object stops the loop, and a condition
    // that fails to evaluate counts as false.
    for (const ReportHighlight& highlight : object.highlights) {
        bool ok = false;
        const QVariant holds = evaluateSafely(highlight.condition, object.name, &ok);
        if (!ok || !isTrue(holds))
            continue;
        if (!highlight.visible) {
            shown = false;
            break;
        }
        if (highlight.applyFont)
            object.font = highlight.font;
        if (highlight.applyFill)
            object.fill = highlight.fill;
        if (highlight.applyFrame)
            object.frame = highlight.frame;
    }
    m_highlightValue = outer;
    return shown;
}

bool ObjectPreparer::isTrue(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    double number = 0;
    // A value that does not convert to a number is true when its text is non-empty.
    return valueToNumber(value, number) ? number != 0 : !valueToText(value).isEmpty();
}

QImage ObjectPreparer::loadImage(const QVariant& value, const QString& where)
{
    // A QImage is used as is. Pixmaps and invalid values give no image, and among the rest only
    // byte arrays are decoded.
    if (value.typeId() == QMetaType::QImage)
        return value.value<QImage>();
    if (value.typeId() == QMetaType::QPixmap || !value.isValid())
        return {};
    QByteArray bytes;
    if (value.typeId() == QMetaType::QByteArray)
        bytes = value.toByteArray();
    if (bytes.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kPictureAllocationMegabytes);
    // The size is read from the image header before decoding, so an oversized picture is refused
    // without being read. The area is computed in 64 bits so the product of two ints cannot
    // overflow.
    const QSize size = reader.size();
    if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kMaxPicturePixels) {
        m_context.logOnce(QStringLiteral("Template %1: the picture for %2 is not a usable image")
                              .arg(m_context.templateName, where));
        return {};
    }
    return reader.read();
}

void ObjectPreparer::prepare(PreparedObject& prepared, const ReportObject& source)
{
    // Kinds without a case are left exactly as they were copied.
    switch (source.kind) {
    case ObjectKind::Memo:
        prepareMemo(prepared, source);
        break;
    case ObjectKind::Picture:
        preparePicture(prepared, source);
        break;
    case ObjectKind::Barcode:
    case ObjectKind::Barcode2D:
        prepareBarcode(prepared, source);
        break;
    case ObjectKind::CheckBox:
        prepareCheckBox(prepared.object, source);
        break;
    default:
        break;
    }
}

void ObjectPreparer::prepareMemo(PreparedObject& prepared, const ReportObject& source)
{
    ReportObject& object = prepared.object;
    QString text = expandText(source);
    if (source.allowHtmlTags)
        text = stripHtmlTags(text);
    object.text = text;
    // Lines are wrapped at a width of 1e9 with word wrap off, so only explicit breaks split them;
    // the new width adds a gap on each side plus 1. A right-aligned object keeps its right edge
    // fixed: left 100, width 50 and new width 30 give left 120, and centred gives 110.
    if (source.autoWidth) {
        double widest = 0;
        for (const PreparedLine& line : wrapReportText(text, source.font, 1e9, false))
            widest = std::max(widest, reportTextWidth(line.text, source.font, source.charSpacing));
        const double newWidth = widest + 2 * source.gapX + 1;
        if (source.hAlign == HAlign::Right)
            object.left += object.width - newWidth;
        else if (source.hAlign == HAlign::Center)
            object.left += (object.width - newWidth) / 2;
        object.width = newWidth;
    }
    // The box is computed after any change of width, so the wrap width matches the final width.
    const MemoBox box = memoBox(object, object.width, object.height);
    prepared.lines = wrapReportText(text, source.font, box.text.width(), source.wordWrap,
                                    source.charSpacing, source.paragraphGap);
    // Applies only when the rotation's magnitude modulo 360 is below 1. The new height is the
    // lines times the line pitch, plus whatever the object adds around its text area. For example,
    // 3 lines with font height 12 and spacing 2 give a block of 42 plus that margin, and empty
    // text gives a block of 0.
    if (source.stretchMode == StretchMode::ActualHeight && !isQuarterTurn(source.rotation) &&
        std::fmod(std::abs(source.rotation), 360.0) < 1) {
        const double pitch = source.font.height + source.lineSpacing;
        const double block =
            text.isEmpty() ? 0 : static_cast<double>(prepared.lines.size()) * pitch;
        object.height = block + (object.height - box.text.height());
    }
}

void ObjectPreparer::preparePicture(PreparedObject& prepared, const ReportObject& source)
{
    QImage image;
    if (!source.dataField.isEmpty() && !source.dataSetName.isEmpty()) {
        try {
            image = loadImage(fieldValue(source.dataSetName, source.dataField), source.name);
        } catch (const ExpressionError& error) {
            m_context.logOnce(QStringLiteral("Template %1: the picture of %2 cannot be read "
                                             "(%3)")
                                  .arg(m_context.templateName, source.name, error.message()));
        }
    } else if (!source.fileLink.isEmpty()) {
        // The link is expanded through a copy of the object, so it uses the same delimiters and
        // formats. Clearing dataField keeps expandText off its field path.
        ReportObject linkHolder = source;
        linkHolder.text = source.fileLink;
        linkHolder.dataField.clear();
        const QString path = expandText(linkHolder).trimmed();
        QString problem;
        const std::optional<QByteArray> bytes =
            m_context.templateFolder.read(path, kMaxPictureFileBytes, problem);
        if (bytes)
            image = loadImage(*bytes, source.name);
        else
            m_context.logOnce(QStringLiteral("Template %1: picture file %2 of %3 %4, left empty")
                                  .arg(m_context.templateName, path, source.name, problem));
    } else {
        image = source.picture;
    }
    prepared.image = image;
    // The stored picture is cleared from the copied object, and the image lives in prepared.image.
    prepared.object.picture = QImage();
}

void ObjectPreparer::prepareBarcode(PreparedObject& prepared, const ReportObject& source)
{
    ReportObject& object = prepared.object;
    QString value;
    // The value comes from the field first, then the barcode expression, then the barcode text
    // with its expressions expanded.
    if (!source.dataField.isEmpty() && !source.dataSetName.isEmpty()) {
        try {
            value = valueToText(fieldValue(source.dataSetName, source.dataField));
        } catch (const ExpressionError& error) {
            m_context.logOnce(QStringLiteral("Template %1: the barcode %2 cannot read its "
                                             "field (%3)")
                                  .arg(m_context.templateName, source.name, error.message()));
        }
    } else if (!source.barcode.expression.trimmed().isEmpty()) {
        value = valueToText(evaluateSafely(source.barcode.expression, source.name));
    } else {
        ReportObject textHolder = source;
        textHolder.text = source.barcode.text;
        value = expandText(textHolder);
    }
    prepared.value = value;
    auto encoded = std::make_shared<const BarcodePainter>(barcodeSpecFor(source, value));
    const BarcodePainter& painter = *encoded;
    // The shared painter is kept only when it encoded the value; otherwise prepared.barcode is
    // left untouched.
    if (painter.isValid())
        prepared.barcode = encoded;
    if (!painter.isValid()) {
        // An empty value that cannot be encoded is not logged.
        if (!value.isEmpty())
            m_context.logOnce(
                QStringLiteral("Template %1: barcode %2 cannot show \"%3\": %4")
                    .arg(m_context.templateName, source.name, value, painter.errorString()));
        return;
    }
    // A 2D code takes its natural width and height. A 1D code with autoSize takes its natural
    // width when not on a quarter turn and its natural height when on one. A width change moves
    // left by the same alignment rule as memos.
    if (source.kind == ObjectKind::Barcode2D || source.barcode.autoSize) {
        const QSizeF natural = painter.naturalSize(QSizeF(object.width, object.height));
        if (natural.isValid()) {
            const bool turned = isQuarterTurn(source.barcode.rotation);
            if (source.kind == ObjectKind::Barcode2D || !turned) {
                const double oldWidth = object.width;
                object.width = natural.width();
                if (source.hAlign == HAlign::Right)
                    object.left += oldWidth - object.width;
                else if (source.hAlign == HAlign::Center)
                    object.left += (oldWidth - object.width) / 2;
            }
            if (source.kind == ObjectKind::Barcode2D || turned)
                object.height = natural.height();
        }
    }
}

void ObjectPreparer::prepareCheckBox(ReportObject& object, const ReportObject& source)
{
    // The expression takes precedence over the field. True means a Bool that is true, or a value
    // that converts to a non-zero number. With neither source set, checked keeps its copied value,
    // and a field read error unchecks the box.
    if (!source.barcode.expression.trimmed().isEmpty()) {
        const QVariant v = evaluateSafely(source.barcode.expression, source.name);
        double n = 0;
        object.checked =
            v.typeId() == QMetaType::Bool ? v.toBool() : (valueToNumber(v, n) && n != 0);
    } else if (!source.dataField.isEmpty() && !source.dataSetName.isEmpty()) {
        try {
            const QVariant v = fieldValue(source.dataSetName, source.dataField);
            double n = 0;
            object.checked =
                v.typeId() == QMetaType::Bool ? v.toBool() : (valueToNumber(v, n) && n != 0);
        } catch (const ExpressionError&) {
            object.checked = false;
        }
    }
}
