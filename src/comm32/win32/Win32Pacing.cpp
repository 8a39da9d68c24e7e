/*
 * Empties the calling thread's message queue without blocking, stopping early at a WM_QUIT, and
 * sleeps for real between such passes when asked.
 */
#include "Win32Pacing.h"

#include <windows.h>

void PumpThreadMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TWin32Pacing::ProcessMessages() { PumpThreadMessages(); }

// The leading :: picks the Win32 function; without it the method would call itself.
void TWin32Pacing::Sleep(unsigned ms) { ::Sleep(ms); }
