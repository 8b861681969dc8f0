#pragma once

#include "report/ReportModel.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// Value-to-text rules of the templates: the designer's default text of a value, its display
// formats and the Delphi-style masks templates write.

QString valueToText(const QVariant& value);
// A value as a number; false when it is not one.
bool valueToNumber(const QVariant& value, double& number);

// Applies a display format; a value the format does not fit is shown as plain text.
QString formatDisplay(const QVariant& value, const DisplayFormat& format);

// FormatFloat masks: "#,##0.00", "0.0;(0.0);zero", "'R$ '#,##0.00".
QString formatFloatMask(double value, const QString& mask, QChar decimal = u'.',
                        QChar thousands = u',');
// Format specs for one number: "%2.2f", "%2,2n", "%d", "%2.2m", with text around them.
QString formatNumberSpec(double value, const QString& formatSpec,
                         const QString& decimalSeparator = {},
                         const QString& thousandSeparator = {});
// FormatDateTime masks: "dd/mm/yyyy", "dddd dd mmmm yyyy", "h:nn AM/PM", "hh:nn:ss".
QString formatDateTimeMask(const QDateTime& value, const QString& mask);
