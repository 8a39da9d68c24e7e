// What an unattended run loads: Qt's core and serial libraries, never the
// window's, the charts' or the database client's, as the dynamic loader
// itself tells of every library it maps (LD_DEBUG=files), at start and later.
#include "LoaderProcess.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <ostream>

namespace {

// The libraries the dynamic loader mapped into the processes that wrote
// their accounts (one file each) into `folder`, by file name.
QSet<QString> LoadedLibraries(const QString &folder) {
    static const QRegularExpression loaded(QStringLiteral(R"(\bfile=(\S+)\s+\[\d+\];\s+generating link map)"));
    QSet<QString> names;
    for (const QString &account : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + account);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto found = loaded.globalMatch(QString::fromLocal8Bit(file.readAll()));
        while (found.hasNext())
            names << QFileInfo(found.next().captured(1)).fileName();
    }
    return names;
}

bool AnyStartsWith(const QSet<QString> &names, const QString &prefix) {
    for (const QString &name : names)
        if (name.startsWith(prefix))
            return true;
    return false;
}

struct RunCase {
    const char *name;
    QStringList uploadArgs;  // after --batch --poll-ms 1 --port COM1=<pty>
    int numberAt = -1;       // where the board's number (the first, 1, as u32le) goes; -1: none
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class BatchLibraries : public ::testing::TestWithParam<RunCase> {};

TEST_P(BatchLibraries, AreQtCoreAndSerialOnly) {
    const RunCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    QTemporaryDir accounts;
    ASSERT_TRUE(accounts.isValid());
    Upload upload(loader.Folder(),
                  QStringList{QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"),
                              QStringLiteral("--port"), QStringLiteral("COM1=") + loader.PtyPath()} +
                      c.uploadArgs,
                  [&](QProcess &p) {
                      QProcessEnvironment env = p.processEnvironment();
                      env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
                      env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), accounts.filePath(QStringLiteral("ld")));
                      p.setProcessEnvironment(env);
                  });
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    const std::string context = Context(upload, loader);
    ASSERT_EQ(upload.ExitCode(), 0) << context;
    QByteArray flashed = loader.Image();
    if (c.numberAt >= 0)
        flashed.replace(c.numberAt, 4, QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_TRUE(loader.Flash() == flashed) << context;

    const QSet<QString> libraries = LoadedLibraries(accounts.path());
    const std::string seen = QStringList(libraries.values()).join(QLatin1Char(' ')).toStdString();
    // What the run needs is there: the accounts were read.
    for (const char *needed : {"simple-upload-program.so", "libQt6Core.so", "libQt6SerialPort.so", "libLZSSDLL.so"})
        EXPECT_TRUE(AnyStartsWith(libraries, QLatin1String(needed))) << needed << " not among: " << seen;
    for (const char *never : {"simple-upload-gui.so", "libQt6Gui.so", "libQt6Widgets.so", "libQt6Charts.so",
                              "libQt6OpenGL", "libpq.so"})
        EXPECT_FALSE(AnyStartsWith(libraries, QLatin1String(never))) << never << " among: " << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Run, BatchLibraries,
    ::testing::Values(RunCase{"PlainLog", {}},
                      // A journal that is a file, and numbers from a file: no database client.
                      RunCase{"EventsJournalFileAndNumbers",
                              {QStringLiteral("--events"), QStringLiteral("--journal"), QStringLiteral("runs.csv"),
                               QStringLiteral("--serial"), QStringLiteral("0x2000:u32le")},
                              0x2000}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
