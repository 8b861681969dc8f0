/*
 * Tests how the report engine evaluates bracketed expressions in memo text and applies memo
 * display options. Each case goes through `printed`, which builds a one-row in-memory dataset and
 * a page with one master band holding one memo. It also adds report variables, prepares the report
 * and returns what the memo printed. MemoText cases check the printed text and whether an
 * evaluation failure was logged. MemoFormat cases add raw memo attributes, and the Scripts test
 * checks that a report script is only logged, never run.
 */
#include "ReportTestSupport.h"
#include "report/Report.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// One expression case; `logged` is compared against whether the captured log mentions an
// evaluation failure.
struct TextCase
{
    const char* text;     // memo text as the designer stores it, before attribute escaping
    const char* expected; // what prints
    bool logged;          // an expression failed and was logged
};

// Ampersands must be replaced first: done later, the `&` inside the inserted `&#34;` would be
// escaped again into `&#38;#34;` and the memo text would come out wrong.
QString escapeAttribute(QString text)
{
    text.replace(u'&', QLatin1String("&#38;"));
    text.replace(u'"', QLatin1String("&#34;"));
    text.replace(u'<', QLatin1String("&#60;"));
    text.replace(u'>', QLatin1String("&#62;"));
    return text;
}

// Prints one memo over one row of dataset "DS" and returns its text.
QString printed(const QString& text, const QString& memoAttributes, LogCapture& log)
{
    // The row's values drive the expected outputs: Amount 1234.5 gives "1,234.50", Qty 3 gives
    // "003" and "6" through Doubled, and When is Saturday 14 June 2025 14:05. Zero exists only for
    // the HideZeros case.
    MemoryDataset ds({QStringLiteral("Name"), QStringLiteral("Amount"), QStringLiteral("Qty"),
                      QStringLiteral("Flag"), QStringLiteral("When"), QStringLiteral("Zero")},
                     {{QStringLiteral("Ann"), 1234.5, qint64(3), true,
                       QDateTime(QDate(2025, 6, 14), QTime(14, 5)), 0.0}});
    Report report;
    // Attached before loading, so messages from both loading and preparing reach `log`.
    log.attach(report);
    report.setDataset(QStringLiteral("DS"), &ds);
    // The replace puts a Variables block in front of the data page. ShopName's value is itself an
    // expression, a quoted string. Doubled's value is an already-escaped `<DS."Qty"> * 2`, so
    // `[Doubled]` evaluates to 3 * 2 = 6.
    report.loadFromData(
        pageTemplate(
            QStringLiteral("<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"10\" Width=\"377\" "
                           "DataSetName=\"DS\"><TfrxMemoView Name=\"m\" Width=\"300\" "
                           "Height=\"20\" %1 Text=\"%2\"/></TfrxMasterData>")
                .arg(memoAttributes, escapeAttribute(text)))
            .replace("<TfrxDataPage", "<Variables><item Name=\" Shop\"/><item Name=\"ShopName\" "
                                      "Value=\"'Corner Store'\"/><item Name=\"Doubled\" "
                                      "Value=\"&#60;DS.&#34;Qty&#34;&#62; * 2\"/></Variables>"
                                      "<TfrxDataPage"),
        QStringLiteral("expressions.fr3"));
    // The master band runs once for the single row, so memo "m" is expected once on the first
    // prepared page.
    report.prepareReport();
    for (const PreparedObject& prepared : report.preparedPages().at(0).objects)
        if (prepared.object.name == QLatin1String("m"))
            return prepared.object.text;
    // Returned when no object named "m" was prepared, so the comparison fails with a readable
    // value.
    return QStringLiteral("<missing>");
}

class MemoText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(MemoText, PrintsItsExpressionsFormatted)
{
    LogCapture log;
    const QString text = printed(QString::fromUtf8(GetParam().text), QString(), log);
    EXPECT_EQ(text, QString::fromUtf8(GetParam().expected)) << GetParam().text;
    // A failed expression prints as nothing and the rest of the text stays, as in
    // `[DS."Missing"]x` giving "x". Whether it failed is told only by the log phrase.
    EXPECT_EQ(!log.lines.filter(QStringLiteral("cannot be evaluated")).isEmpty(), GetParam().logged)
        << log.lines.join(u'\n').toStdString();
}

