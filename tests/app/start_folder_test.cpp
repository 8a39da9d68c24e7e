// The folder argument: which folder a run ends up in, and what is refused
// with which one-line reason while the current directory stays put.
#include "StartFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// A workshop folder, the current directory during each case:
//   job/simple.dat  job/firmware.bin  empty/  notes.txt
class Workshop {
public:
    Workshop() : old_(QDir::currentPath()) {
        QDir(root_.path()).mkpath(QStringLiteral("job"));
        QDir(root_.path()).mkpath(QStringLiteral("empty"));
        for (const char *name : {"job/simple.dat", "job/firmware.bin", "notes.txt"}) {
            QFile f(root_.filePath(QString::fromLatin1(name)));
            f.open(QIODevice::WriteOnly);
            f.write("firmware.bin\r\n");
        }
        QDir::setCurrent(root_.path());
    }
    ~Workshop() { QDir::setCurrent(old_); }
    // "@" at the start of a case's argument stands for the workshop's absolute path.
    QString Resolve(const char *argument) const {
        QString a = QString::fromUtf8(argument);
        if (a.startsWith(QLatin1Char('@')))
            a.replace(0, 1, root_.path());
        return a;
    }
    QString Canonical(const char *relative) const {
        return QFileInfo(root_.filePath(QString::fromLatin1(relative))).canonicalFilePath();
    }

private:
    QTemporaryDir root_;
    QString old_;
};

struct FolderCase {
    const char *name;
    const char *argument;
    const char *folder;  // where the run works, relative to the workshop; nullptr: refused
    const char *reason;  // the refusal's line, with "@" for the workshop's path
};

class StartFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StartFolder, EntersTheFolderOrRefusesWithOneLine) {
    const FolderCase &c = GetParam();
    Workshop workshop;
    const QString before = QDir::currentPath();
    QString error;
    const bool entered = EnterStartFolder(workshop.Resolve(c.argument), &error);
    if (c.folder) {
        EXPECT_TRUE(entered) << qPrintable(error);
        EXPECT_EQ(QDir::currentPath(), workshop.Canonical(c.folder));
    } else {
        EXPECT_FALSE(entered);
        EXPECT_EQ(error, workshop.Resolve(c.reason));
        EXPECT_EQ(QDir::currentPath(), before);
    }
}

// A name longer than the system allows for one part of a path.
const std::string kLongName(NAME_MAX + 1, 'x');
const std::string kLongNameSays = kLongName + ": File name too long";
const std::string kLongNameSimpleDat = kLongName + "/simple.dat";
const std::string kLongNameSimpleDatSays = kLongNameSimpleDat + ": File name too long";

const FolderCase kFolderCases[] = {
    {"AbsoluteFolder", "@/job", "job", nullptr},
    {"AbsoluteFolderWithSlash", "@/job/", "job", nullptr},
    {"AbsoluteSimpleDat", "@/job/simple.dat", "job", nullptr},
    {"RelativeFolder", "job", "job", nullptr},
    {"RelativeSimpleDat", "job/simple.dat", "job", nullptr},
    {"ThroughParent", "job/../empty", "empty", nullptr},
    {"HereAsDot", ".", ".", nullptr},
    {"HereAsBareSimpleDat", "simple.dat", ".", nullptr},
    // The run itself then says that "simple.dat" is missing, as in that folder.
    {"SimpleDatNotThereYet", "empty/simple.dat", "empty", nullptr},
    {"MissingName", "nowhere", nullptr, "nowhere: no such file or folder"},
    {"MissingAbsoluteName", "@/nowhere", nullptr, "@/nowhere: no such file or folder"},
    {"SimpleDatInMissingFolder", "nowhere/simple.dat", nullptr, "nowhere: no such folder"},
    {"FileNotSimpleDat", "job/firmware.bin", nullptr, "job/firmware.bin: neither a folder nor a simple.dat"},
    {"SimpleDatUnderAFile", "notes.txt/simple.dat", nullptr, "notes.txt: not a folder"},
    {"SimpleDatOtherCase", "job/SIMPLE.DAT", nullptr, "job/SIMPLE.DAT: no such file or folder"},
    {"EmptyName", "", nullptr, "an empty name is no folder"},
    {"NameLongerThanTheSystemAllows", kLongName.c_str(), nullptr, kLongNameSays.c_str()},
    {"SimpleDatInAFolderNamedTooLong", kLongNameSimpleDat.c_str(), nullptr, kLongNameSimpleDatSays.c_str()},
};

INSTANTIATE_TEST_SUITE_P(Arguments, StartFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
