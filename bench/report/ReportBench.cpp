// `upload --report` of a made-up CSV journal of 10,000, 100,000 and 1,000,000
// runs to a PDF (the largest to a CSV too), and of one day of the largest:
// the shipped program in a child process of its own, its wall time per round
// and its peak resident memory (the child's ru_maxrss). The journals are made
// here, once per size, in a temporary folder; nothing large is kept.
//
//   report_bench [Google Benchmark's options, e.g. --benchmark_filter=1000000]
#include "MadeUpShift.h"
#include "RunJournal.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QTemporaryDir &Folder() {
    static QTemporaryDir dir;
    return dir;
}

struct TJournalFile {
    QString path;
    QDate middleDay;  // a whole day of runs, for the one-day period
};

// One PC's journal of `runs` runs: the made-up line's three stations as
// three gang views' ports on it, so that their boards stay apart. Made in a
// child of its own: the peak memory a child reports includes its parent's
// at the spawn, and this one's stays small.
const TJournalFile &Journal(int runs) {
    static std::map<int, TJournalFile> made;
    auto it = made.find(runs);
    if (it != made.end())
        return it->second;
    TJournalFile journal{Folder().filePath(QStringLiteral("journal-%1.csv").arg(runs)), {}};
    const QString dayFile = journal.path + QStringLiteral(".day");
    const pid_t child = fork();
    if (child == 0) {
        QFile file(journal.path), day(dayFile);
        if (!file.open(QIODevice::WriteOnly) || !day.open(QIODevice::WriteOnly))
            _exit(1);
        file.write(JournalHeader());
        const TMadeUpShift shift = MakeShift(runs, 3);
        day.write(shift.runs[shift.runs.size() / 2].when.date().toString(Qt::ISODate).toLatin1());
        for (TJournalEntry run : shift.runs) {
            run.board = run.station + QLatin1Char('/') + run.board;
            run.port = run.station + QLatin1Char('-') + run.port;
            run.station.clear();
            file.write(JournalCsvLine(run));
        }
        _exit(file.flush() && day.flush() ? 0 : 1);
    }
    int status = 0;
    QFile day(dayFile);
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !day.open(QIODevice::ReadOnly))
        std::abort();
    journal.middleDay = QDate::fromString(QString::fromLatin1(day.readAll()), Qt::ISODate);
    return made.emplace(runs, journal).first->second;
}

// One `upload --report` in a child: false when it failed.
bool Report(const QStringList &args, double *seconds, long *peakKb) {
    std::vector<QByteArray> bytes{QByteArray(UPLOAD_PATH)};
    for (const QString &arg : args)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, UPLOAD_PATH, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ReportOf(benchmark::State &state, int runs, bool oneDay, const char *suffix) {
    const TJournalFile &journal = Journal(runs);
    QStringList args{QStringLiteral("--report"), journal.path};
    if (oneDay) {
        const QString day = journal.middleDay.toString(Qt::ISODate);
        args << QStringLiteral("--from") << day << QStringLiteral("--to") << day;
    }
    args << QStringLiteral("-o") << Folder().filePath(QStringLiteral("report.") + QLatin1String(suffix));
    long peakKb = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kb = 0;
        if (!Report(args, &seconds, &kb)) {
            state.SkipWithError("upload --report failed");
            return;
        }
        state.SetIterationTime(seconds);
        peakKb = std::max(peakKb, kb);
    }
    state.counters["peak_MB"] = peakKb / 1024.0;
    state.counters["runs"] = runs;
    state.counters["journal_MB"] = QFile(journal.path).size() / 1e6;
}

void Register() {
    const auto add = [](const char *name, int runs, bool oneDay, const char *suffix) {
        benchmark::RegisterBenchmark(name, [=](benchmark::State &s) { ReportOf(s, runs, oneDay, suffix); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    };
    add("pdf/10000", 10000, false, "pdf");
    add("pdf/100000", 100000, false, "pdf");
    add("pdf/1000000", 1000000, false, "pdf");
    add("csv/1000000", 1000000, false, "csv");
    add("pdf/1000000/one_day", 1000000, true, "pdf");
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
