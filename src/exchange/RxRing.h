// The receive ring: every byte the device sends that found room, in arrival
// order, and the rules by which the protocol reads it. One per run.
#pragma once

#include <cstdint>
#include <deque>

class TRxRing {
public:
    static constexpr int32_t kSize = 4095;

    // Bytes that went missing for want of room, all at one place: they came
    // between the kept bytes at-1 and at. `from` is the first one's number
    // among all the bytes the device sent (kept or not); `order` counts the
    // losses of the run from 1, so a loss can be told apart from a later one.
    struct TLoss {
        int32_t at = 0;
        int32_t from = 0;
        int32_t count = 0;
        int32_t order = 0;
    };

    // The kept byte k of a run sits at k mod 4095. Until the run has its
    // greeting nothing unread matters but a greeting that has begun, so a full
    // ring gives way at its oldest unread byte, however much boot text comes
    // first and however fast. Once the greeting has come, answers are the
    // oldest unread bytes: the ring never writes over one of them; while 4095
    // stand unread, the newest are dropped instead, and the place where they
    // went missing is remembered (Losses).
    uint8_t Buf[kSize]{};
    int32_t Count = 0;  // bytes kept since the last reset
    int32_t Pos = 0;    // bytes taken by the readers since the last reset
    int32_t Lost = 0;   // bytes dropped since the last reset
    // 1 once a reader found that its answer would have to be read from where
    // bytes went missing; the readers take nothing more until the next reset.
    int32_t Overflow = 0;
    // 1 from the start of a run until the greeting search has taken the greeting.
    int32_t Seeking = 1;
    // The losses not yet passed by the readers, oldest first.
    std::deque<TLoss> Losses;

    // Empties the ring for a new run, which seeks its greeting first.
    void Reset();
    // Keeps one byte the device sent, or drops it when there is no room.
    void Put(uint8_t byte);

    // Bytes kept and not yet taken by a reader.
    int32_t Unread() const;
    // How many bytes the device has sent since the last reset, kept or not.
    int32_t Received() const;
    // Bytes the greeting search let go unread to make room, since the last reset.
    int32_t PassedOver() const { return passedOver_; }
    // The kept byte number n (counted since the reset), wherever it sits.
    uint8_t At(int32_t n) const { return Buf[static_cast<uint32_t>(n) % kSize]; }
    // Moves the read position on by `by` bytes.
    void Skip(int32_t by);

    // The host has just sent: an answer comes after every loss so far.
    void NoteSend() { lossesAtSend_ = losses_; }
    // Forgets the losses the readers have gone past: those before the read
    // position and, with `atPosition`, the one right at it.
    void PassLosses(bool atPosition);
    // The answer to what the host sent last cannot be read whole: bytes went
    // missing before it was asked for (so it came after them), or they went
    // missing within the next four bytes.
    bool AnswerLost();
    // Bytes from the read position to the first loss ahead of it, or -1 when
    // none lies ahead.
    int32_t ToNextLoss() const;
    // The greeting search has taken the greeting: from here on the ring keeps answers.
    void GreetingTaken();

private:
    void GiveWay();
    void NoteGreeting();
    void Drop();

    int32_t losses_ = 0;        // the order of the run's latest loss
    int32_t lossesAtSend_ = 0;  // the losses there were when the host last sent
    int32_t passedOver_ = 0;    // unread bytes that gave way while the run sought its greeting
    // A whole greeting has come in while the run seeks it, its first byte kept
    // as number greetingAt_: the search will stop there, so it never gives way.
    bool greetingIn_ = false;
    int32_t greetingAt_ = 0;
};

// Stream numbers count on in two's complement, as the device's bytes do.
inline int32_t RxAdvance(int32_t n, int32_t by) {
    return static_cast<int32_t>(static_cast<uint32_t>(n) + static_cast<uint32_t>(by));
}
inline int32_t RxDistance(int32_t from, int32_t to) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}
