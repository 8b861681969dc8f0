#pragma once

#include "report/PreparedPage.h"
#include "report/layout/Expression.h"
#include "report/layout/LayoutContext.h"

#include <QImage>
#include <QString>
#include <QVariant>
#include <optional>

// Prepares one object for printing over the current rows: its text expanded, formatted and
// wrapped, its picture loaded, its barcode encoded, its highlights applied. Expressions are
// evaluated in the layout's scope; one that cannot be evaluated prints as empty text and is
// logged once, one beyond the engine's limits makes the template unusable (ReportError).
class ObjectPreparer final : private ExpressionScope
{
public:
    ObjectPreparer(const LayoutContext& context, ExpressionEngine& expressions,
                   ExpressionScope& layout);
    ObjectPreparer(const ObjectPreparer&) = delete;
    ObjectPreparer& operator=(const ObjectPreparer&) = delete;

    // `prepared.object` starts as a copy of `source`.
    void prepare(PreparedObject& prepared, const ReportObject& source);
    // Applies the highlights whose condition holds; false when one hides the object.
    bool applyHighlights(ReportObject& object);
    // The expression's value; invalid, with `ok` false and a log line, when it cannot be
    // evaluated.
    QVariant evaluateSafely(const QString& expression, const QString& where, bool* ok = nullptr);
    // A condition's value read as true or false, as filters and highlights read it.
    static bool isTrue(const QVariant& value);

private:
    // Text expanded and wrapped; the memo's width follows its text with AutoWidth, its height
    // with ActualHeight.
    void prepareMemo(PreparedObject& prepared, const ReportObject& source);
    // From its field, its linked file in the template's folder, or its own picture.
    void preparePicture(PreparedObject& prepared, const ReportObject& source);
    // Encoded from its field, expression or text, and sized to the code where it sizes itself.
    void prepareBarcode(PreparedObject& prepared, const ReportObject& source);
    void prepareCheckBox(ReportObject& object, const ReportObject& source);
    QString expandText(const ReportObject& object);
    QString formatExpression(const QString& content, const DisplayFormat& format,
                             const ReportObject& object);
    // What a highlight's condition calls Value: the object's field or first expression.
    QVariant objectValue(const ReportObject& object);
    QImage loadImage(const QVariant& value, const QString& where);

    // The layout's scope, and Value while a highlight's condition is evaluated.
    QVariant fieldValue(const QString& dataset, const QString& field) override;
    bool nameValue(const QString& name, QVariant& value) override;
    QVariant aggregateValue(const ExpressionNode& node) override;

    const LayoutContext& m_context;
    ExpressionEngine& m_expressions;
    ExpressionScope& m_layout;
    std::optional<QVariant> m_highlightValue;
};