// Worth noting among the cases: Round takes halves to the even neighbour (2.5 gives 2, 3.5 gives
// 4). An unclosed bracket prints verbatim without logging. Format widths and precisions are
// capped, giving a length of 255 and 15 decimals, and an overflowing FormatFloat prints "inf".
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoText,
    ::testing::Values(
        TextCase{"[DS.\"Name\"]", "Ann", false},
        TextCase{"Dear [<DS.\"Name\">],", "Dear Ann,", false},
        TextCase{"[ds.\"name\"]", "Ann", false},
        TextCase{"Total: [<DS.\"Amount\"> * 2]", "Total: 2469", false},
        TextCase{"[DS.\"Amount\" #n%2.2f]", "1234.50", false},
        TextCase{"[DS.\"Amount\" #n%2,2f]", "1234,50", false},
        TextCase{"[DS.\"Amount\" #n%2.2n]", "1,234.50", false},
        TextCase{"[DS.\"Amount\" #n#,##0.00]", "1,234.50", false},
        TextCase{"[DS.\"Qty\" #n000]", "003", false},
        TextCase{"[DS.\"When\" #ddd/mm/yyyy]", "14/06/2025", false},
        TextCase{"[DS.\"When\" #dhh:nn]", "14:05", false},
        TextCase{"[DS.\"Flag\" #bNo,Yes]", "Yes", false},
        TextCase{"[ShopName] / [<ShopName>]", "Corner Store / Corner Store", false},
        TextCase{"[Doubled]", "6", false},
        TextCase{"[IIF(<DS.\"Qty\"> > 2, 'many', 'few')]", "many", false},
        TextCase{"[IIF([Line#] mod 2 = 0, 'even', 'odd')]", "odd", false},
        TextCase{"[7 div 2] [7 mod 2] [7 / 2] [2 + 3 * 4] [(2 + 3) * 4] [-3 + 1]",
                 "3 1 3.5 14 20 -2", false},
        TextCase{"[Copy('ABCDEF', 2, 3)][Length('abc')]", "BCD3", false},
        TextCase{"[UpperCase(Trim('  x '))][LowerCase('AB')]", "Xab", false},
        TextCase{"[IntToStr(42)] [FormatFloat('0.000', 2)] [Round(2.5)] [Round(3.5)]",
                 "42 2.000 2 4", false},
        TextCase{"[FormatDateTime('dddd dd mmmm yyyy', <DS.\"When\">)]", "Saturday 14 June 2025",
                 false},
        TextCase{"[FormatDateTime('h:nn AM/PM', <DS.\"When\">)] "
                 "[FormatDateTime('hh:nnAM/PM', <DS.\"When\">)]",
                 "2:05 PM 02:05PM", false},
        TextCase{"[(1 < 2) and not (3 = 4)] [('b' > 'a') or False]", "True True", false},
        TextCase{"['it''s' + ' ' + <DS.\"Name\">]", "it's Ann", false},
        TextCase{"[<DS.\"Name\"> <> '']", "True", false},
        TextCase{"[[Page#] + 1] of [TotalPages#]", "2 of 1", false},
        TextCase{"[PAGE#] [line#]", "1 1", false}, TextCase{"a[]b", "ab", false},
        TextCase{"no brackets at all", "no brackets at all", false},
        TextCase{"[DS.\"Missing\"]x", "x", true}, TextCase{"[Nobody.\"Name\"]x", "x", true},
        TextCase{"[1 +]y", "y", true}, TextCase{"[1 / 0]z", "z", true},
        TextCase{"[Unknown(1)]w", "w", true},
        TextCase{"[DS.\"Name\" unclosed", "[DS.\"Name\" unclosed", false},
        // Boundaries of the text functions.
        TextCase{"[Copy('ABCDEF', 6, 1)]|[Copy('ABCDEF', 6)]|[Copy('ABCDEF', 7, 1)]", "F|F|",
                 false},
        TextCase{"[Pos('CD', 'ABCDEF')] [Pos('A', 'ABC')] [Pos('X', 'ABC')]", "3 1 0", false},
        // Values that once stopped the program: integer division and mod of
        // any value, and numbers no whole number type holds.
        TextCase{"[1e300 div -1]x", "x", true}, TextCase{"[1e300 mod 7]x", "x", true},
        TextCase{"[-9223372036854775808 div -1]x", "x", true},
        TextCase{"[-9223372036854775808 mod -1] [7 div -1] [7 mod -1] [-7 mod 3]", "0 -7 0 -1",
                 false},
        TextCase{"[5 mod 0]x", "x", true}, TextCase{"[Round(1e300)]x", "x", true},
        TextCase{"[IntToStr(-1e300)]x", "x", true}, TextCase{"[Chr(70000)]x", "x", true},
        TextCase{"[not 1e300]x", "x", true}, TextCase{"[1e300 and 1]x", "x", true},
        TextCase{"[<DS.\"When\"> + 1e300]x", "x", true},
        TextCase{"[FormatDateTime('yyyy', 1e300)]x", "x", true},
        TextCase{"[Copy('abc', 1e300, 1e300)]|[Copy('abc', -1e300, 2)]", "|ab", false},
        TextCase{"[Length(Format('%999999999d', 5))] [Format('%.999999999f', 1)]",
                 "255 1.000000000000000", false},
        TextCase{"[FormatFloat('0.0E+00', 1e308 * 10)]", "inf", false}));

