/*
 * Carries out one approval or revocation and turns the outcome into an exit status. A revocation
 * needs only the hash it was given, while an approval takes name, size and hash from a checked job
 * folder, so a folder that fails adds no row. Success prints the filled row to stdout; refusals go
 * to stderr.
 */
#include "ApprovalCommand.h"

#include "Approvals.h"
#include "Endings.h"
#include "GangFolder.h"
#include "RawNames.h"
#include "StartFolder.h"

#include <QDir>

#include <cstdio>

namespace {

int Refuse(const QString &why, TEnding ending) {
    std::fprintf(stderr, "upload: %s\n", qPrintable(ShowName(why)));
    return ExitCodeOf(ending);
}

void Say(const char *what, const TApprovalRow &row) {
    std::printf("%s: %s, %lld bytes, SHA-256 %s, by %s at %s%s\n", what, qPrintable(row.image),
                static_cast<long long>(row.size), qPrintable(row.sha256), qPrintable(row.madeBy),
                qPrintable(row.madeAt), row.note.isEmpty() ? "" : qPrintable(QStringLiteral(" (%1)").arg(row.note)));
}

}  // namespace

int RunApproval(const TUploadOptions &options) {
    TApprovalRow row;
    QString error;
    // Revoking takes precedence: with both options set, the approve folder is never looked at.
    if (!options.revoke.isEmpty()) {
        if (!RevokeImage(options.journal, options.revoke, options.note, &row, &error))
            return Refuse(QStringLiteral("--revoke: ") + error, TEnding::ApprovalNotRecorded);
        Say("revoked", row);
        return 0;
    }
    // The image as a run in that folder reads it, refused as the run refuses it.
    if (!EnterStartFolder(options.approve, &error))
        return Refuse(error, TEnding::CommandLine);
    // Works on the current directory, so EnterStartFolder has to succeed first.
    const TJobFolder job = CheckJobFolder(QDir::currentPath());
    // The check's own ending becomes the exit status here.
    if (!job.problem.isEmpty())
        return Refuse(QStringLiteral("--approve %1: %2").arg(options.approve, job.problem), job.ending);
    if (!ApproveImage(options.journal, ShowName(job.imageName), job.size, job.sha256, options.note, &row, &error))
        return Refuse(QStringLiteral("--approve: ") + error, TEnding::ApprovalNotRecorded);
    Say("approved", row);
    return 0;
}
