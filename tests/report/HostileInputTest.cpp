/*
 * Feeds the report engine hostile templates and checks that each one either lays out or fails with
 * a ReportError that names t.fr3 and gives its cause. Each HostileCase writes its files into a
 * fresh pair of sibling folders. The single parameterised test then loads inside/t.fr3 from file
 * and prepares it. It compares the caught message, the captured log and, when layout succeeded, an
 * optional check on the prepared report. The template helpers build on pageTemplate, and the last
 * test repeats the picture check for a template loaded from memory.
 */
#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportError.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Inputs that once crashed, hung or read outside the template's folder. Each either lays out
// or fails with the engine's own error naming the template and the cause; none may take the
// program down or wait forever. The template sits in a folder "inside"; "outside" is its
// neighbour, which the template must not reach.

namespace {

// Both folders are subfolders of one temporary root, so a relative path such as ../outside, taken
// from inside, names a real file in outside.
struct Folders
{
    QDir inside;
    QDir outside;
};

// Opens for writing only, replacing any earlier content. ASSERT_TRUE in a void helper returns from
// this helper alone, so the caller learns of the failure only through HasFatalFailure.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A 4 x 4 picture, the size the PictureBesideTheTemplate check looks for, so a picture that was
// loaded can be told apart from one left empty.
void writePng(const QString& path)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
}

// Makes a named pipe with the POSIX mkfifo, readable and writable by the owner only. Opening a
// pipe for reading blocks until a writer appears, so a case using one would hang if the engine
// read it.
void makeFifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

// QFile::link makes a symbolic link at path pointing to target; the link cases put the link inside
// and the target outside, or deeper inside.
void link(const QString& target, const QString& path)
{
    ASSERT_TRUE(QFile::link(target, path)) << path.toStdString();
}

// One band holding `objects`.
QByteArray bandTemplate(const QString& objects)
{
    // Wraps the objects in a report title band 50 px high and 377 px wide, the only band handed to
    // pageTemplate.
    return pageTemplate(
        QStringLiteral("<TfrxReportTitle Name=\"Title\" Height=\"50\" Top=\"10\" Width=\"377\">"
                       "%1</TfrxReportTitle>")
            .arg(objects));
}

// Builds a 300 x 20 memo named m. Text and attributes are pasted into the XML unescaped, so
// callers give text that is already valid inside a quoted attribute; attributes such as a
// StretchMode land before Text.
QByteArray memoTemplate(const QString& text, const QString& attributes = QString())
{
    return bandTemplate(
        QStringLiteral("<TfrxMemoView Name=\"m\" Width=\"300\" Height=\"20\" %1 Text=\"%2\"/>")
            .arg(attributes, text));
}

// The FileLink is written verbatim, so relative, backslashed and absolute paths reach the engine
// exactly as the case gives them.
QByteArray pictureTemplate(const QString& fileLink)
{
    return bandTemplate(QStringLiteral("<TfrxPictureView Name=\"pic\" Width=\"40\" Height=\"40\" "
                                       "FileLink=\"%1\"/>")
                            .arg(fileLink));
}

// A child template whose root names the parent file in ParentReport and changes nothing but holds
// an inherited element for Page1; loading it makes the engine find and open the parent.
QByteArray childOf(const QString& parent)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
                          "<inherited ParentReport=\"%1\"><inherited Name=\"Page1\"/></inherited>")
        .arg(parent)
        .toUtf8();
}

// Appends last after times copies of part: repeated("1+", 3, "1") gives "1+1+1+1", a sum of four
// terms.
QString repeated(const QString& part, int times, const QString& last = QString())
{
    return part.repeated(times) + last;
}

// Walks the prepared pages in order and returns the first prepared object whose template name
// matches exactly, or nullptr when none does.
const PreparedObject* findPrepared(const Report& report, const QString& name)
{
    for (const PreparedPage& page : report.preparedPages())
        for (const PreparedObject& prepared : page.objects)
            if (prepared.object.name == name)
                return &prepared;
    return nullptr;
}

