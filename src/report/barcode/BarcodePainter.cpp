/*
 * Turns a barcode description (type name, text, sizes, rotation, font) into rows of dark runs and
 * draws them. The constructor cleans up the spec and looks the type name up in kTypes. It adjusts
 * the text for the symbology, then encodes it with zint for linear and matrix codes or with QrCode
 * for QR. Each path fills m_rows with runs measured in narrow and wide module counts, or stores a
 * message in m_error. naturalSize reports the space the symbol needs in report units; paint places
 * it in the rect through a quarter-turn transform, and paintModules snaps bar edges to device
 * pixels when the device axes stay parallel to the symbol's. The free functions barcodeNaturalSize
 * and paintBarcode build a fresh painter, and so encode again, on every call.
 */
#include "report/barcode/BarcodePainter.h"

#include "report/barcode/QrCode.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QStringEncoder>
#include <algorithm>
#include <cmath>
#include <memory>
#include <zint.h>

// Category for the warnings logOnce writes about barcodes that cannot be drawn.
Q_LOGGING_CATEGORY(lcBarcode, "printserver.report.barcode")

namespace {

// Family picks the encoder: Qr goes through QrCode, Matrix and Linear through zint, and both Qr
// and Matrix set m_twoDimensional, which gives square module rows and quiet zones.
enum class Family
{
    Linear,
    Qr,
    Matrix
};

// Text adjustment the constructor's Linear branch applies before zint encodes; every other family
// ignores it.
enum class Prepare
{
    None,
    Codabar, // start and stop characters added when the text has none
    Ean8,    // padded to 7 digits
    Ean13,   // padded to 12 digits
    UpcE1,   // number system 1 put in front of a 6-digit text
    Supp2,   // padded to 2 digits
    Supp5,   // padded to 5 digits
    Gs1,     // application identifiers in brackets or parentheses
    Code39   // human-readable text without the start and stop asterisks
};

// One entry of kTypes, which findType returns by pointer; entries are static, so the pointer stays
// valid.
struct TypeInfo
{
    // Matched against the template's BarType ignoring case.
    const char* name;
    Family family;
    // A zint BARCODE_* constant; for the Qr family it is kept but not read, because encodeQr calls
    // QrCode.
    int symbology;
    // Length in zint modules of a wide element for the two-width codes, whose wide-to-narrow
    // ratio the template chooses; 0 for every other code.
    int wideModules;
    bool checkDigitOption; // zint adds an optional check digit through option_2 = 1
    Prepare prepare;
    // Added to the along size only when showText is set; UPC-A, for example, takes 8 units before
    // the bars and 9 after.
    double leadingDigits;  // report units the human-readable digits take before the bars
    double trailingDigits; // and after them
};

// The BarType names templates write, and the symbology each one is drawn as. Code 128 A and C
// use zint's automatic code set choice: the decoded data are the same.
const TypeInfo kTypes[] = {
    {"bcCode_2_5_interleaved", Family::Linear, BARCODE_C25INTER, 3, true, Prepare::None, 0, 0},
    {"bcCode_2_5_industrial", Family::Linear, BARCODE_C25IND, 3, true, Prepare::None, 0, 0},
    {"bcCode_2_5_matrix", Family::Linear, BARCODE_C25STANDARD, 3, true, Prepare::None, 0, 0},
    {"bcCode39", Family::Linear, BARCODE_CODE39, 2, true, Prepare::Code39, 0, 0},
    {"bcCode39Extended", Family::Linear, BARCODE_EXCODE39, 2, true, Prepare::None, 0, 0},
    {"bcCode128A", Family::Linear, BARCODE_CODE128, 0, false, Prepare::None, 0, 0},
    {"bcCode128B", Family::Linear, BARCODE_CODE128B, 0, false, Prepare::None, 0, 0},
    {"bcCode128C", Family::Linear, BARCODE_CODE128, 0, false, Prepare::None, 0, 0},
    {"bcCode128", Family::Linear, BARCODE_CODE128, 0, false, Prepare::None, 0, 0},
    {"bcCode93", Family::Linear, BARCODE_CODE93, 0, false, Prepare::None, 0, 0},
    {"bcCode93Extended", Family::Linear, BARCODE_CODE93, 0, false, Prepare::None, 0, 0},
    {"bcCodeMSI", Family::Linear, BARCODE_MSI_PLESSEY, 2, true, Prepare::None, 0, 0},
    {"bcCodePostNet", Family::Linear, BARCODE_POSTNET, 0, false, Prepare::None, 0, 0},
    {"bcCodeCodabar", Family::Linear, BARCODE_CODABAR, 2, true, Prepare::Codabar, 0, 0},
    {"bcCodeEAN8", Family::Linear, BARCODE_EANX, 0, false, Prepare::Ean8, 0, 0},
    {"bcCodeEAN13", Family::Linear, BARCODE_EANX, 0, false, Prepare::Ean13, 8, 0},
    {"bcCodeUPC_A", Family::Linear, BARCODE_UPCA, 0, false, Prepare::None, 8, 9},
    {"bcCodeUPC_E0", Family::Linear, BARCODE_UPCE, 0, false, Prepare::None, 0, 9},
    {"bcCodeUPC_E1", Family::Linear, BARCODE_UPCE, 0, false, Prepare::UpcE1, 0, 9},
    {"bcCodeUPC_Supp2", Family::Linear, BARCODE_EANX, 0, false, Prepare::Supp2, 0, 0},
    {"bcCodeUPC_Supp5", Family::Linear, BARCODE_EANX, 0, false, Prepare::Supp5, 0, 0},
    {"bcCodeEAN128", Family::Linear, BARCODE_GS1_128, 0, false, Prepare::Gs1, 0, 0},
    {"bcCodeEAN128A", Family::Linear, BARCODE_GS1_128, 0, false, Prepare::Gs1, 0, 0},
    {"bcCodeEAN128B", Family::Linear, BARCODE_GS1_128, 0, false, Prepare::Gs1, 0, 0},
    {"bcCodeEAN128C", Family::Linear, BARCODE_GS1_128, 0, false, Prepare::Gs1, 0, 0},
    {"bcGS1Code128", Family::Linear, BARCODE_GS1_128, 0, false, Prepare::Gs1, 0, 0},
    {"bcCodeUSPSIntelligentMail", Family::Linear, BARCODE_USPS_IMAIL, 0, false, Prepare::None, 0,
     0},
    {"bcCode_ITF_14", Family::Linear, BARCODE_ITF14, 3, false, Prepare::None, 0, 0},
    {"bcPharmacode", Family::Linear, BARCODE_PHARMA, 0, false, Prepare::None, 0, 0},
    {"bcDeutsche_Post_Identcode", Family::Linear, BARCODE_DPIDENT, 3, false, Prepare::None, 0, 0},
    {"bcDeutsche_Post_Leitcode", Family::Linear, BARCODE_DPLEIT, 3, false, Prepare::None, 0, 0},
    {"bcCodePlessey", Family::Linear, BARCODE_PLESSEY, 3, false, Prepare::None, 0, 0},
    {"bcCodeQR", Family::Qr, BARCODE_QRCODE, 0, false, Prepare::None, 0, 0},
    {"bcCodePDF417", Family::Matrix, BARCODE_PDF417, 0, false, Prepare::None, 0, 0},
    {"bcCodeDataMatrix", Family::Matrix, BARCODE_DATAMATRIX, 0, false, Prepare::None, 0, 0},
    {"bcCodeAztec", Family::Matrix, BARCODE_AZTEC, 0, false, Prepare::None, 0, 0},
};

// Linear scan of kTypes, returning the first name equal to `name` ignoring case, or null for an
// unknown name, which the constructor turns into m_error.
const TypeInfo* findType(const QString& name)
{
    for (const TypeInfo& info : kTypes) {
        if (name.compare(QLatin1String(info.name), Qt::CaseInsensitive) == 0)
            return &info;
    }
    return nullptr;
}

// Human-readable line: Arial 9 pt at most, as the designer draws it.
constexpr double kMaxTextPixels = 12.0;
// Range that zoom is clamped to once it is known to be finite and positive; a zoom of 100 becomes
// 50.
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 50.0;

// Rounds to the nearest multiple of 90 and wraps into 0..270; -100 gives lround(-1.11) = -1, then
// ((-1 % 4) + 4) % 4 = 3, so 270; 135 rounds half away from zero to 2 turns, so 180.
int quarterTurn(int degrees)
{
    const int turns = static_cast<int>(std::lround(degrees / 90.0));
    return ((turns % 4) + 4) % 4 * 90;
}

// Left-pads with zeros; "1234" to length 7 gives "0001234", and text already that long or longer
// is returned unchanged.
QString padDigits(const QString& text, int length)
{
    return text.size() < length ? QString(length - text.size(), QLatin1Char('0')) + text : text;
}

// Logs a barcode that cannot be drawn once per distinct reason, so a job of many tickets does
// not fill the log with the same line.
void logOnce(const QString& message)
{
    // Shared by every painter on every thread, so the mutex guards each read and write of `seen`.
    static QMutex mutex;
    static QSet<QString> seen;
    QMutexLocker lock(&mutex);
    // Once more than 256 distinct messages are held, the set is emptied, so older messages can be
    // logged again.
    if (seen.size() > 256)
        seen.clear();
    if (!seen.contains(message)) {
        seen.insert(message);
        qCWarning(lcBarcode).noquote() << message;
    }
}

// Lets ZintSymbol free a ZBarcode_Create result on every early return of the encode methods.
struct ZintDeleter
{
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using ZintSymbol = std::unique_ptr<zint_symbol, ZintDeleter>;

// Maps a rectangle given in whole device pixels along and across the symbol to the device,
// for a symbol whose axes are parallel to the device's.
struct DeviceAxes
{
    // Device pixel where the symbol's local (0, 0) lands, rounded to whole pixels by paintModules.
    int originX = 0;
    int originY = 0;
    // paintModules sets each step component to -1, 0 or 1, so one axis is always along x and the
    // other along y.
    int alongX = 0, alongY = 0;   // unit step along the symbol
    int acrossX = 0, acrossY = 0; // unit step across it

