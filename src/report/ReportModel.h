#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// The in-memory form of a loaded template: pages holding bands holding objects. Geometry is in
// report units (96 per inch); paper sizes and margins are in millimetres, as in the file.
// Enumerations keep the order of the file's names, since a template may store the order value.

enum class HAlign
{
    Left,
    Right,
    Center,
    Block
};
enum class VAlign
{
    Top,
    Bottom,
    Center
};
enum class LineStyle
{
    Solid,
    Dash,
    Dot,
    DashDot,
    DashDotDot,
    Double,
    AltDot,
    Square
};
enum class StretchMode
{
    DontStretch,
    ActualHeight,
    MaxHeight
};
enum class ShiftMode
{
    DontShift,
    Always,
    WhenOverlapped
};
enum class ObjectAlign
{
    None,
    Left,
    Right,
    Center,
    Width,
    Bottom,
    Client
};
enum class FormatKind
{
    Text,
    Numeric,
    DateTime,
    Boolean
};
enum class ShapeKind
{
    Rectangle,
    RoundRectangle,
    Ellipse,
    Triangle,
    Diamond,
    Diagonal1,
    Diagonal2
};
enum class BrushKind
{
    Solid,
    Clear,
    Horizontal,
    Vertical,
    FDiagonal,
    BDiagonal,
    Cross,
    DiagCross
};
enum class FillKind
{
    Brush,
    Gradient,
    Glass
};
enum class GradientStyle
{
    Horizontal,
    Vertical,
    Elliptic,
    Rectangle,
    VertCenter,
    HorizCenter
};
enum class ObjectKind
{
    Memo,
    Picture,
    Barcode,
    Barcode2D,
    Line,
    Shape,
    Gradient,
    CheckBox,
    Subreport,
    Other
};
enum class BandKind
{
    ReportTitle,
    ReportSummary,
    PageHeader,
    PageFooter,
    ColumnHeader,
    ColumnFooter,
    Data,
    Header,
    Footer,
    GroupHeader,
    GroupFooter,
    Child,
    Overlay
};

// Font.Style bits as stored in templates.
enum FontStyleBit
{
    kFontBold = 1,
    kFontItalic = 2,
    kFontUnderline = 4,
    kFontStrikeOut = 8
};
// Frame.Typ bits as stored in templates.
enum FrameSideBit
{
    kFrameLeft = 1,
    kFrameRight = 2,
    kFrameTop = 4,
    kFrameBottom = 8
};

struct ReportFont
{
    QString name = QStringLiteral("Arial");
    double height = 13; // em height in report px (the file's negative Font.Height, made positive)
    int style = 0;      // FontStyleBit flags
    QColor color = QColor(Qt::black);
    int charset = 1;
};

struct FrameLine
{
    QColor color = QColor(Qt::black); // invalid = no line
    LineStyle style = LineStyle::Solid;
    double width = 1;
};

struct ReportFrame
{
    int sides = 0; // FrameSideBit flags
    FrameLine left, top, right, bottom;
    bool dropShadow = false;
    double shadowWidth = 4;
    QColor shadowColor = QColor(Qt::black);
};

struct ReportFill
{
    FillKind kind = FillKind::Brush;
    QColor backColor; // invalid = transparent
    QColor foreColor = QColor(Qt::black);
    BrushKind style = BrushKind::Solid;
    QColor startColor = QColor(Qt::white);
    QColor endColor = QColor(Qt::gray);
    GradientStyle gradientStyle = GradientStyle::Horizontal;
};

struct DisplayFormat
{
    FormatKind kind = FormatKind::Text;
    QString formatStr;
    QString decimalSeparator;
    QString thousandSeparator;
};

// A conditional format: when its condition holds for the row being printed, the object takes
// this font, fill or frame, or is hidden.
struct ReportHighlight
{
    QString condition;
    bool applyFont = true;
    bool applyFill = true;
    bool applyFrame = false;
    bool visible = true;
    ReportFont font; // the object's own font with the highlight's changes (red by default)
    ReportFill fill;
    ReportFrame frame;
};

struct BarcodeProperties
{
    QString barType;    // the template's name, e.g. "bcCode39" or "bcCodeQR"
    QString expression; // evaluated per row; wins over text
    QString text;
    double rotation = 0;
    double zoom = 1; // narrow module width in report px
    double wideBarRatio = 2;
    bool calcCheckSum = false;
    bool showText = true;
    bool autoSize = true;
    QHash<QString, QString>
        barProperties; // 2-D settings, keyed without the "BarProperties." prefix
};

// What every page, band and object has.
class ReportComponent
{
public:
    virtual ~ReportComponent() = default;

