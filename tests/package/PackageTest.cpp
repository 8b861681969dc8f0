// The Debian package as a box office would install it: its name, its files, its control data,
// and what lintian, desktop-file-validate and man make of it.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace {

// The version text the build passes in, used three ways: in the package file name, against the
// Version control field and against the program's --version output.
const QString kVersion = QStringLiteral(PRINTSERVER_VERSION_TEXT);

// `exitCode` is -1 when the tool did not start or did not finish in time, with `err` saying why.
// It is -2 when the tool ended by a crash. Otherwise it is the tool's own exit status.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts `program` with `arguments` and blocks until it ends or `timeoutMs` passes (default 300000
// ms, five minutes). Callers compare `exitCode` with -1 to tell a tool that is missing or hung
// from one that ran and failed.
ToolRun run(const QString& program, const QStringList& arguments, int timeoutMs = 300000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The packaged programs need no display for --version and --help.
    env.remove(QStringLiteral("DISPLAY"));
    // Removing all three keeps a test run from a desktop session the same as a run without one.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ToolRun result;
    // The `||` short-circuits, so a program that never started is not waited for. Either failure
    // leaves `exitCode` at -1.
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        result.err = QStringLiteral("%1 did not run: %2").arg(program, process.errorString());
        return result;
    }
    // A crash gives -2, which keeps it apart from the -1 of a tool that never ran; both fail any
    // check for 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The folder named by PRINTSERVER_TEST_SCRATCH, or the system temporary folder when that variable
// is unset or empty. The unpacked tree and the unit copies go below it.
QString scratch()
{
    const QByteArray folder = qgetenv("PRINTSERVER_TEST_SCRATCH");
    return folder.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(folder);
}

// A tool's result as the build step that ran it kept it: the exit status on the first line, the
// output below.
ToolRun savedRun(const QString& path)
{
    ToolRun result;
    QFile file(path);
    // A missing file leaves `exitCode` at -1 and `err` naming the build target, so SetUp fails
    // with that hint.
    if (!file.open(QIODevice::ReadOnly)) {
        result.err = QStringLiteral("%1 is missing: build the target package_contents").arg(path);
        return result;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // With no newline, `lineEnd` is -1 and `left(-1)` yields the whole text, so the status is read
    // from all of it and `out` stays empty. For example, "0\nCPack: done" gives exit code 0 and
    // out "CPack: done".
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    bool ok = false;
    result.exitCode = text.left(lineEnd).trimmed().toInt(&ok);
    // A first line that is not a number counts as -1, the same as a tool that never ran.
    if (!ok)
        result.exitCode = -1;
    result.out = lineEnd < 0 ? QString() : text.mid(lineEnd + 1);
    return result;
}

// One package, made by the build (with lintian's verdict on it) and unpacked once for all the
// checks.
class Package : public ::testing::Test
{
protected:
    // Runs once before the suite's tests. It reads the build's saved cpack result, then empties
    // the tree folder and unpacks the .deb into it, so every test reads the same files.
    static void SetUpTestSuite()
    {
        s_made = savedRun(QStringLiteral(PRINTSERVER_PACKAGE_DIR "/cpack.txt"));
        s_tree = scratch() + QStringLiteral("/package/tree");
        // Emptying first keeps files from an earlier run from passing a check for a file this
        // package no longer holds.
        QDir(s_tree).removeRecursively();
        QDir().mkpath(s_tree);
        // A missing package is not unpacked here; SetUp reports it in each test instead.
        if (QFileInfo::exists(file()))
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), file(), s_tree});
    }

    void SetUp() override
    {
        // Every test stops here if packaging failed, and prints cpack's saved output.
        ASSERT_EQ(s_made.exitCode, 0) << s_made.out.toStdString() << s_made.err.toStdString();
        ASSERT_TRUE(QFileInfo::exists(file())) << s_made.out.toStdString();
    }

    static QString file()
    {
        // The name follows Debian's name_version_architecture pattern, with the build's version
        // text.
        return QStringLiteral(PRINTSERVER_PACKAGE_DIR "/printserver_%1_amd64.deb").arg(kVersion);
    }
    static QString tree() { return s_tree; }

    static QString field(const QString& name)
    {
        // A field absent from the control data comes back as an empty string after trimming.
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), file(), name}).out.trimmed();
    }

    // Every path in the package with its mode, e.g. "/usr/bin/printServer" -> "-rwxr-xr-x".
    static std::map<QString, QString> listing()
    {
        std::map<QString, QString> entries;
        const ToolRun listed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), file()});
        // Each listing line holds the mode first and the path last. The parts in between are
        // ignored.
        for (const QString& line : listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QString path = parts.last();
            // dpkg-deb lists paths as "./usr/bin/…"; dropping the dot gives "/usr/bin/…", and the
            // root "./" becomes "/".
            if (path.startsWith(QLatin1Char('.')))
                path.remove(0, 1);
            // The size check keeps the root as "/" while "/usr/" becomes "/usr".
            if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            // A path listed twice keeps the mode of its last line.
            entries[path] = parts.first();
        }
        return entries;
    }

    // These are shared by every test of the suite and set only in SetUpTestSuite.
    static inline QString s_tree;
    static inline ToolRun s_made;
};

