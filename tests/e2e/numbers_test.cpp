// A number of its own for every board, end to end: the shipped program
// writes it into the image it sends, the simulated loader's flash holds it,
// and the event stream and the journal record it; refusals come before the
// port is opened.
#include "LoaderProcess.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <ostream>

namespace {

constexpr int kOffset = 0x2000;  // erased flash in the test image
const QString kStore = QStringLiteral("simple-upload-last-serial.txt");

QStringList Numbered(const QString &pty, const QStringList &more) {
    return QStringList{QStringLiteral("--batch"), QStringLiteral("--events"), QStringLiteral("--poll-ms"),
                       QStringLiteral("1"), QStringLiteral("--port"), QStringLiteral("COM1=") + pty} +
           more;
}

QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject ImageEvent(const Upload &upload) {
    for (const QString &line : upload.OutLines()) {
        const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
        if (e.value(QLatin1String("event")).toString() == QLatin1String("image"))
            return e;
    }
    return {};
}

TEST(BoardNumbers, EachRunFlashesTheNextNumberAndRecordsIt) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    const QString journal = loader.Folder() + QStringLiteral("/runs.csv");
    const QByteArray onDisk = ReadFile(loader.Folder() + QStringLiteral("/image.bin"));
    const QStringList serial{QStringLiteral("--serial"), QStringLiteral("0x2000:ascii:SN%08u"),
                             QStringLiteral("--serial-first"), QStringLiteral("41"), QStringLiteral("--journal"),
                             journal};
    for (const char *number : {"41", "42"}) {
        Upload upload(loader.Folder(), Numbered(loader.PtyPath(), serial));
        ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
        const std::string context = Context(upload, loader);
        ASSERT_EQ(upload.ExitCode(), 0) << context;

        QByteArray sent = loader.Image();
        const QByteArray field = "SN000000" + QByteArray(number);
        sent.replace(kOffset, field.size(), field);
        EXPECT_TRUE(loader.Flash() == sent) << number << "\n" << context;
        const QByteArray sentSha = QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex();
        const QJsonObject image = ImageEvent(upload);
        EXPECT_EQ(image.value(QLatin1String("serial")).toString(), QLatin1String(number)) << context;
        EXPECT_EQ(image.value(QLatin1String("sent_sha256")).toString().toLatin1(), sentSha) << context;
        const QByteArray line = ReadFile(journal).split('\n').value(QByteArray(number) == "41" ? 1 : 2);
        EXPECT_TRUE(line.contains(",success download,0,")) << line.constData();
        // A run of its own names no board of the gang view's (the board column stays empty),
        // has a name of its own, and got to the gauge's end with every block.
        const QRegularExpression ending(QStringLiteral(",%1,%2,,[0-9a-f-]{36},100,([1-9][0-9]*),\\1$")
                                            .arg(QLatin1String(number), QLatin1String(sentSha)));
        EXPECT_TRUE(ending.match(QString::fromUtf8(line.trimmed())).hasMatch()) << line.constData();
    }
    EXPECT_EQ(ReadFile(journal).count('\n'), 3);  // the header and a line a run
    // The file itself is never changed; the store sits beside the journal.
    EXPECT_TRUE(ReadFile(loader.Folder() + QStringLiteral("/image.bin")) == onDisk);
    EXPECT_EQ(ReadFile(loader.Folder() + QLatin1Char('/') + kStore), "00000000000000000042\n");
}

struct RefusalCase {
    const char *name;
    QStringList serial;   // the --serial options
    QByteArray store;     // the store's content beforehand; null: none
    int exitCode;
    QString says;         // on standard error
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class BoardNumberRefused : public ::testing::TestWithParam<RefusalCase> {};

// Each ends the run before the port opens: the loader never hears the host,
// and a refused image costs no number.
TEST_P(BoardNumberRefused, BeforeThePortOpens) {
    const RefusalCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    const QString store = loader.Folder() + QLatin1Char('/') + kStore;
    if (!c.store.isNull()) {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.store);
    }
    Upload upload(loader.Folder(), Numbered(loader.PtyPath(), c.serial));
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), c.exitCode) << context;
    EXPECT_TRUE(upload.Err().contains(c.says)) << context;
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << context;
    EXPECT_TRUE(loader.Flash().isEmpty()) << context;
    EXPECT_EQ(ReadFile(store), c.store.isNull() ? QByteArray() : c.store) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Run, BoardNumberRefused,
    ::testing::Values(
        // The test image's first 4 KiB are code.
        RefusalCase{"FieldOverCode", {QStringLiteral("--serial"), QStringLiteral("0x100:u32le")}, {}, 3,
                    QStringLiteral("upload: --serial 0x100:u32le: the field at 0x100 holds ")},
        RefusalCase{"RangeUsedUp",
                    {QStringLiteral("--serial"), QStringLiteral("0x2000:u32le"), QStringLiteral("--serial-last"),
                     QStringLiteral("5")},
                    "00000000000000000005\n", 11, QStringLiteral("upload: ERROR : Serial Numbers Used Up")},
        RefusalCase{"StoreNobodyCanRead", {QStringLiteral("--serial"), QStringLiteral("0x2000:mac")}, "twelve\n", 12,
                    QStringLiteral("upload: ERROR : Serial Number Store")},
        RefusalCase{"FieldPastTheImage", {QStringLiteral("--serial"), QStringLiteral("0xEFFFC:u64le")}, {}, 2,
                    QStringLiteral("outside the 983040-byte image")},
        // An image other than the one the run was told: no port, no number.
        RefusalCase{"ImageOtherThanExpected",
                    {QStringLiteral("--serial"), QStringLiteral("0x2000:u32le"), QStringLiteral("--expect-sha256"),
                     QString(64, QLatin1Char('e'))},
                    {}, 13, QStringLiteral("upload: ERROR : Image Changed")},
        RefusalCase{"ExpectedHashThatIsNoHash", {QStringLiteral("--expect-sha256"), QStringLiteral("5eed")}, {}, 2,
                    QStringLiteral("--expect-sha256 5eed: expected 64 hexadecimal digits")}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