    // Maps both corners and then normalises, so negative steps still give a positive size; with
    // originX 100 and alongX -1, along 0..10 maps to x0 = 100 and x1 = 90, giving a rect at x 90
    // of width 10.
    QRect rect(int along0, int along1, int across0, int across1) const
    {
        const int x0 = originX + alongX * along0 + acrossX * across0;
        const int y0 = originY + alongY * along0 + acrossY * across0;
        const int x1 = originX + alongX * along1 + acrossX * across1;
        const int y1 = originY + alongY * along1 + acrossY * across1;
        return QRect(QPoint(std::min(x0, x1), std::min(y0, y1)),
                     QSize(std::abs(x1 - x0), std::abs(y1 - y0)));
    }
};

// Where element edges fall on the device's pixel grid along one axis of the symbol. When whole
// pixels per module come within a few per cent of the wanted size, every narrow element gets the
// same whole number of pixels and every wide one its multiple: the crispest bars, the ratio
// exact. Otherwise (a module of 2.4 pixels, say) each edge is put on the pixel nearest its exact
// place, so the symbol keeps its length and never runs into its neighbours.
struct PixelGrid
{
    // True when narrow and wide hold whole pixel widths; false when edge rounds exact positions
    // instead.
    bool uniform = true;
    int narrow = 1;
    int wide = 1;
    // Exact pixels per narrow module, kept above zero so the non-uniform path has a usable scale.
    double exact = 1;
    double ratio = 1;

