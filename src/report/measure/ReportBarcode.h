#pragma once

#include "report/ReportModel.h"
#include "report/barcode/BarcodePainter.h"

// The barcode painter's description of a template's barcode object showing `value`.
BarcodeSpec barcodeSpecFor(const ReportObject& object, const QString& value);