// The expectations combine: error and logged are checked independently, and check runs only after
// a layout that threw nothing.
struct HostileCase
{
    // Becomes the gtest case name through the lambda at the end of the table, so it holds only
    // letters, digits and underscores.
    const char* name;
    // Writes the template as inside/t.fr3 (and whatever it needs next to it).
    std::function<void(const Folders&)> setup;
    const char* error; // part of the engine's error, or nullptr when it lays out
    // log.count of this text must be exactly 1, so the message must be logged once, neither
    // missing nor repeated.
    const char* logged = nullptr;
    // Runs on the prepared report only when no error was caught; it returns void, so it may use
    // ASSERT macros.
    std::function<void(const Report&)> check = {};
};

class HostileInput : public ::testing::TestWithParam<HostileCase>
{
};

// Each case gets its own temporary root, removed when root goes out of scope, so files from one
// case never reach another.
TEST_P(HostileInput, LaysOutOrFailsWithItsCause)
{
    const HostileCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("inside"));
    QDir(root.path()).mkpath(QStringLiteral("outside"));
    const Folders folders{QDir(root.filePath(QStringLiteral("inside"))),
                          QDir(root.filePath(QStringLiteral("outside")))};
    // The setup helpers fail through ASSERT in void functions, which only leave the helper; the
    // check below stops the test before it loads a half-written template.
    c.setup(folders);
    if (::testing::Test::HasFatalFailure())
        return;

    Report report;
    // Attached before loading, so messages logged while loading are counted as well as those
    // logged while preparing.
    LogCapture log;
    log.attach(report);
    QString error;
    // Loading and preparing share one try, so a case may fail at either step. Only ReportError is
    // caught; any other exception, a crash or a hang fails the run.
    try {
        report.loadFromFile(folders.inside.filePath(QStringLiteral("t.fr3")));
        report.prepareReport();
    } catch (const ReportError& e) {
        error = e.message();
    }
    // The message must name the template, t.fr3, and also contain the case's cause text.
    if (c.error) {
        EXPECT_TRUE(error.contains(QStringLiteral("t.fr3"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    } else {
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    if (c.logged) {
        // The whole log is printed on failure to show what was logged instead.
        EXPECT_EQ(log.count(QString::fromUtf8(c.logged)), 1) << log.lines.join(u'\n').toStdString();
    }
    // Skipped after an error, so a check never inspects a report whose preparation threw.
    if (c.check && error.isEmpty())
        c.check(report);
}

// Every case's template goes to inside/t.fr3, the path the test loads.
void inside(const Folders& f, const QByteArray& bytes)
{
    write(f.inside.filePath(QStringLiteral("t.fr3")), bytes);
}

// The picture object must still be prepared, with a null image: a refused file leaves the picture
// empty instead of dropping the object or failing the report.
void pictureIsEmpty(const Report& report)
{
    const PreparedObject* picture = findPrepared(report, QStringLiteral("pic"));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->image.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInput,
    ::testing::Values(
        // Expressions: a long flat sum once overflowed the stack.
        HostileCase{"FlatSumOf40000Terms",
                    [](const Folders& f) {
                        // 39999 copies of "1+" and a final "1" make a sum of 40000 terms: 79999
                        // characters, 80001 with the brackets. The case expects the sum to be
                        // refused for its length.
                        inside(f, memoTemplate(
                                      repeated(QStringLiteral("1+"), 39999, QStringLiteral("1"))
                                          .prepend(u'[')
                                          .append(u']')));
                    },
                    "longer than 10000 characters"},
        HostileCase{"ChainOf1000Terms",
                    [](const Folders& f) {
                        // 999 copies of "1+" and a "1" give 1000 terms in 1999 characters, under
                        // the length limit, so the refusal must come from depth: the case expects
                        // a chain of 1000 terms to count as more than 256 levels.
                        inside(f, memoTemplate(QStringLiteral("[%1]").arg(
                                      repeated(QStringLiteral("1+"), 999, QStringLiteral("1")))));
                    },
                    "more than 256 levels deep"},
        HostileCase{"Parentheses3000Deep",
                    [](const Folders& f) {
                        // 3000 opening parentheses, a 1 and 3000 closing ones make 6001
                        // characters, also under the length limit and refused by depth.
                        inside(f, memoTemplate(QStringLiteral("[%1]").arg(
                                      repeated(QStringLiteral("("), 3000, QStringLiteral("1")) +
                                      repeated(QStringLiteral(")"), 3000))));
                    },
                    "levels deep"},
        HostileCase{"Brackets3000Deep",
                    [](const Folders& f) {
                        // Here the nesting is of the memo's own square brackets rather than of an
                        // expression inside one pair.
                        inside(f, memoTemplate(
                                      repeated(QStringLiteral("["), 3000, QStringLiteral("1")) +
                                      repeated(QStringLiteral("]"), 3000)));
                    },
                    "levels deep"},
        HostileCase{"Minus5000Times",
                    [](const Folders& f) {
                        // 5000 unary minus signs before a 1, in 5001 characters; the case expects
                        // the run of signs to count as nesting.
                        inside(f, memoTemplate(QStringLiteral("[%1]").arg(
                                      repeated(QStringLiteral("-"), 5000, QStringLiteral("1")))));
                    },
                    "levels deep"},
        HostileCase{"VariablesNamingVariablesDeeply",
                    [](const Folders& f) {
                        // V0 to V15 each hold 200 minus signs and the next variable's name, and
                        // V16 holds 1, so evaluating V0 passes through 17 variables. Each
                        // expression alone is short, so the case expects the depth to be counted
                        // across variables.
                        QString variables;
                        for (int i = 0; i < 16; ++i)
                            variables += QStringLiteral("<item Name=\"V%1\" Value=\"%2V%3\"/>")
                                             .arg(i)
                                             .arg(QStringLiteral("-").repeated(200))
                                             .arg(i + 1);
                        variables += QStringLiteral("<item Name=\"V16\" Value=\"1\"/>");
                        // The Variables element is spliced in before the data page tag, which
                        // relies on the template from memoTemplate containing <TfrxDataPage.
                        inside(f, memoTemplate(QStringLiteral("[V0]"))
                                      .replace("<TfrxDataPage", "<Variables>" + variables.toUtf8() +
                                                                    "</Variables><TfrxDataPage"));
                    },
                    "through its variables"},
        HostileCase{
            "LongBandFilter",
            [](const Folders& f) {
                // 6000 copies of "1+" and a 1 give a 12001-character filter on a master band of
                // one row; the expected message names the band md rather than a memo.
                inside(f, pageTemplate(
                              QStringLiteral("<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"10\" "
                                             "Width=\"300\" RowCount=\"1\" Filter=\"%1\"/>")
                                  .arg(repeated(QStringLiteral("1+"), 6000, QStringLiteral("1")))));
            },
            "an expression in md cannot be used"},
        // Rows multiplied by nesting: six levels of 100000 rows each.
        HostileCase{"NestedBandsOfAHundredThousandRows",
                    [](const Folders& f) {
                        // Six data bands of 100000 rows each would print 10^30 bands. Their height
                        // of 0 takes no room, so page breaks cannot limit the run, and the case
                        // expects a refusal past 1000000 bands.
                        QString bands;
                        const char* classes[] = {"TfrxMasterData",    "TfrxDetailData",
                                                 "TfrxSubdetailData", "TfrxDataBand4",
                                                 "TfrxDataBand5",     "TfrxDataBand6"};
                        // Each level gets its own class from the array, a name from b0 to b5, and
                        // a Top of 100, 110 and so on up to 150.
                        for (int level = 0; level < 6; ++level)
                            bands += QStringLiteral("<%1 Name=\"b%2\" Height=\"0\" Top=\"%3\" "
                                                    "Width=\"300\" RowCount=\"100000\"/>")
                                         .arg(QLatin1String(classes[level]))
                                         .arg(level)
                                         .arg(100 + level * 10);
                        inside(f, pageTemplate(bands));
                    },
                    "more than 1000000 printed bands"},
        // Text that once took time with the square of its length.
        HostileCase{"LongWordInANarrowMemo",
                    [](const Folders& f) {
                        // A single word of 100000 letters with no spaces, in a 300 px memo that
                        // grows with its text, so it can only be broken inside the word.
                        inside(f, memoTemplate(QStringLiteral("W").repeated(100000),
                                               QStringLiteral("StretchMode=\"smActualHeight\"")));
                    },
                    nullptr, nullptr,
                    [](const Report& report) {
                        const PreparedObject* memo = findPrepared(report, QStringLiteral("m"));
                        ASSERT_NE(memo, nullptr);
                        // More than 1000 lines shows the word was broken up rather than left on
                        // one line.
                        EXPECT_GT(memo->lines.size(), 1000u);
                        QString joined;
                        for (const PreparedLine& line : memo->lines)
                            joined += line.text;
                        // Joining the lines must give back the word exactly, with no letter
                        // dropped or repeated at a break.
                        EXPECT_EQ(joined, QStringLiteral("W").repeated(100000));
                    }},
        HostileCase{"ManyBracketsAndFormatMarks",
                    [](const Folders& f) {
                        // 20000 short bracketed expressions make an 80000-character text, then one
                        // bracket holds 9007 characters: SUM(1) followed by 3000 copies of " #z".
                        // Each bracket stays under the 10000-character limit, so the case expects
                        // the whole text to lay out.
                        inside(f, memoTemplate(repeated(QStringLiteral("[1] "), 20000) +
                                               QStringLiteral("[SUM(1) %1]")
                                                   .arg(repeated(QStringLiteral(" #z"), 3000))));
                    },
                    nullptr},
        // Many objects in one band: the layout once took the square of their number.
        HostileCase{"TenThousandObjectsInOneBand",
                    [](const Folders& f) {
                        // 10000 memos of 9 x 9 px in rows of 37, 10 px apart across and 1 px apart
                        // down, so each memo overlaps the ones under it. For example, memo 40 sits
                        // at left 30, top 1, over memo 3 at left 30, top 0. With smActualHeight
                        // any of them may grow and push the others.
                        QString memos;
                        for (int i = 0; i < 10000; ++i)
                            memos += QStringLiteral("<TfrxMemoView Name=\"m%1\" Left=\"%2\" "
                                                    "Top=\"%3\" Width=\"9\" Height=\"9\" "
                                                    "StretchMode=\"smActualHeight\" Text=\"x\"/>")
                                         .arg(i)
                                         .arg(i % 37 * 10)
                                         .arg(i / 37);
                        inside(f, bandTemplate(memos));
                    },
                    nullptr, nullptr,
                    [](const Report& report) {
                        ASSERT_EQ(report.preparedPages().size(), 1u);
                        // The lowest memo starts at top 270, and the check expects all 10000 memos
                        // on a single page.
                        EXPECT_GE(report.preparedPages()[0].objects.size(), 10000u);
                    }},
        // A child naming every object of a large parent.
        HostileCase{"InheritedTemplateChangingTenThousandObjects",
                    [](const Folders& f) {
                        // The parent base.fr3 holds memos m0 to m9999, each reading base. The
                        // child holds one inherited element per memo, nested under Page1 and
                        // Title, each setting Text to child.
                        QString memos, changes;
                        for (int i = 0; i < 10000; ++i) {
                            memos += QStringLiteral("<TfrxMemoView Name=\"m%1\" Width=\"9\" "
                                                    "Height=\"9\" Text=\"base\"/>")
                                         .arg(i);
                            changes +=
                                QStringLiteral("<inherited Name=\"m%1\" Text=\"child\"/>").arg(i);
                        }
                        write(f.inside.filePath(QStringLiteral("base.fr3")), bandTemplate(memos));
                        inside(f, QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" "
                                                 "standalone=\"no\"?>\n<inherited "
                                                 "ParentReport=\"base.fr3\"><inherited "
                                                 "Name=\"Page1\"><inherited Name=\"Title\">%1"
                                                 "</inherited></inherited></inherited>")
                                      .arg(changes)
                                      .toUtf8());
                    },
                    nullptr, nullptr,
                    [](const Report& report) {
                        // The first and the last memo show that the changes reached both ends of
                        // the parent's objects.
                        for (const char* name : {"m0", "m9999"}) {
                            const ReportObject* memo = report.findObject(QString::fromLatin1(name));
                            ASSERT_NE(memo, nullptr);
                            EXPECT_EQ(memo->text, QStringLiteral("child")) << name;
                        }
                    }},
        // Files a template names are read from its own folder only, and only regular files.
        HostileCase{"PictureBesideTheTemplate",
                    [](const Folders& f) {
                        // The control case: a real PNG beside the template must be loaded, so the
                        // refusals below come from where a file lies and not from pictures failing
                        // to load at all.
                        writePng(f.inside.filePath(QStringLiteral("logo.png")));
                        inside(f, pictureTemplate(QStringLiteral("logo.png")));
                    },
                    nullptr, nullptr,
                    [](const Report& report) {
                        const PreparedObject* picture = findPrepared(report, QStringLiteral("pic"));
                        ASSERT_NE(picture, nullptr);
                        EXPECT_EQ(picture->image.size(), QSize(4, 4));
                    }},
        HostileCase{"PictureUpTheFolderTree",
                    [](const Folders& f) {
                        // The path climbs out of inside with .. and backslash separators; the case
                        // expects it to be refused, logged once and left empty.
                        writePng(f.outside.filePath(QStringLiteral("secret.png")));
                        inside(f, pictureTemplate(QStringLiteral("..\\outside\\secret.png")));
                    },
                    nullptr, "is not in the template's folder, left empty", pictureIsEmpty},
        HostileCase{"PictureByAbsolutePath",
                    [](const Folders& f) {
                        // An absolute path to the same file outside gets the same refusal.
                        writePng(f.outside.filePath(QStringLiteral("secret.png")));
                        inside(f,
                               pictureTemplate(f.outside.filePath(QStringLiteral("secret.png"))));
                    },
                    nullptr, "is not in the template's folder, left empty", pictureIsEmpty},
        HostileCase{"PictureLinkLeadingOutside",
                    [](const Folders& f) {
                        // logo.png inside is a symbolic link to the file outside. Its name looks
                        // local, but the case expects the engine to see where it leads.
                        writePng(f.outside.filePath(QStringLiteral("secret.png")));
                        link(f.outside.filePath(QStringLiteral("secret.png")),
                             f.inside.filePath(QStringLiteral("logo.png")));
                        inside(f, pictureTemplate(QStringLiteral("logo.png")));
                    },
                    nullptr, "leads outside the template's folder", pictureIsEmpty},
        HostileCase{"PictureThatIsAPipe",
                    [](const Folders& f) {
                        // A pipe named logo.png; reading it would wait for a writer, and the case
                        // expects it to be refused as not a regular file.
                        makeFifo(f.inside.filePath(QStringLiteral("logo.png")));
                        inside(f, pictureTemplate(QStringLiteral("logo.png")));
                    },
                    nullptr, "is not a regular file", pictureIsEmpty},
        HostileCase{"PictureThatIsAFolder",
                    [](const Folders& f) {
                        // A folder named logo.png, refused with the same message as the pipe.
                        f.inside.mkdir(QStringLiteral("logo.png"));
                        inside(f, pictureTemplate(QStringLiteral("logo.png")));
                    },
                    nullptr, "is not a regular file", pictureIsEmpty},
        HostileCase{"ParentUpTheFolderTree",
                    [](const Folders& f) {
                        // A parent above the template's folder; the expected message quotes the
                        // path as the child wrote it and calls it not there.
                        write(f.outside.filePath(QStringLiteral("base.fr3")), bandTemplate({}));
                        inside(f, childOf(QStringLiteral("../outside/base.fr3")));
                    },
                    "its parent template ../outside/base.fr3 is not there"},
        HostileCase{"ParentByAbsolutePath",
                    [](const Folders& f) {
                        // An absolute parent path is refused with the same not-there message.
                        write(f.outside.filePath(QStringLiteral("base.fr3")), bandTemplate({}));
                        inside(f, childOf(f.outside.filePath(QStringLiteral("base.fr3"))));
                    },
                    "is not there"},
        HostileCase{"ParentLinkLeadingOutside",
                    [](const Folders& f) {
                        // base.fr3 inside is a symbolic link to the parent outside; the message
                        // names the link as the child wrote it.
                        write(f.outside.filePath(QStringLiteral("base.fr3")), bandTemplate({}));
                        link(f.outside.filePath(QStringLiteral("base.fr3")),
                             f.inside.filePath(QStringLiteral("base.fr3")));
                        inside(f, childOf(QStringLiteral("base.fr3")));
                    },
                    "its parent template base.fr3 leads outside the template's folder"},
        HostileCase{"ParentThatIsAPipe",
                    [](const Folders& f) {
                        makeFifo(f.inside.filePath(QStringLiteral("base.fr3")));
                        inside(f, childOf(QStringLiteral("C:\\Reports\\base.fr3")));
                    },
                    "is not a regular file"},
        HostileCase{"ParentLinkInsideTheFolder",
                    [](const Folders& f) {
                        // The counterpart of the link cases: a link to shared/base.fr3 stays
                        // inside the folder and must be followed, so the child carries the
                        // parent's memo.
                        f.inside.mkdir(QStringLiteral("shared"));
                        write(f.inside.filePath(QStringLiteral("shared/base.fr3")),
                              memoTemplate(QStringLiteral("from the parent")));
                        link(f.inside.filePath(QStringLiteral("shared/base.fr3")),
                             f.inside.filePath(QStringLiteral("base.fr3")));
                        inside(f, childOf(QStringLiteral("base.fr3")));
                    },
                    nullptr, nullptr,
                    [](const Report& report) {
                        // The child changes nothing, so the memo keeps the parent's text.
                        ASSERT_NE(report.findObject(QStringLiteral("m")), nullptr);
                        EXPECT_EQ(report.findObject(QStringLiteral("m"))->text,
                                  QStringLiteral("from the parent"));
                    }},
        HostileCase{"TemplateThatIsAPipe",
                    [](const Folders& f) { makeFifo(f.inside.filePath(QStringLiteral("t.fr3"))); },
                    "it is not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A template given as bytes has no folder: it may read no file at all.
TEST(HostileInput, TemplateFromMemoryReadsNoFiles)
{
    // The PNG exists and is named by an absolute path, so only the way the template is loaded can
    // keep the picture from being read.
    QTemporaryDir dir;
    writePng(dir.filePath(QStringLiteral("logo.png")));
    Report report;
    LogCapture log;
    log.attach(report);
    // loadFromData gets the bytes and a name, memory.fr3, but no folder to resolve the FileLink
    // against.
    report.loadFromData(pictureTemplate(dir.filePath(QStringLiteral("logo.png"))),
                        QStringLiteral("memory.fr3"));
    report.prepareReport();
    // Exactly one log line for the one picture, which is then left empty.
    EXPECT_EQ(log.count(QStringLiteral("the template was not loaded from a folder")), 1)
        << log.lines.join(u'\n').toStdString();
    pictureIsEmpty(report);
}

} // namespace
