#include "FuzzEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

// Every input that once crashed a fuzz target (tests/fixtures/fuzz/crashes/<target>) and the
// seed corpora scripts/fuzz starts from, replayed through the same entries with the regular
// build. An input that crashes again ends this test with the sanitizer's report.

namespace {

struct Target
{
    const char* name;
    void (*entry)(QByteArrayView);
    std::vector<const char*> seedFolders; // besides tests/fixtures/fuzz/seeds/<name>
};

const Target kTargets[] = {
    {"template_loader",
     fuzzTemplateLoader,
     {"tests/fixtures/report", "tests/fixtures/printloop", "templates"}},
    {"expression", fuzzExpression, {}},
    {"reply_loader", fuzzReplyLoader, {"tests/fixtures/render", "tests/fixtures/tickets"}},
    {"ini_reader", fuzzIniReader, {}},
    {"identifier_text", fuzzIdentifierText, {}},
};

QStringList filesIn(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

class FuzzRegressions : public ::testing::TestWithParam<Target>
{
};

TEST_P(FuzzRegressions, ReplayCrashesAndSeeds)
{
    setUpFuzzing();
    const Target& target = GetParam();
    const QString source = QStringLiteral(PRINTSERVER_SOURCE_DIR "/");
    const QString name = QString::fromLatin1(target.name);
    QStringList folders{source + QStringLiteral("tests/fixtures/fuzz/crashes/") + name,
                        source + QStringLiteral("tests/fixtures/fuzz/seeds/") + name};
    for (const char* folder : target.seedFolders)
        folders << source + QLatin1String(folder);
    int replayed = 0;
    for (const QString& folder : folders) {
        for (const QString& path : filesIn(folder)) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray bytes = file.readAll();
            // Named before the replay: a crash ends the program without gtest's report.
            std::fprintf(stderr, "replaying %s\n", QFile::encodeName(path).constData());
            target.entry(bytes);
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