TEST_F(Package, HoldsTheProgramsAndEverythingADesktopNeeds)
{
    const std::map<QString, QString> entries = listing();
    // The two modes as the listing prints them: 0755 for programs and 0644 for data.
    const QString program = QStringLiteral("-rwxr-xr-x");
    const QString data = QStringLiteral("-rw-r--r--");
    std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("/usr/bin/printServer"), program},
        {QStringLiteral("/usr/bin/printServerRender"), program},
        {QStringLiteral("/usr/share/printserver/templates/standard.fr3"), data},
        {QStringLiteral("/usr/share/printserver/templates/standard-no-qrcode.fr3"), data},
        {QStringLiteral("/usr/share/printserver/templates/standard-two-pages.fr3"), data},
        {QStringLiteral("/usr/share/applications/printserver.desktop"), data},
        {QStringLiteral("/etc/xdg/autostart/printserver.desktop"), data},
        {QStringLiteral("/usr/lib/systemd/user/printserver.service"), data},
        {QStringLiteral("/usr/lib/systemd/user/printserver@.service"), data},
        {QStringLiteral("/usr/share/icons/hicolor/scalable/apps/printserver.svg"), data},
        {QStringLiteral("/usr/share/man/man1/printServer.1.gz"), data},
        {QStringLiteral("/usr/share/man/man1/printServerRender.1.gz"), data},
        {QStringLiteral("/usr/share/doc/printserver/copyright"), data},
        {QStringLiteral("/usr/share/doc/printserver/changelog.gz"), data},
    };
    // One PNG for each hicolor size. The same sizes are checked as images in
    // IconsAreImagesOfTheirSize.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        expected.emplace_back(
            QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/printserver.png").arg(size), data);
    // The user manual and each of its pictures, where "View user manual" looks for it.
    const QDir manual(QStringLiteral(PRINTSERVER_MANUAL_DIR));
    // Each file below the manual's source folder, at any depth, is expected at the same relative
    // path under /usr/share/printserver/manual.
    QDirIterator pages(manual.path(), QDir::Files, QDirIterator::Subdirectories);
    int manualFiles = 0;
    while (pages.hasNext()) {
        expected.emplace_back(QStringLiteral("/usr/share/printserver/manual/") +
                                  manual.relativeFilePath(pages.next()),
                              data);
        ++manualFiles;
    }
    // If the manual folder were empty or not found, nothing would be added to `expected` and the
    // checks below could not notice. Requiring two files, with index.html among them, guards
    // against that.
    EXPECT_GE(manualFiles, 2);
    EXPECT_NE(entries.find(QStringLiteral("/usr/share/printserver/manual/index.html")),
              entries.end());
    // Each expected path must be present with exactly its mode. The ASSERT stops the test at the
    // first path that is absent.
    for (const auto& [path, mode] : expected) {
        const auto found = entries.find(path);
        ASSERT_NE(found, entries.end()) << path.toStdString();
        EXPECT_EQ(found->second, mode) << path.toStdString();
    }

    // Nothing but those files (and their folders): the local service stand-in, the tests and
    // the build tools stay out.
    for (const auto& [path, mode] : entries) {
        // Only folders are skipped; any other entry, links included, must be one of the expected
        // paths.
        if (mode.startsWith(QLatin1Char('d')))
            continue;
        const QString& file = path; // a lambda cannot capture a structured binding in clang 14
        const bool listed = std::any_of(expected.begin(), expected.end(),
                                        [&](const auto& entry) { return entry.first == file; });
        EXPECT_TRUE(listed) << "unexpected file " << path.toStdString();
    }
}

TEST_F(Package, IconsAreImagesOfTheirSize)
{
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(
            tree() +
            QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/printserver.png").arg(size));
        // A missing or undecodable file gives a null image of size 0x0, so this check fails
        // instead of passing silently.
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
        // Not blank: the ticket is drawn.
        EXPECT_NE(icon.pixelColor(size / 2, size / 2).alpha(), 0) << size;
    }
}

