// The receive ring and the token table shared by the protocol rooms.
#pragma once

#include <cstdint>
#include <deque>

constexpr int32_t kRxBufSize = 4095;

// Every byte the device sends that found room, in arrival order; the kept
// byte k of a run sits at k mod 4095. Until the run has its greeting nothing
// unread matters but a greeting that has begun, so a full ring gives way at its
// oldest unread byte, however much boot text comes first and however fast.
// Once the greeting has come, answers are the oldest unread bytes: the ring
// never writes over one of them; while 4095 stand unread, the newest are
// dropped instead, and the place where they went missing is remembered
// (RxLosses).
extern uint8_t RxBuf[kRxBufSize];
extern int32_t RxCount;  // bytes kept since the last reset
extern int32_t RxPos;    // bytes taken by the readers since the last reset
extern int32_t EchoRx;   // 1: the receive log shows every chunk's unfinished tail too
extern int32_t RxLost;   // bytes dropped since the last reset
// 1 once a reader found that its answer would have to be read from where
// bytes went missing; the readers take nothing more until the next reset.
extern int32_t RxOverflow;
// 1 from the start of a run until the greeting search has taken the greeting.
extern int32_t RxSeeking;

// Bytes that went missing for want of room, all at one place: they came
// between the kept bytes at-1 and at. `from` is the first one's number among
// all the bytes the device sent (kept or not); `order` counts the losses of
// the run from 1, so a loss can be told apart from a later one.
struct TRxLoss {
    int32_t at = 0;
    int32_t from = 0;
    int32_t count = 0;
    int32_t order = 0;
};
// The losses not yet passed by the readers, oldest first.
extern std::deque<TRxLoss> RxLosses;

// Bytes kept and not yet taken by a reader.
int32_t RxUnread();
// How many bytes the device has sent since the last reset, kept or not.
int32_t RxReceived();
// Bytes the greeting search let go unread to make room, since the last reset.
int32_t RxPassedOver();
// Empties the ring for a new run, which seeks its greeting first.
void RxReset();

constexpr int kTokenCount = 15;
extern const char *const TokenTable[kTokenCount];

// Indexes into TokenTable.
enum TTokenIndex {
    tkBABO = 0, tkNONO, tkSTPG, tkSTDA, tkSTOK, tkSTAP, tkSTLD, tkEND, tkERR,
    tkREDY, tkSTAR, tkCHDA, tkAPCO, tkDACO, tkALCO
};