    QString name;
    QString className; // the template's element name, e.g. "TfrxMemoView"
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool visible = true;

protected:
    ReportComponent() = default;
    ReportComponent(const ReportComponent&) = default;
    ReportComponent& operator=(const ReportComponent&) = default;
};

// One drawable object. It is a plain value: the layout copies it for every instance it places.
class ReportObject final : public ReportComponent
{
public:
    ObjectKind kind = ObjectKind::Other;
    bool printable = true;
    ReportFont font;
    bool parentFont = true;
    ReportFrame frame;
    ReportFill fill;
    ObjectAlign align = ObjectAlign::None;
    ShiftMode shiftMode = ShiftMode::Always;
    StretchMode stretchMode = StretchMode::DontStretch;
    QString dataSetName;
    QString dataField;

    // Text (memos)
    QString text;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool wordBreak = false;
    bool autoWidth = false;
    double gapX = 2;
    double gapY = 1;
    double lineSpacing = 2;
    double charSpacing = 0;
    double paragraphGap = 0;
    double rotation = 0;
    bool clipped = true;
    bool allowExpressions = true;
    QString expressionOpen = QStringLiteral("[");
    QString expressionClose = QStringLiteral("]");
    bool allowHtmlTags = false;
    bool hideZeros = false;
    bool underlines = false;
    DisplayFormat displayFormat;
    std::vector<DisplayFormat> formats; // one per bracketed expression, when the file lists them
    std::vector<ReportHighlight> highlights; // applied in order; later ones win

    // Pictures
    QImage picture;
    bool stretched = true;
    bool keepAspectRatio = true;
    bool center = false;
    QString fileLink;
    bool transparent = false;
    QColor transparentColor = QColor(Qt::white);

    // Barcodes, 1-D and 2-D
    BarcodeProperties barcode;
    double zoom() const { return barcode.zoom; }
    void setZoom(double zoom) { barcode.zoom = zoom; }

    // Lines and shapes
    bool diagonal = false;
    bool arrowStart = false;
    bool arrowEnd = false;
    double arrowWidth = 5;
    double arrowLength = 20;
    bool arrowSolid = false;
    ShapeKind shape = ShapeKind::Rectangle;
    double curve = 0;

    // Check boxes
    bool checked = true;

    // Subreports: the report page whose bands print inside this object
    QString subreportPage;
};

class ReportBand final : public ReportComponent
{
public:
    BandKind kind = BandKind::Data;
    int dataLevel = 1; // Master 1, Detail 2, Subdetail 3, DataBand4..6
    bool stretched = false;
    bool allowSplit = false;
    bool startNewPage = false;
    bool keepChild = false;
    QString child; // name of the child band printed right after this one
    bool printChildIfInvisible = false;
    bool printOnFirstPage = true;
    bool printOnLastPage = true;
    bool reprintOnNewPage = false;
    bool printOnTop = false;
    bool printIfDetailEmpty = false;
    QString dataSetName;
    int rowCount = 0;
    QString filter;
    QString condition;      // group headers
    int columns = 0;        // data bands: records side by side, left to right
    double columnWidth = 0; // report px; 0: the band's width shared out
    double columnGap = 0;   // report px
    ReportFont font;
    bool parentFont = true;
    ReportFrame frame;
    ReportFill fill;
    std::vector<std::unique_ptr<ReportObject>> objects;
};

class ReportPage final : public ReportComponent
{
public:
    bool isDataPage = false;
    double paperWidth = 210; // mm, as oriented
    double paperHeight = 297;
    int paperSize = 9;
    bool landscape = false;
    double leftMargin = 10;
    double rightMargin = 10;
    double topMargin = 10;
    double bottomMargin = 10;
    int columns = 0;                     // bands flow down one column, then the next
    double columnWidth = 0;              // mm
    std::vector<double> columnPositions; // mm from the left margin; empty: every columnWidth
    bool endlessHeight = false;
    bool endlessWidth = false;
    bool titleBeforeHeader = true;
    bool printIfEmpty = true;
    QString dataSetName;
    ReportFont font;
    ReportFrame frame;
    ReportFill fill;
    QImage backPicture; // drawn over the whole paper, under everything else
    bool backPictureVisible = true;
    bool backPicturePrintable = true;
    std::vector<std::unique_ptr<ReportBand>> bands;     // in file order
    std::vector<std::unique_ptr<ReportObject>> objects; // placed directly on the page
};

struct PrintOptions
{
    QString printer = QStringLiteral("Default");
    int copies = 1;
    bool showDialog = true;
    bool collate = true;
    QString pageNumbers;
};

struct ReportVariable
{
    QString name;
    QString category;
    QString value; // an expression, e.g. 'Corner Store'
};

struct ReportDatasetDecl
{
    QString dataSet;     // component name in the designer
    QString dataSetName; // alias used in expressions and bands
};