TEST_F(Package, ControlDataNamesTheLibrariesTheProgramsLinkAndTheAutostartConffile)
{
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("printserver"));
    EXPECT_EQ(field(QStringLiteral("Version")), kVersion);
    EXPECT_EQ(field(QStringLiteral("Architecture")), QStringLiteral("amd64"));
    // Found by dpkg-shlibdeps from the binaries, with versions.
    const QString depends = field(QStringLiteral("Depends"));
    // The names written with "(>=" must carry a version bound; the others need only appear.
    for (const char* library : {"libqt6widgets6 (>=", "libqt6printsupport6 (>=", "libcurl4 (>=",
                                "libzint2.11", "libqrencode4", "libssl3",
                                "libc6 (>=", "libqt6sql6 (>=", "libcups2", "libqt6sql6-sqlite"}) {
        EXPECT_TRUE(depends.contains(QLatin1String(library)))
            << library << " in " << depends.toStdString();
    }
    EXPECT_TRUE(field(QStringLiteral("Recommends")).contains(QLatin1String("xdg-utils")));

    // dpkg-deb prints the package's conffiles member. It must list exactly the autostart file, so
    // dpkg keeps a box office's own edits to it across upgrades.
    const ToolRun conffiles = run(QStringLiteral("dpkg-deb"),
                                  {QStringLiteral("--info"), file(), QStringLiteral("conffiles")});
    EXPECT_EQ(conffiles.out.trimmed(), QStringLiteral("/etc/xdg/autostart/printserver.desktop"));
}

TEST_F(Package, EntriesStartTheRightModes)
{
    // A file path with one whole line that must appear in that file exactly as written.
    struct Entry
    {
        const char* path;
        const char* line;
    };
    const Entry entries[] = {
        {"/usr/share/applications/printserver.desktop", "Exec=printServer show"},
        {"/etc/xdg/autostart/printserver.desktop", "Exec=printServer"},
        {"/usr/lib/systemd/user/printserver.service", "ExecStart=/usr/bin/printServer --headless"},
        {"/usr/lib/systemd/user/printserver.service", "WantedBy=default.target"},
        // A start refused because another instance prints (status 75) is tried again.
        {"/usr/lib/systemd/user/printserver.service", "RestartForceExitStatus=75"},
        // One instance per printer of a back office, supervised: ready and alive.
        {"/usr/lib/systemd/user/printserver@.service",
         "ExecStart=/usr/bin/printServer --instance %i --headless"},
        {"/usr/lib/systemd/user/printserver@.service", "Type=notify"},
        {"/usr/lib/systemd/user/printserver@.service", "WatchdogSec=60s"},
        {"/usr/lib/systemd/user/printserver@.service", "Restart=on-failure"},
        {"/usr/lib/systemd/user/printserver@.service", "RestartForceExitStatus=75"},
        {"/usr/lib/systemd/user/printserver@.service", "WantedBy=default.target"},
    };
    for (const Entry& entry : entries) {
        QFile file(tree() + QLatin1String(entry.path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.path;
        // The comparison is on whole lines, so a changed value or trailing space fails; a file
        // with CRLF ends would fail too, since only '\n' is split on.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QLatin1String(entry.line))) << entry.path << ": " << entry.line;
    }

    // Both desktop files are checked in one run.
    const ToolRun validated =
        run(QStringLiteral("desktop-file-validate"),
            {tree() + QStringLiteral("/usr/share/applications/printserver.desktop"),
             tree() + QStringLiteral("/etc/xdg/autostart/printserver.desktop")});
    ASSERT_NE(validated.exitCode, -1) << "desktop-file-validate is missing: run scripts/deps";
    EXPECT_EQ(validated.exitCode, 0) << validated.out.toStdString() << validated.err.toStdString();
    // The tool can print warnings and still exit with 0, so its output must also be empty.
    EXPECT_TRUE(validated.out.trimmed().isEmpty()) << validated.out.toStdString();
}

// systemd's own check of both user units, as installed: every key known and every value valid,
// the program they start where they say. Warnings fail too, since systemd only logs a wrong
// value and starts the unit without it.
TEST_F(Package, UserUnitsPassSystemdsCheck)
{
    // Each run starts from an emptied folder, so copies from an earlier run cannot be verified by
    // mistake.
    const QString scratchFolder = scratch() + QStringLiteral("/package/units");
    QDir(scratchFolder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(scratchFolder + QStringLiteral("/runtime")));
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(scratchFolder + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* unit : {"printserver.service", "printserver@.service"}) {
        // The program is checked where the package unpacked it, as nothing is installed here.
        QFile packaged(tree() + QStringLiteral("/usr/lib/systemd/user/") + QLatin1String(unit));
        ASSERT_TRUE(packaged.open(QIODevice::ReadOnly)) << unit;
        QByteArray text = packaged.readAll();
        // The trailing space in the search string is what the replace below matches. For example,
        // "ExecStart=/usr/bin/printServer --headless" becomes
        // "ExecStart=<tree>/usr/bin/printServer --headless".
        ASSERT_TRUE(text.contains("ExecStart=/usr/bin/printServer ")) << unit;
        text.replace("=/usr/bin/printServer ",
                     "=" + QFile::encodeName(tree()) + "/usr/bin/printServer ");
        const QString copy = scratchFolder + QLatin1Char('/') + QLatin1String(unit);
        QFile copied(copy);
        ASSERT_TRUE(copied.open(QIODevice::WriteOnly));
        copied.write(text);
        copied.close();

        QProcess verify;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A user manager of its own to check against; man pages are checked on their own.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratchFolder + QStringLiteral("/runtime"));
        verify.setProcessEnvironment(env);
        verify.start(
            QStringLiteral("systemd-analyze"),
            {QStringLiteral("--user"), QStringLiteral("--man=no"), QStringLiteral("verify"), copy});
        ASSERT_TRUE(verify.waitForStarted()) << "systemd-analyze is missing: run scripts/deps";
        // The wait is two minutes; a check that takes longer fails the test.
        ASSERT_TRUE(verify.waitForFinished(120000));
        // Both streams are joined, and the combined text must be empty, so a warning on either
        // stream fails.
        const QByteArray said = verify.readAllStandardError() + verify.readAllStandardOutput();
        EXPECT_EQ(verify.exitCode(), 0) << unit << ": " << said.constData();
        EXPECT_TRUE(said.trimmed().isEmpty()) << unit << ": " << said.constData();
    }
}

TEST_F(Package, ManPagesFormatWithoutWarnings)
{
    for (const char* page : {"printServer", "printServerRender"}) {
        const QString path =
            tree() + QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(QLatin1String(page));
        const ToolRun formatted =
            run(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), path});
        EXPECT_EQ(formatted.exitCode, 0) << page;
        EXPECT_TRUE(formatted.err.trimmed().isEmpty())
            << page << ": " << formatted.err.toStdString();
        // The formatted page must name its own program.
        EXPECT_TRUE(formatted.out.contains(QLatin1String(page))) << page;
    }
}