    // For 2.04 pixels per module, 2 lies within +2 % and -10 %, so uniform with narrow 2; for 2.4,
    // the rounded 2 is below 2.16 and so is the floor, so non-uniform; for 0.6, whole becomes 1.
    static PixelGrid fit(double pixelsPerModule, double ratio)
    {
        PixelGrid grid;
        grid.exact = std::max(pixelsPerModule, 1e-6);
        grid.ratio = ratio;
        const double rounded = std::max(1.0, std::round(pixelsPerModule));
        const double below = std::max(1.0, std::floor(pixelsPerModule));
        double whole = 0;
        // A rounded width may exceed the exact one by 2 per cent at most or fall short by 10 per
        // cent at most; otherwise the floor is tried against the same 10 per cent, so 2.7
        // (rounding to 3, floor 2) stays non-uniform.
        if (rounded <= pixelsPerModule * 1.02 && rounded >= pixelsPerModule * 0.9)
            whole = rounded;
        else if (below >= pixelsPerModule * 0.9)
            whole = below;
        // Sub-pixel modules are forced to one whole pixel, even though the symbol then grows.
        if (pixelsPerModule < 1)
            whole = 1; // a module is never thinner than one pixel
        grid.uniform = whole > 0;
        grid.narrow = static_cast<int>(whole);
        // Wide is the ratio times narrow, rounded, and never below narrow; narrow 2 with ratio 2.5
        // gives 5.
        grid.wide = std::max(grid.narrow, static_cast<int>(std::lround(ratio * whole)));
        return grid;
    }

    // The pixel offset after `narrowCount` narrow and `wideCount` wide elements.
    int edge(int narrowCount, int wideCount) const
    {
        if (uniform)
            return narrowCount * narrow + wideCount * wide;
        return static_cast<int>(std::lround((narrowCount + wideCount * ratio) * exact));
    }
};

// Returns -1 for zero as well as for negatives.
int signOf(double value)
{
    return value > 0 ? 1 : -1;
}

} // namespace

// Its 12 pixels equal kMaxTextPixels, so textFont leaves this default unchanged.
QFont BarcodeSpec::defaultFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    return font;
}

