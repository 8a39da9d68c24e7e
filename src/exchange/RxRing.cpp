#include "RxRing.h"

namespace {
const uint8_t kGreeting[4] = {'B', 'A', 'B', 'O'};
}  // namespace

void TRxRing::Reset() {
    Count = 0;
    Pos = 0;
    Lost = 0;
    Overflow = 0;
    Losses.clear();
    losses_ = 0;
    lossesAtSend_ = 0;
    Seeking = 1;
    passedOver_ = 0;
    greetingIn_ = false;
    greetingAt_ = 0;
}

int32_t TRxRing::Unread() const { return RxDistance(Pos, Count); }

int32_t TRxRing::Received() const { return RxAdvance(Count, Lost); }

void TRxRing::Skip(int32_t by) { Pos = RxAdvance(Pos, by); }

void TRxRing::Put(uint8_t byte) {
    // A full ring keeps what the readers have still to read, however late
    // they come to it.
    if (Unread() >= kSize)
        GiveWay();
    if (Unread() < kSize) {
        Buf[static_cast<uint32_t>(Count) % kSize] = byte;
        Count = RxAdvance(Count, 1);
        NoteGreeting();
    } else {
        Drop();
    }
}

// While the run seeks its greeting, a full ring makes room at its oldest
// unread byte: the search would only pass over it. The greeting itself, once
// it has come in whole, stays; what follows it is then an answer's to keep.
void TRxRing::GiveWay() {
    if (Seeking != 1 || (greetingIn_ && Pos == greetingAt_))
        return;
    Pos = RxAdvance(Pos, 1);
    passedOver_ = RxAdvance(passedOver_, 1);
}

// Notes the first whole greeting as it comes in, over the last four kept
// bytes: while the run seeks it, every kept byte follows the one before it.
void TRxRing::NoteGreeting() {
    if (Seeking != 1 || greetingIn_ || Unread() < 4)
        return;
    const int32_t first = RxAdvance(Count, -4);
    for (int i = 0; i < 4; ++i)
        if (At(RxAdvance(first, i)) != kGreeting[i])
            return;
    greetingIn_ = true;
    greetingAt_ = first;
}

// One byte that found no room: it joins the loss that the last byte joined,
// or starts one of its own.
void TRxRing::Drop() {
    if (!Losses.empty() && Losses.back().at == Count)
        ++Losses.back().count;
    else
        Losses.push_back({Count, Received(), 1, ++losses_});
    Lost = RxAdvance(Lost, 1);
}

void TRxRing::PassLosses(bool atPosition) {
    while (!Losses.empty()) {
        const int32_t ahead = RxDistance(Pos, Losses.front().at);
        if (ahead > 0 || (ahead == 0 && !atPosition))
            return;
        Losses.pop_front();
    }
}

bool TRxRing::AnswerLost() {
    PassLosses(false);
    if (Losses.empty())
        return false;
    const TLoss &loss = Losses.front();
    return loss.order <= lossesAtSend_ || RxDistance(Pos, loss.at) < 4;
}

int32_t TRxRing::ToNextLoss() const { return Losses.empty() ? -1 : RxDistance(Pos, Losses.front().at); }

void TRxRing::GreetingTaken() {
    Seeking = 0;
    greetingIn_ = false;
}