TEST_F(Package, PackagedProgramsAnswerWithoutADisplay)
{
    // The binaries run from the unpacked tree through run(), which has already removed the display
    // variables.
    const ToolRun version =
        run(tree() + QStringLiteral("/usr/bin/printServer"), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    // Only the version text may be printed, nothing more.
    EXPECT_EQ(version.out.trimmed(), kVersion);

    const ToolRun help =
        run(tree() + QStringLiteral("/usr/bin/printServerRender"), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.contains(QLatin1String("--test-ticket")));
}

TEST_F(Package, LintianFindsNoErrors)
{
    // The verdict the build step saved, on this very package.
    QFile verdict(QStringLiteral(PRINTSERVER_PACKAGE_DIR "/lintian.txt"));
    ASSERT_TRUE(verdict.open(QIODevice::ReadOnly)) << "no verdict: build package_contents";
    // The verdict's first line must have four space-separated parts: "status", the exit status,
    // another part, and the SHA-256 of the package lintian checked.
    const QStringList head =
        QString::fromUtf8(verdict.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(head.size(), 4) << head.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(head[0], QStringLiteral("status"));
    ToolRun checked;
    checked.exitCode = head[1].toInt();
    checked.out = QString::fromUtf8(verdict.readAll());
    ASSERT_NE(checked.exitCode, -1) << checked.out.toStdString();
    QFile package(file());
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    // Hashing the .deb and comparing the hash with the saved one ties the verdict to this very
    // file; a package rebuilt after lintian ran gives a different hash.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ASSERT_TRUE(hash.addData(&package));
    EXPECT_EQ(head[3].trimmed(), QString::fromLatin1(hash.result().toHex()))
        << "lintian checked another package";

    // Only lines starting "E: " count; lintian's "W: " warnings and other tags do not fail this
    // check.
    const QStringList errors =
        checked.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^E: ")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // A nonzero lintian status fails the test as well, and its whole output is shown.
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString();
}

} // namespace