// Each numeric field is made finite and put into range before encoding, so the size arithmetic
// never meets NaN or a zero module.
BarcodePainter::BarcodePainter(const BarcodeSpec& barcodeSpec) : m_spec(barcodeSpec)
{
    if (!std::isfinite(m_spec.zoom) || m_spec.zoom <= 0)
        m_spec.zoom = 1.0;
    // NaN and non-positive zoom became 1.0 first; clamping then bounds the rest.
    m_spec.zoom = std::clamp(m_spec.zoom, kMinZoom, kMaxZoom);
    if (!std::isfinite(m_spec.wideBarRatio))
        m_spec.wideBarRatio = 2.0;
    // Ratio between 1 and 5: NaN becomes 2, 7 becomes 5.
    m_spec.wideBarRatio = std::clamp(m_spec.wideBarRatio, 1.0, 5.0);
    m_spec.rotation = quarterTurn(m_spec.rotation);
    if (!std::isfinite(m_spec.pixelSize) || m_spec.pixelSize <= 0)
        m_spec.pixelSize = 4.0;
    if (!std::isfinite(m_spec.pdfPixelWidth) || m_spec.pdfPixelWidth <= 0)
        m_spec.pdfPixelWidth = 2.0;
    if (!std::isfinite(m_spec.pdfPixelHeight) || m_spec.pdfPixelHeight <= 0)
        m_spec.pdfPixelHeight = 6.0;
    // Quiet zone in modules, bounded to 0..100 on each side.
    m_spec.quietZone = std::clamp(m_spec.quietZone, 0, 100);

    // Unknown type or empty text sets m_error and leaves m_rows empty.
    const TypeInfo* info = findType(m_spec.type);
    if (!info) {
        m_error = QStringLiteral("unknown barcode type \"%1\"").arg(m_spec.type);
        return;
    }
    // Also guards text.front() and text.back() in the Codabar case, which would not be valid on an
    // empty string.
    if (m_spec.text.isEmpty()) {
        m_error = QStringLiteral("%1: no text to encode").arg(QLatin1String(info->name));
        return;
    }

    switch (info->family) {
    case Family::Qr:
        m_twoDimensional = true;
        encodeQr();
        break;
    case Family::Matrix:
        m_twoDimensional = true;
        // m_pdf417 makes moduleAlong and moduleAcross use pdfPixelWidth and pdfPixelHeight instead
        // of pixelSize.
        m_pdf417 = info->symbology == BARCODE_PDF417;
        encodeMatrix(info->symbology);
        break;
    case Family::Linear: {
        QString text = m_spec.text;
        int inputMode = UNICODE_MODE;
        switch (info->prepare) {
        case Prepare::Codabar: {
            // "123" becomes "A123B", "A123" becomes "A123B", and "a123d" is left alone.
            static const QString kStartStop = QStringLiteral("ABCDabcd");
            if (!kStartStop.contains(text.front()))
                text.prepend(QLatin1Char('A'));
            // The size test keeps a lone start letter from also serving as the stop: "A" becomes
            // "AB".
            if (text.size() < 2 || !kStartStop.contains(text.back()))
                text.append(QLatin1Char('B'));
            break;
        }
        case Prepare::Ean8:
            // Shorter digit strings get leading zeros ("1234" becomes "0001234"); longer ones are
            // passed to zint as they are.
            text = padDigits(text, 7);
            break;
        case Prepare::Ean13:
            text = padDigits(text, 12);
            break;
        case Prepare::UpcE1:
            // A 6-digit text gains number system 1 ("123456" becomes "1123456"); any other length
            // is left as written.
            if (text.size() == 6)
                text.prepend(QLatin1Char('1'));
            break;
        case Prepare::Supp2:
            text = padDigits(text, 2);
            break;
        case Prepare::Supp5:
            text = padDigits(text, 5);
            break;
        case Prepare::Gs1:
            // Parentheses need GS1PARENS_MODE; square brackets are zint's plain GS1 syntax; text
            // with neither is rejected before zint is called.
            inputMode = GS1_MODE;
            if (text.contains(QLatin1Char('(')))
                inputMode |= GS1PARENS_MODE;
            else if (!text.contains(QLatin1Char('[')))
                m_error = QStringLiteral("%1: \"%2\" has no application identifier such as (01)")
                              .arg(QLatin1String(info->name), m_spec.text);
            break;
        case Prepare::None:
        case Prepare::Code39:
            break;
        }
        // A preparation error skips encoding and keeps its own message, unwrapped.
        if (!m_error.isEmpty())
            return;
        // Only symbologies flagged checkDigitOption pass option_2 = 1, and only when the template
        // asks for a checksum.
        const int option2 = (info->checkDigitOption && m_spec.calcCheckSum) ? 1 : 0;
        encodeLinear(info->symbology, text.toUtf8(), inputMode, option2);
        if (m_error.isEmpty()) {
            // zint's readable Code 39 text carries the start and stop asterisks; "*ABC*" is shown
            // as "ABC".
            if (info->prepare == Prepare::Code39) {
                while (m_humanText.startsWith(QLatin1Char('*')))
                    m_humanText.remove(0, 1);
                while (m_humanText.endsWith(QLatin1Char('*')))
                    m_humanText.chop(1);
            }
            // Without the text line, no side margins are reserved for the digits.
            if (m_spec.showText) {
                m_leadingExtra = info->leadingDigits;
                m_trailingExtra = info->trailingDigits;
            }
        }
        // Wraps zint's own message with the type name and the template's original text.
        if (!m_error.isEmpty())
            m_error = QStringLiteral("%1: cannot encode \"%2\": %3")
                          .arg(QLatin1String(info->name), m_spec.text, m_error);
        break;
    }
    }
    // Matrix and QR encoding leave m_humanText empty, so 2-D codes show the raw template text when
    // showText is set.
    if (m_spec.showText && m_humanText.isEmpty() && m_twoDimensional)
        m_humanText = m_spec.text;
}