// `attributes` is pasted into the memo tag unescaped, so it must already be valid XML attribute
// text.
struct FormatCase
{
    const char* attributes;
    const char* text;
    const char* expected;
};

class MemoFormat : public ::testing::TestWithParam<FormatCase>
{
};

// Only the printed text is compared here; log messages are captured but not checked.
TEST_P(MemoFormat, AppliesDisplayFormatsAndMemoOptions)
{
    LogCapture log;
    EXPECT_EQ(
        printed(QString::fromUtf8(GetParam().text), QString::fromUtf8(GetParam().attributes), log),
        QString::fromUtf8(GetParam().expected));
}

// A bound DataField replaces the memo text entirely. ExpressionDelimiters, given in escaped form,
// swaps the brackets for `<%` and `%>`, so `[x]` stays literal. AllowHTMLTags drops the tags from
// the printed text.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoFormat,
    ::testing::Values(
        FormatCase{R"(DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n")",
                   "[DS.\"Amount\"]", "1,234.50"},
        FormatCase{
            R"(DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="#,##0.00" DisplayFormat.DecimalSeparator="," DisplayFormat.ThousandSeparator=".")",
            "[DS.\"Amount\"]", "1.234,50"},
        FormatCase{R"(DisplayFormat.Kind="fkDateTime" DisplayFormat.FormatStr="dd mmm yyyy")",
                   "[DS.\"When\"]", "14 Jun 2025"},
        FormatCase{R"(DisplayFormat.Kind="fkBoolean" DisplayFormat.FormatStr="N,Y")",
                   "[DS.\"Flag\"]", "Y"},
        FormatCase{R"(HideZeros="True")", "[DS.\"Zero\"]|[DS.\"Qty\"]", "|3"},
        FormatCase{
            R"(DataSetName="DS" DataField="Amount" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.1f")",
            "ignored when a field is bound", "1234.5"},
        FormatCase{R"(AllowExpressions="False")", "[DS.\"Name\"]", "[DS.\"Name\"]"},
        FormatCase{R"(ExpressionDelimiters="&#60;%,%&#62;")", "[x] <%DS.\"Name\"%>", "[x] Ann"},
        FormatCase{R"(AllowHTMLTags="True")", "<b>bold</b> and <i>[DS.\"Name\"]</i>",
                   "bold and Ann"}));

// A report whose band calls a script procedure that would hide the memo; the memo still prints.
TEST(Scripts, AreNotRunButTheirPresenceIsLogged)
{
    MemoryDataset ds({QStringLiteral("Name")}, {{QStringLiteral("Ann")}});
    Report report;
    LogCapture log;
    log.attach(report);
    report.setDataset(QStringLiteral("DS"), &ds);
    // OnBeforePrint names the procedure defined in the script text added below.
    QByteArray bytes = pageTemplate(QStringLiteral(
        "<TfrxReportTitle Name=\"T\" Height=\"20\" Top=\"10\" Width=\"377\" "
        "OnBeforePrint=\"TOnBeforePrint\">"
        "<TfrxMemoView Name=\"m\" Width=\"300\" Height=\"20\" Text=\"shown\"/></TfrxReportTitle>"));
    // The script goes in as an attribute of the report element, its line breaks written as
    // `&#13;&#10;` character references.
    bytes.replace("<TfrxReport Version",
                  "<TfrxReport ScriptText.Text=\"procedure TOnBeforePrint(Sender: "
                  "TfrxComponent);&#13;&#10;begin&#13;&#10;  m.Visible := False;"
                  "&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;&#13;&#10;end.\" Version");
    report.loadFromData(bytes, QStringLiteral("scripted.fr3"));
    report.prepareReport();
    // The script's presence must produce exactly one log entry matching "script".
    EXPECT_EQ(log.count(QStringLiteral("script")), 1) << log.lines.join(u'\n').toStdString();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    // The memo keeps its text and stays the first prepared object, so `m.Visible := False` never
    // ran.
    EXPECT_EQ(report.preparedPages()[0].objects.at(0).object.text, QStringLiteral("shown"));
}

} // namespace
