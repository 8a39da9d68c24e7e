/*
 * Simulates a shift from a fixed start time and a fixed random seed, so the same arguments give
 * the same journal. Each turn of the main loop takes the station that is free first, draws a fate
 * for its next board and adds one entry per attempt, counting into the station's tally and the
 * overall one together. Entries are sorted by end time last, and ExpectedBoardsRow turns a tally
 * into report text.
 */
#include "MadeUpShift.h"

#include "Endings.h"

#include <QCryptographicHash>

namespace {

enum TRunKind { kPass, kFail, kCancel, kNoNumber };
struct TFate {
    // One element per attempt, in order; the failure below is read only for kFail, so fates
    // without one carry Success as filler.
    QList<TRunKind> runs;
    TEnding failure;  // of its failed runs
};
// Boards' fates, in the proportions a line might see.
const TFate kFates[] = {
    {{kPass}, TEnding::Success},          {{kPass}, TEnding::Success},        {{kPass}, TEnding::Success},
    {{kPass}, TEnding::Success},          {{kPass}, TEnding::Success},        {{kPass}, TEnding::Success},
    {{kFail, kPass}, TEnding::Checksum},  {{kFail, kFail}, TEnding::Port},    {{kFail}, TEnding::Protocol},
    {{kCancel}, TEnding::Success},        {{kCancel, kPass}, TEnding::Success}, {{kNoNumber}, TEnding::Success},
};

}  // namespace

QStringList ExpectedBoardsRow(const QString &name, const TMadeUpTally &t) {
    // Cancelled and numberless boards stay out of the divisor: 9 passed and 3 failed read "75.0 %"
    // whatever else was run.
    const auto percent = [](int part, int whole) {
        return QStringLiteral("%1 %").arg(double(part) / whole * 100, 0, 'f', 1);
    };
    return {name,
            QString::number(t.runs),
            QString::number(t.boards),
            QString::number(t.passed),
            QString::number(t.failed),
            QString::number(t.cancelled),
            percent(t.passed, t.passed + t.failed),
            percent(t.firstPass, t.passed + t.failed)};
}

TMadeUpShift MakeShift(int runs, int stations, int skipEvery) {
    TMadeUpShift shift;
    shift.begins = QDateTime(QDate(2026, 12, 14), QTime(6, 0));
    QList<QDateTime> next;  // when each station's next run ends
    QList<int> boardsAt;
    for (int s = 0; s < stations; ++s) {
        next << shift.begins.addSecs(40 + 7 * s);
        boardsAt << 0;
    }
    quint64 number = 1000;  // the line's next number
    quint32 random = 12345;
    const QByteArray sha = QCryptographicHash::hash("made-up image", QCryptographicHash::Sha256).toHex();
    while (shift.all.runs < runs) {
        int s = 0;
        // The strict comparison gives a tie to the lower-numbered station.
        for (int k = 1; k < stations; ++k)
            if (next[k] < next[s])
                s = k;
        // Unsigned arithmetic wraps here by design; the draw uses the upper bits because the low
        // bits of such a generator repeat quickly.
        random = random * 1103515245u + 12345u;
        // With a single run left, the one-run fate is forced, so a two-run fate cannot push the
        // total past `runs`.
        const TFate &fate = runs - shift.all.runs < 2 ? kFates[0] : kFates[(random >> 16) % std::size(kFates)];
        const QString station = QStringLiteral("station-%1").arg(s + 1);
        TMadeUpTally &here = shift.station[station];
        // Board names are a station's own: two stations have boards of one name.
        const QString board = QStringLiteral("board-%1").arg(boardsAt[s]++);
        // The counter has already moved on, so board-0 sits on ttyUSB1 and board-3 on ttyUSB0.
        const QString port = QStringLiteral("/dev/ttyUSB%1").arg(boardsAt[s] % 4);
        for (int attempt = 1; attempt <= fate.runs.size(); ++attempt) {
            const TRunKind kind = fate.runs[attempt - 1];
            const TEnding ending = kind == kPass       ? TEnding::Success
                                   : kind == kFail     ? fate.failure
                                   : kind == kCancel   ? TEnding::SigTerm
                                                       : TEnding::SerialStore;
            TJournalEntry run;
            run.seconds = kind == kPass ? 95 : 20;
            // A passing first run at station-1 ends at 06:00:40 plus 95 + 15 s, which is 06:02:30.
            next[s] = next[s].addSecs(qint64(run.seconds) + 15);
            run.when = next[s];
            run.station = station;
            run.port = port;
            run.image = QStringLiteral("firmware-2.4.1.bin");
            run.sha256 = QString::fromLatin1(sha);
            run.ending = QString::fromStdString(EndingText(ending));
            run.status = ExitCodeOf(ending);
            run.attempt = attempt;
            run.board = board;
            if (kind != kNoNumber) {
                // With skipEvery 97, number 1096 is passed over and the run carries 1097; zero or
                // less skips none.
                if (skipEvery > 0 && (number - 1000) % quint64(skipEvery) == quint64(skipEvery - 1)) {
                    ++number;  // taken by a run that never recorded it
                    ++shift.numbersSkipped;
                }
                if (shift.firstNumber == 0)
                    shift.firstNumber = number;
                shift.lastNumber = number;
                run.serial = QString::number(number++);
                ++shift.numbersCarried;
            }
            if (kind == kFail) {
                ++here.failedRuns;
                ++shift.all.failedRuns;
                ++shift.failedRunsByEnding[run.ending];
            }
            shift.runs << run;
            ++here.runs;
            ++shift.all.runs;
        }
        // The last attempt decides the board: fail then pass counts as passed but not firstPass,
        // and two fails make one failed board with two failedRuns. A kNoNumber board adds to
        // boards alone.
        const TRunKind last = fate.runs.last();
        for (TMadeUpTally *tally : {&here, &shift.all}) {
            ++tally->boards;
            tally->passed += last == kPass;
            tally->failed += last == kFail;
            tally->cancelled += last == kCancel;
            tally->firstPass += fate.runs.size() == 1 && last == kPass;
        }
    }
    // Entries were added board by board, so a retry can precede another station's earlier run;
    // equal times keep the order they were made in.
    std::stable_sort(shift.runs.begin(), shift.runs.end(),
                     [](const TJournalEntry &a, const TJournalEntry &b) { return a.when < b.when; });
    return shift;
}
