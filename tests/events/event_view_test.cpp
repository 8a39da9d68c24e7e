// The event view of an unattended run: what it is told, as a reader of its
// standard output gets it, line by line.
#include "BatchRun.h"
#include "RunOutput.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>

namespace {

// The gauge falls back to 0 once a run is over and a block loop may say the
// same again: a progress line is written only when it changes, and its
// percent only rises.
TEST(EventView, WritesEachEventOnceAsItsLine) {
    QTemporaryFile outFile, errFile;
    ASSERT_TRUE(outFile.open() && errFile.open());
    TOutputStream out(outFile.handle()), err(errFile.handle());
    const std::unique_ptr<TRunView> view = EventView(out, err);

    view->LogLine(QStringLiteral("boot ") + QChar(0x85) + QChar(0xFF) + QChar(0x1B) + QStringLiteral(" \"ok\""));
    view->Box(QStringLiteral("ERROR : Check Sum"));
    view->Progress(0, {0, 73, 0, 253773});
    view->Progress(0, {0, 73, 0, 253773});
    view->Progress(1, {1, 73, 3500, 253773});
    view->Progress(0, {1, 73, 3500, 253773});
    view->Progress(1, {2, 73, 7000, 253773});
    TRunEnd end;
    end.ending = TEnding::Success;
    view->Ended(end, 25.227);
    ASSERT_TRUE(out.Finish(5000) && err.Finish(5000));

    QFile written(outFile.fileName()), said(errFile.fileName());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly) && said.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(),
              "{\"event\":\"log\",\"text\":\"boot \\u0085\xC3\xBF\\u001b \\\"ok\\\"\"}\n"
              "{\"event\":\"box\",\"text\":\"ERROR : Check Sum\"}\n"
              "{\"block\":0,\"blocks\":73,\"event\":\"progress\",\"percent\":0,\"sent\":0,\"total\":253773}\n"
              "{\"block\":1,\"blocks\":73,\"event\":\"progress\",\"percent\":1,\"sent\":3500,\"total\":253773}\n"
              "{\"block\":2,\"blocks\":73,\"event\":\"progress\",\"percent\":1,\"sent\":7000,\"total\":253773}\n"
              "{\"ending\":\"success download\",\"event\":\"end\",\"seconds\":25.227,\"status\":0}\n");
    EXPECT_EQ(said.readAll().toStdString(), "upload: ERROR : Check Sum\n");
}

}  // namespace