// The data array is taken by value and must outlive ZBarcode_Encode, which reads it through
// constData.
void BarcodePainter::encodeLinear(int symbology, QByteArray data, int inputMode, int option2)
{
    ZintSymbol symbol(ZBarcode_Create());
    if (!symbol) {
        m_error = QStringLiteral("out of memory");
        return;
    }
    symbol->symbology = symbology;
    symbol->input_mode = inputMode;
    symbol->option_2 = option2;
    const int result =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                        static_cast<int>(data.size()));
    // zint results below ZINT_ERROR are warnings, and the symbol is still used.
    if (result >= ZINT_ERROR) {
        m_error = QString::fromUtf8(symbol->errtxt);
        return;
    }
    // wideModules is looked up again from the type name; the constructor has already checked that
    // it exists.
    const TypeInfo* info = findType(m_spec.type);
    takeRows(*symbol, info ? info->wideModules : 0);
    // zint's human-readable line, including any check digit it added.
    m_humanText = QString::fromUtf8(reinterpret_cast<const char*>(symbol->text));
}

void BarcodePainter::encodeMatrix(int symbology)
{
    ZintSymbol symbol(ZBarcode_Create());
    if (!symbol) {
        m_error = QStringLiteral("out of memory");
        return;
    }
    symbol->symbology = symbology;
    symbol->input_mode = UNICODE_MODE;
    // Out-of-range PDF417 settings are skipped, leaving zint's defaults: error correction 0..8,
    // columns 1..30, rows 1..90.
    if (symbology == BARCODE_PDF417) {
        if (m_spec.pdfErrorCorrection >= 0 && m_spec.pdfErrorCorrection <= 8)
            symbol->option_1 = m_spec.pdfErrorCorrection;
        if (m_spec.pdfColumns > 0 && m_spec.pdfColumns <= 30)
            symbol->option_2 = m_spec.pdfColumns;
        if (m_spec.pdfRows > 0 && m_spec.pdfRows <= 90)
            symbol->option_3 = m_spec.pdfRows;
    }
    QByteArray data = m_spec.text.toUtf8();
    int result =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                        static_cast<int>(data.size()));
    // Retried only when a row count was forced; any other failure becomes m_error.
    if (result >= ZINT_ERROR && symbology == BARCODE_PDF417 && symbol->option_3 != 0) {
        // A row count the data do not fit: let the encoder choose rather than print nothing.
        ZBarcode_Clear(symbol.get());
        symbol->option_3 = 0;
        result =
            ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<int>(data.size()));
    }
    if (result >= ZINT_ERROR) {
        m_error = QStringLiteral("%1: cannot encode \"%2\": %3")
                      .arg(m_spec.type, m_spec.text, QString::fromUtf8(symbol->errtxt));
        return;
    }
    // wideModules 0 makes every run narrow modules only.
    takeRows(*symbol, 0);
    // Equal weights; paintModules sizes 2-D rows from moduleAcross, so the zint row heights play
    // no part.
    for (Row& row : m_rows)
        row.weight = 1.0;
}

