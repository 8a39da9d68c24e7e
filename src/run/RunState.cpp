// The run's ending and its stop, which every step of the run may come to.
#include "UploadEngine.h"

#include <algorithm>
#include <iterator>

namespace {
// The steps as the event stream names them, in TStep's order.
const char *const kStepNames[] = {"", "NONO", "DACO", "length", "block", "checksum", "END"};
}  // namespace

QString StepName(TWrongReply::TStep step) { return QLatin1String(kStepNames[static_cast<int>(step)]); }

// The search starts at 1, past the empty entry, so an empty name falls through to None like an
// unknown one.
TWrongReply::TStep StepNamed(const QString &name) {
    for (int i = 1; i < int(std::size(kStepNames)); ++i)
        if (name == QLatin1String(kStepNames[i]))
            return static_cast<TWrongReply::TStep>(i);
    return TWrongReply::TStep::None;
}

QString PrintableReply(const QByteArray &bytes) {
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        text += byte >= 0x20 && byte < 0x7F ? QChar(char16_t(byte)) : QLatin1Char('.');
    }
    return text;
}

QString HexReply(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

void TUploadEngine::Awaiting(TWrongReply::TStep step, const QString &expected, int block) {
    awaiting_ = {step, block, expected, {}};
}

// The result tells the caller whether its ending was the one kept, and so whether the details it
// holds belong in End.
bool TUploadEngine::SetEnding(TEnding ending) {
    if (End.ending != TEnding::None)
        return false;
    End.ending = ending;
    return true;
}

void TUploadEngine::Report(TEnding ending, const QString &arg, const QString &detail, const TWrongReply &reply) {
    if (!detail.isEmpty())
        Log(detail);
    // A later ending leaves End as it was, so its argument and reply never mix with the first
    // one's, yet it is still logged and shown below.
    if (SetEnding(ending)) {
        End.arg = arg;
        End.detail = detail;
        End.reply = reply;
    }
    switch (EndingInfo(ending).shownAs) {
    case TShownAs::Box: ShowBox(EndingText(ending, arg)); break;
    case TShownAs::Log: Log(EndingText(ending, arg)); break;
    case TShownAs::Nothing: break;
    }
}

void TUploadEngine::SetGauge(int percent) {
    GaugeValue = std::clamp(percent, 0, 100);
    observer_.Gauge(GaugeValue);
}

// endedByCancel_ is set only when this cancel's ending was the one recorded, so AnswerOutranCancel
// cannot wipe an ending that came before the cancel.
void TUploadEngine::Cancel(TEnding why) {
    // The wait that pumped sees StopFlag after its pause and unwinds.
    if (SetEnding(why))
        endedByCancel_ = true;
    StopSending();
}

void TUploadEngine::AnswerOutranCancel() {
    // Emptying End lets the next SetEnding succeed; otherwise the cancel, being first, would
    // stand.
    if (endedByCancel_)
        End = {};
    endedByCancel_ = false;
}

void TUploadEngine::StopSending() {
    // With this cleared first, a RequestCancel made from here on is only noted and does not stop
    // the run a second time.
    sending_ = false;
    observer_.Stopped();
    StopFlag = 1;
    port_.Close();
}

void TUploadEngine::RequestCancel(TEnding why) {
    if (sending_) {
        Cancel(why);
        return;
    }
    // Before sending starts the request is only kept, the first reason winning, until
    // TakeCancelRequest turns it into the ending.
    if (!cancelRequested_) {
        cancelRequested_ = true;
        cancelReason_ = why;
    }
}

bool TUploadEngine::TakeCancelRequest() {
    if (!cancelRequested_)
        return false;
    cancelRequested_ = false;
    // An ending already recorded stands, but the caller is told to stop all the same.
    SetEnding(cancelReason_);
    return true;
}

// Only the box is shown: neither End nor StopFlag is touched, so the run can still end on another
// answer.
void TUploadEngine::LineHungUp() {
    LineDropped = true;
    ShowBox(EndingText(TEnding::HangUp));
}
