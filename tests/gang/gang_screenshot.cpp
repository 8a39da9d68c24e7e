// The README's picture of the gang view: a bench of eight boards mid-shift at
// 1920x1080, each row's run a scripted stand-in, the shift's earlier runs in
// the journal. Run by hand, not by the suite:
//   gang_screenshot OUT.png JOB_FOLDER DEVICE_FOLDER [finished]
// DEVICE_FOLDER gets links ttyUSB0..ttyUSB7 (a private /dev, say, so the rows
// read as on a line PC: unshare -m, a tmpfs there).
#include "GangView.h"
#include "RunJournal.h"
#include "Waiting.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// As the view's tests' stand-in: prints the board file's lines, "wait" waits to be cancelled.
const char kChild[] = R"(#!/bin/sh
for a; do case $a in COM1=*) dev=${a#COM1=};; esac; done
trap 'kill $w 2>/dev/null; echo "{\"event\":\"end\",\"status\":143,\"ending\":\"cancelled by SIGTERM\",\"seconds\":0.5}"; exit 143' TERM
while IFS= read -r line; do
  case $line in
    "exit "*) exit ${line#exit };;
    wait) sleep 600 & w=$!; wait $w;;
    "sleep "*) sleep ${line#sleep };;
    *) printf '%s\n' "$line";;
  esac
done < "$dev"
)";

// Gives two lines joined by a newline, with none at the end, so callers add their own separator.
// The sent hash is taken over the serial's decimal digits, which makes it differ from row to row
// without building a numbered image.
QString Image(int serial, const QString &sha) {
    return QStringLiteral(R"({"event":"image","name":"board7-v2.4.bin","size":983040,"sha256":"%1","serial":"%2","sent_sha256":"%3"})"
                          "\n" R"({"event":"log","text":"Read Size : [983040]"})")
        .arg(sha)
        .arg(serial)
        .arg(QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(serial), QCryptographicHash::Sha256).toHex()));
}

// The percentage is whole-number division scaled to 90: block 40 of 92 gives 3600 / 92 = 39, and
// the last block gives 90. blocks must not be zero.
QString Progress(int block, int blocks = 92) {
    return QStringLiteral(R"({"event":"progress","percent":%1,"block":%2,"blocks":%3,"sent":0,"total":0})")
        .arg(90 * block / blocks)
        .arg(block)
        .arg(blocks);
}

// The ending goes into the JSON unescaped, so it must hold no double quote or backslash.
QString End(int status, const char *ending, double seconds) {
    return QStringLiteral(R"({"event":"end","status":%1,"ending":"%2","seconds":%3})").arg(status).arg(QLatin1String(ending)).arg(seconds);
}

// Keeps talking: a block every half second.
QString Talks(int from, int to) {
    QStringList lines;
    // Both ends are included: 50 to 80 is 31 blocks, about 15.5 seconds of output.
    for (int block = from; block <= to; ++block)
        lines << Progress(block) << QStringLiteral("sleep 0.5");
    return lines.join(QLatin1Char('\n'));
}

void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

}  // namespace