void BarcodePainter::encodeQr()
{
    // Level L unless the name is ecm, ecq or ech, compared ignoring case.
    QrCode::Level level = QrCode::Level::L;
    const QString wanted = m_spec.qrErrorLevel.toLower();
    if (wanted == QLatin1String("ecm"))
        level = QrCode::Level::M;
    else if (wanted == QLatin1String("ecq"))
        level = QrCode::Level::Q;
    else if (wanted == QLatin1String("ech"))
        level = QrCode::Level::H;

    const QString encoding = m_spec.qrEncoding.toLower();
    QByteArray bytes;
    bool segmented = false;
    if (encoding == QLatin1String("qriso88591")) {
        bytes = m_spec.text.toLatin1();
    } else if (encoding == QLatin1String("qrutf8bom")) {
        bytes = QByteArray("\xEF\xBB\xBF") + m_spec.text.toUtf8();
    } else if (encoding == QLatin1String("qrshift_jis")) {
        QStringEncoder encoder("Shift_JIS");
        // Falls back to UTF-8 when Qt has no Shift_JIS encoder.
        bytes = encoder.isValid() ? QByteArray(encoder.encode(m_spec.text)) : m_spec.text.toUtf8();
    } else if (encoding == QLatin1String("qrutf8nobom")) {
        bytes = m_spec.text.toUtf8();
    } else {
        // Automatic, numeric and alphanumeric: the encoder picks the densest mode per segment.
        bytes = m_spec.text.toUtf8();
        // Text with a NUL byte is encoded as raw bytes; everything else goes through fromText,
        // which chooses modes per segment.
        segmented = !bytes.contains('\0');
    }

    const QrCode code =
        segmented ? QrCode::fromText(bytes, level) : QrCode::fromBytes(bytes, level);
    if (code.failure() != QrCode::Failure::None) {
        m_error = QStringLiteral("bcCodeQR: cannot encode \"%1\": %2")
                      .arg(m_spec.text, code.failure() == QrCode::Failure::TooLong
                                            ? QStringLiteral("text too long")
                                            : QStringLiteral("invalid input"));
        return;
    }
    // QR symbols are square: width modules both ways, every module narrow.
    const int width = code.width();
    m_unitsN = width;
    m_rowCount = width;
    m_rows.resize(width);
    for (int r = 0; r < width; ++r) {
        Row& row = m_rows[r];
        int c = 0;
        while (c < width) {
            if (!code.isDark(c, r)) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < width && code.isDark(c, r))
                ++c;
            // Only dark runs are stored; a row dark at columns 2..4 gives Run{2, 0, 3, 0}.
            row.runs.append(Run{start, 0, c - start, 0});
        }
    }
}

// Reads zint's packed rows: column c is bit c & 7 of byte c >> 3 of encoded_data[r], and each run
// of equal bits becomes one run of elements.
void BarcodePainter::takeRows(const zint_symbol& symbol, int wideModules)
{
    m_rows.clear();
    m_unitsN = 0;
    m_unitsW = 0;
    m_rowCount = symbol.rows;
    for (int r = 0; r < symbol.rows; ++r) {
        Row row;
        // A row height of 0 is read as weight 1.
        row.weight = symbol.row_height[r] > 0 ? symbol.row_height[r] : 1.0;
        int posN = 0;
        int posW = 0;
        int c = 0;
        while (c < symbol.width) {
            const auto bit = [&](int column) {
                return (symbol.encoded_data[r][column >> 3] >> (column & 7)) & 1;
            };
            const int dark = bit(c);
            const int start = c;
            while (c < symbol.width && bit(c) == dark)
                ++c;
            const int length = c - start;
            // A run of two-width elements is taken as wide elements first: adjacent elements
            // of one colour only occur as a wide one followed by narrow ones.
            const int wide = wideModules > 0 ? length / wideModules : 0;
            // With wideModules 3, a 7-module run is 2 wide and 1 narrow; light runs only advance
            // posN and posW.
            const int narrow = wideModules > 0 ? length % wideModules : length;
            if (dark)
                row.runs.append(Run{posN, posW, narrow, wide});
            posN += narrow;
            posW += wide;
        }
        // Unit counts, and so symbolAlong, come from the first row only.
        if (r == 0) {
            m_unitsN = posN;
            m_unitsW = posW;
        }
        m_rows.append(row);
    }
}

// Report units per narrow module: zoom for linear codes, pixelSize times zoom for 2-D,
// pdfPixelWidth times zoom for PDF417; the default pixelSize 4 at zoom 1.5 gives 6.
double BarcodePainter::moduleAlong() const
{
    if (m_pdf417)
        return m_spec.pdfPixelWidth * m_spec.zoom;
    if (m_twoDimensional)
        return m_spec.pixelSize * m_spec.zoom;
    return m_spec.zoom;
}

// Equal to moduleAlong except for PDF417, whose default 2 by 6 gives rows three times as tall as a
// module is wide.
double BarcodePainter::moduleAcross() const
{
    if (m_pdf417)
        return m_spec.pdfPixelHeight * m_spec.zoom;
    return moduleAlong();
}

