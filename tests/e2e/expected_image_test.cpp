// --expect-sha256 names the image a run may send by its SHA-256, in either
// case: capitals are the same hash, and another image is refused in either
// case before the port opens.
#include "LoaderProcess.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <ostream>

namespace {

struct ExpectCase {
    const char *name;
    bool sameImage;  // the hash given is the image's, else another's
    int exitCode;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const ExpectCase &c, std::ostream *os) { *os << c.name; }

class ExpectedImage : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(ExpectedImage, InCapitalsIsTheSameHash) {
    const ExpectCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    // An empty path would leave --port with a bare "COM1=", failing the run for a reason unrelated
    // to the hash.
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    QByteArray other = loader.Image();
    // XOR with a nonzero value changes the byte whatever it held (0x00 becomes 0x5A), so the two
    // images differ in one byte and keep the same length.
    other[0] = char(other[0] ^ 0x5A);
    // toHex() gives lowercase digits; both cases pass them in capitals, so the refusal is also
    // tested in that form.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(c.sameImage ? loader.Image() : other, QCryptographicHash::Sha256).toHex().toUpper());
    Upload upload(loader.Folder(), {QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"),
                                    QStringLiteral("--port"), QStringLiteral("COM1=") + loader.PtyPath(),
                                    QStringLiteral("--expect-sha256"), expected});
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), c.exitCode) << context;
    if (c.sameImage) {
        EXPECT_TRUE(loader.Flash() == loader.Image()) << context;
    } else {
        EXPECT_TRUE(upload.Err().contains(QStringLiteral("upload: ERROR : Image Changed"))) << context;
        // The loader's own log shows from the far end that the port stayed closed, which the exit
        // code alone can't.
        EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << context;
        EXPECT_TRUE(loader.Flash().isEmpty()) << context;
    }
}

// The lambda's names end the test names, as in
// Batch/ExpectedImage.InCapitalsIsTheSameHash/TheImagesHash, so they must be unique.
INSTANTIATE_TEST_SUITE_P(Batch, ExpectedImage,
                         ::testing::Values(ExpectCase{"TheImagesHash", true, 0}, ExpectCase{"AnotherImagesHash", false, 13}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