int main(int argc, char **argv) {
    // Built before the arguments are counted, because Qt takes its own options, such as -platform,
    // out of argc and argv.
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: gang_screenshot OUT.png JOB_FOLDER DEVICE_FOLDER [finished]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]), job = QString::fromLocal8Bit(argv[2]),
                  devices = QString::fromLocal8Bit(argv[3]);
    // Any further argument selects the finished bench; its text is not compared.
    const bool finished = argc > 4;
    // Holds the child script and the board files, and is deleted when main returns, so the links
    // in DEVICE_FOLDER lead nowhere afterwards. Declared before the view, it outlives the runs
    // that read from it.
    QTemporaryDir scratch;
    QDir().mkpath(job);
    Write(job + QStringLiteral("/simple.dat"), "board7-v2.4.bin\r\n");
    // The same size as the image event reports. The first 256 KiB get a pattern and the rest stays
    // 0xff.
    QByteArray image(983040, '\xff');
    for (int i = 0; i < 262144; ++i)
        image[i] = char((i * 7 + i / 13) & 0xff);
    Write(job + QStringLiteral("/board7-v2.4.bin"), image);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const QString child = scratch.filePath(QStringLiteral("child.sh"));
    Write(child, kChild);
    // The script is started as a program through its #! line, so it needs the execute bit.
    QFile::setPermissions(child, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The shift so far: boards on the same ports before these, six ways of failing among them.
    QByteArray journal = JournalHeader();
    // Starts 10200 seconds ago. The last entry is 3 * 2400 + 14 * 150 = 9300 seconds later, 15
    // minutes before now, so no entry lies in the future and the longest pause between two is 300
    // seconds.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3 * 3600 + 600);
    const struct {
        int status;
        const char *ending;
    } earlier[] = {{0, "success download"}, {6, "ERROR : Check Sum"},    {0, "success download"},
                   {7, "upload failure (flash write error"}, {0, "success download"}, {8, "hangup"},
                   {0, "success download"}, {10, "--timeout ran out"}, {4, "not flashed: ERROR : COM Port"},
                   {0, "success download"}, {5, "Invalid Protocolo"},  {6, "ERROR : Check Sum"},
                   {0, "success download"}, {0, "success download"},   {16, "never ended: the board may be half flashed"}};
    // Sixty entries take 1001 to 1060, and the live rows carry on from 1061.
    int serial = 1000;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < int(std::size(earlier)); ++i) {
            TJournalEntry e;
            e.when = start.addSecs(round * 2400 + i * 150);
            e.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 8);
            e.image = QStringLiteral("board7-v2.4.bin");
            e.sha256 = sha;
            // Each round shifts the table by three, so a port does not repeat its endings: round 1
            // begins at entry 3. The status and the ending must use the same index to stay a pair.
            e.status = earlier[(i + round * 3) % std::size(earlier)].status;
            e.ending = QString::fromLatin1(earlier[(i + round * 3) % std::size(earlier)].ending);
            e.seconds = e.status == 0 ? 33.9 : 12.4;
            e.serial = QString::number(++serial);
            // A name of its own for each entry makes it a separate board in the counts, not a
            // retry.
            e.board = QStringLiteral("earlier-%1-%2").arg(round).arg(i);
            e.runId = NewRunId();
            journal += JournalCsvLine(e);
        }
    // Must be in place before the view is built, which reads the shift so far from it.
    Write(job + QStringLiteral("/simple-upload-journal.csv"), journal);

    // The position in the list is the port number. Unless finished, ttyUSB2 keeps reporting and
    // ttyUSB4 stops after block 23; both then wait to be cancelled.
    const QStringList scripts = {
        Image(1061, sha) + '\n' + Progress(92) + '\n' + End(0, "success download", 33.8),
        Image(1062, sha) + '\n' + Progress(40) + '\n' + End(6, "ERROR : Check Sum", 14.2),
        finished ? Image(1063, sha) + '\n' + Progress(92) + '\n' + End(0, "success download", 34.1)
                 : Image(1063, sha) + '\n' + Talks(50, 80) + QStringLiteral("\nwait"),
        Image(1064, sha) + '\n' + End(4, "ERROR : COM Port", 0.4),
        finished ? Image(1065, sha) + '\n' + Progress(92) + '\n' + End(0, "success download", 33.7)
                 : Image(1065, sha) + '\n' + Progress(23) + QStringLiteral("\nwait"),
        Image(1066, sha) + '\n' + Progress(92) + '\n' + End(0, "success download", 34.0),
        Image(1067, sha) + '\n' + Progress(31) + '\n' + End(143, "cancelled by SIGTERM", 9.1),
        Image(1068, sha) + '\n' + Progress(92) + '\n' + End(0, "success download", 33.9),
    };
    QDir().mkpath(devices);
    for (int i = 0; i < scripts.size(); ++i) {
        const QString board = scratch.filePath(QStringLiteral("board%1").arg(i));
        // The process exits with 0 even where the end event reports a failure, so the outcome
        // shown comes from the event.
        Write(board, (scripts[i] + QStringLiteral("\nexit 0\n")).toUtf8());
        // QFile::link does not replace an existing name, so a link left by an earlier picture has
        // to go first.
        QFile::remove(devices + QStringLiteral("/ttyUSB%1").arg(i));
        QFile::link(board, devices + QStringLiteral("/ttyUSB%1").arg(i));
    }

    TGangOptions o;
    o.folder = job;
    o.portGlobs = {devices + QStringLiteral("/ttyUSB*")};
    o.station = QStringLiteral("Line 2 / Station A");
    o.autoStart = true;
    o.child.program = child;
    // The links lead to plain files, which have to be accepted as devices here.
    o.isDevice = [](const QString &) { return true; };
    // Longer than the half second between ttyUSB2's blocks, so only ttyUSB4 falls silent while
    // ttyUSB2 is still reporting.
    o.quietMs = 3000;
    TGangView view(o);
    view.resize(1920, 1080 - 32);
    view.show();
    // Boards present when the view opens wait for this even with autoStart on.
    view.StartAll();
    PumpUntil([&] { return view.RunningCount() <= (finished ? 0 : 2); }, 20000);
    if (!finished) {
        // The run on ttyUSB4 goes quiet; a board that passed is taken off.
        PumpUntil([&] { return view.StateText(devices + QStringLiteral("/ttyUSB4")).contains(QStringLiteral("no answer")); }, 20000);
        QFile::remove(devices + QStringLiteral("/ttyUSB7"));
        view.Scan();
    }
    // The condition is never true, so this just runs the event loop for 1.5 seconds to let the
    // view catch up before it is grabbed.
    PumpUntil([] { return false; }, 1500);
    // The window's title as a title bar would show it, above the window.
    const QPixmap window = view.grab();
    QImage shot(window.width(), window.height() + 32, QImage::Format_RGB32);
    shot.fill(QColor(0x30, 0x30, 0x38));
    QPainter paint(&shot);
    QFont title = view.font();
    title.setPixelSize(17);
    title.setBold(true);
    paint.setFont(title);
    paint.setPen(Qt::white);
    paint.drawText(QRect(0, 0, shot.width(), 32), Qt::AlignCenter, view.windowTitle());
    paint.drawPixmap(0, 32, window);
    paint.end();
    const bool saved = shot.save(out);
    // Cancels the two runs still waiting, with no question that would block a run by hand.
    view.CloseWithoutAsking();
    return saved ? 0 : 1;
}