// 60 narrow and 10 wide units at ratio 2.5 and zoom 1 give 60 + 25 = 85 report units.
double BarcodePainter::symbolAlong() const
{
    return (m_unitsN + m_unitsW * m_spec.wideBarRatio) * moduleAlong();
}

// A point size is turned into pixels at 96/72 and capped at 12: 10 pt is 13.3 px and becomes 12, 6
// pt becomes 8 px.
QFont BarcodePainter::textFont() const
{
    QFont font = m_spec.font;
    double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    // The negated test also catches NaN.
    if (!(pixels > 0))
        pixels = kMaxTextPixels;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::min(pixels, kMaxTextPixels)))));
    return font;
}

// Height of the text line, rounded up to whole units; 0 when no text will be drawn.
double BarcodePainter::textBand() const
{
    if (!m_spec.showText || m_humanText.isEmpty())
        return 0;
    return std::ceil(QFontMetricsF(textFont()).height());
}

// Linear codes take their height from the design; 2-D codes compute theirs: a 21-row QR at
// pixelSize 4, zoom 1 and quiet zone 4 is 84 + 32 units plus the text band.
double BarcodePainter::symbolAcross(double designAcross) const
{
    if (!m_twoDimensional)
        return std::max(0.0, designAcross);
    return m_rowCount * moduleAcross() + 2 * m_spec.quietZone * moduleAlong() + textBand();
}

// Returns an empty size for an invalid painter; the quiet zone is added along the symbol only for
// 2-D codes, and width and height swap at 90 and 270.
QSizeF BarcodePainter::naturalSize(const QSizeF& designSize) const
{
    if (!isValid())
        return QSizeF();
    const bool turned = m_spec.rotation == 90 || m_spec.rotation == 270;
    const double along = m_leadingExtra + symbolAlong() + m_trailingExtra +
                         2 * m_spec.quietZone * (m_twoDimensional ? moduleAlong() : 0);
    const double across = symbolAcross(turned ? designSize.width() : designSize.height());
    return turned ? QSizeF(across, along) : QSizeF(along, across);
}

void BarcodePainter::paint(QPainter& painter, const QRectF& rect) const
{
    if (!isValid()) {
        logOnce(m_error);
        return;
    }
    const bool turned = m_spec.rotation == 90 || m_spec.rotation == 270;
    // The symbol is drawn at its natural size from the rect's corner, not stretched to fill the
    // rect.
    const QSizeF size = naturalSize(rect.size());
    const double along = turned ? size.height() : size.width();
    const double across = turned ? size.width() : size.height();
    if (!(along > 0) || !(across > 0))
        return;

    // From the symbol's own frame (x along the bars' reading direction, y down across them,
    // text at the bottom) to report units, leading edge at the rect's edge for the rotation.
    QTransform toReport;
    // At 90 the symbol's x runs upward from the rect's bottom-left corner and the text band ends
    // up on the right; 180 starts from bottom-right, 270 from top-right.
    switch (m_spec.rotation) {
    case 90:
        toReport = QTransform(0, -1, 1, 0, rect.left(), rect.bottom());
        break;
    case 180:
        toReport = QTransform(-1, 0, 0, -1, rect.right(), rect.bottom());
        break;
    case 270:
        toReport = QTransform(0, 1, -1, 0, rect.right(), rect.top());
        break;
    default:
        toReport = QTransform::fromTranslate(rect.left(), rect.top());
        break;
    }

    const double text = textBand();
    // Only 2-D codes get a quiet zone here; linear codes use the leading and trailing digit space
    // instead.
    const double quiet = m_twoDimensional ? m_spec.quietZone * moduleAlong() : 0;
    // The bars get whatever height is left after the text band and both quiet zones, never below
    // zero.
    const QRectF symbolArea(m_leadingExtra + quiet, quiet, symbolAlong(),
                            std::max(0.0, across - text - 2 * quiet));
    paintModules(painter, symbolArea, toReport);

    if (text > 0) {
        painter.save();
        painter.setWorldTransform(toReport, true);
        painter.setFont(textFont());
        painter.setPen(m_spec.color);
        // The text spans the whole along length, digit space included, and is centred there.
        painter.drawText(QRectF(0, across - text, along, text), Qt::AlignHCenter | Qt::AlignTop,
                         m_humanText);
        painter.restore();
    }
}

