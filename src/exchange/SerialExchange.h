// The receive ring and the token table shared by the protocol rooms.
#pragma once

#include <cstdint>

constexpr int32_t kRxBufSize = 4095;

// Every byte the device sends, in arrival order; byte n of a run sits at n mod 4095.
extern uint8_t RxBuf[kRxBufSize];
extern int32_t RxCount;  // bytes received since the last reset
extern int32_t RxPos;    // bytes taken by the readers since the last reset
extern int32_t EchoRx;   // 1: the receive log shows every chunk's unfinished tail too
// 1 once more than 4095 bytes stood unread: the oldest were written over, so
// the readers take nothing more from the ring until the next reset.
extern int32_t RxOverflow;
// Bytes received and not yet taken by a reader.
int32_t RxUnread();

constexpr int kTokenCount = 15;
extern const char *const TokenTable[kTokenCount];

// Indexes into TokenTable.
enum TTokenIndex {
    tkBABO = 0, tkNONO, tkSTPG, tkSTDA, tkSTOK, tkSTAP, tkSTLD, tkEND, tkERR,
    tkREDY, tkSTAR, tkCHDA, tkAPCO, tkDACO, tkALCO
};
