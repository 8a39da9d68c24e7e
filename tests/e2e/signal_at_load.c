/* Preloaded into the upload program (LD_PRELOAD), this sends the program the
 * signal numbered by UPLOAD_TEST_SIGNAL_AT_LOAD from its own start-up code:
 * while the program's libraries are still starting, before its main, as a
 * loaded machine makes likely in the first tens of milliseconds. */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void SignalWhileStarting(void) {
    const char *signo = getenv("UPLOAD_TEST_SIGNAL_AT_LOAD");
    if (signo)
        kill(getpid(), atoi(signo));
}