// Draws the runs into `local`, which is in the symbol's frame before toReport is applied.
void BarcodePainter::paintModules(QPainter& painter, const QRectF& local,
                                  const QTransform& toReport) const
{
    if (m_rows.isEmpty() || local.height() <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    const QBrush ink(m_spec.color);

    // Local offset first, then the rotation to report units, then the painter's world and view
    // transforms, giving symbol units to device pixels.
    const QTransform toDevice = QTransform::fromTranslate(local.left(), local.top()) * toReport *
                                painter.combinedTransform();
    // straight means no rotation terms, quarter means a 90 or 270 turn; in either case edges can
    // be snapped to whole pixels.
    const bool straight = qFuzzyIsNull(toDevice.m12()) && qFuzzyIsNull(toDevice.m21());
    const bool quarter = qFuzzyIsNull(toDevice.m11()) && qFuzzyIsNull(toDevice.m22());
    const bool projective = !qFuzzyIsNull(toDevice.m13()) || !qFuzzyIsNull(toDevice.m23());

    // Weights of the rows, for 1-D codes whose bars have different heights (POSTNET).
    double totalWeight = 0;
    for (const Row& row : m_rows)
        totalWeight += row.weight;

    if ((straight || quarter) && !projective) {
        DeviceAxes axes;
        const QPointF origin = toDevice.map(QPointF(0, 0));
        axes.originX = static_cast<int>(std::lround(origin.x()));
        axes.originY = static_cast<int>(std::lround(origin.y()));
        double alongScale = 0;
        double acrossScale = 0;
        if (straight) {
            axes.alongX = signOf(toDevice.m11());
            axes.acrossY = signOf(toDevice.m22());
            alongScale = std::abs(toDevice.m11());
            acrossScale = std::abs(toDevice.m22());
        } else {
            axes.alongY = signOf(toDevice.m12());
            axes.acrossX = signOf(toDevice.m21());
            alongScale = std::abs(toDevice.m12());
            acrossScale = std::abs(toDevice.m21());
        }
        const PixelGrid along = PixelGrid::fit(moduleAlong() * alongScale, m_spec.wideBarRatio);
        const PixelGrid across = PixelGrid::fit(moduleAcross() * acrossScale, 1.0);
        // Fills then use device pixels directly; the restore at the end brings back both
        // transforms.
        painter.setViewTransformEnabled(false);
        painter.setWorldTransform(QTransform());
        int top = 0;
        int rowIndex = 0;
        double weightSoFar = 0;
        // Linear rows share the full height in proportion to weight: weights 1 and 3 in 40 pixels
        // end at 10 and 40.
        const int fullAcross = static_cast<int>(std::lround(local.height() * acrossScale));
        for (const Row& row : m_rows) {
            int bottom = 0;
            if (m_twoDimensional) {
                // 2-D row edges come from the across grid, so every row gets the same whole pixel
                // height when the grid is uniform.
                bottom = across.edge(++rowIndex, 0);
            } else {
                weightSoFar += row.weight;
                bottom = static_cast<int>(std::lround(fullAcross * weightSoFar / totalWeight));
            }
            // Rows that round to zero height are skipped, and so are zero-width runs.
            if (bottom > top) {
                for (const Run& run : row.runs) {
                    const int start = along.edge(run.startN, run.startW);
                    const int end = along.edge(run.startN + run.lengthN, run.startW + run.lengthW);
                    if (end > start)
                        painter.fillRect(axes.rect(start, end, top, bottom), ink);
                }
            }
            top = bottom;
        }
        painter.restore();
        return;
    }

    // Any other angle: draw in report units and let the device round.
    painter.setWorldTransform(QTransform::fromTranslate(local.left(), local.top()) * toReport,
                              true);
    // Without snapping, bars are placed at exact report positions and the device does the
    // rounding.
    const double narrow = moduleAlong();
    const double wide = narrow * m_spec.wideBarRatio;
    double top = 0;
    for (const Row& row : m_rows) {
        const double height =
            m_twoDimensional ? moduleAcross() : local.height() * row.weight / totalWeight;
        for (const Run& run : row.runs) {
            const double start = run.startN * narrow + run.startW * wide;
            const double length = run.lengthN * narrow + run.lengthW * wide;
            painter.fillRect(QRectF(start, top, length, height), ink);
        }
        top += height;
    }
    painter.restore();
}

// Checks a name against the same table the painter uses, ignoring case.
bool BarcodePainter::isKnownType(const QString& type)
{
    return findType(type) != nullptr;
}

// QR and the matrix codes count as two-dimensional; an unknown name does not.
bool BarcodePainter::isTwoDimensionalType(const QString& type)
{
    const TypeInfo* info = findType(type);
    return info && info->family != Family::Linear;
}

// Builds a temporary painter, so the text is encoded on every call.
QSizeF barcodeNaturalSize(const BarcodeSpec& barcodeSpec, const QSizeF& designSize)
{
    return BarcodePainter(barcodeSpec).naturalSize(designSize);
}

void paintBarcode(QPainter& painter, const QRectF& rect, const BarcodeSpec& barcodeSpec)
{
    BarcodePainter(barcodeSpec).paint(painter, rect);
}
