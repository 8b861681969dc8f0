#pragma once

#include "report/PreparedPage.h"

#include <QImage>

class QPainter;

// Draws a prepared page onto any paint device. The painter's coordinates must be device pixels
// at `dpi` with the origin at the paper's top-left corner; report units (96 per inch) are
// scaled to that. The painter's state is restored afterwards.
void renderPage(QPainter& painter, const PreparedPage& page, double dpi);

// The page as an image at `dpi`, white paper.
QImage renderPageImage(const PreparedPage& page, double dpi);
