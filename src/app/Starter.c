/* The program as the system starts it: a starter that needs nothing but the
 * C library, so the system has it running within a millisecond or so. The
 * rest of the program (Qt and all) is loaded only after the starter has held
 * back the signals that cancel a run, because loading it takes tens of
 * milliseconds on a loaded machine, and a signal meanwhile would end the
 * program by the default action: no end event, no journal row. The program
 * catches them and then lets through any that came while it loaded, which
 * cancel the run like any other. */
#include "CancelSignals.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static sigset_t g_before;

/* An entry of the executable's pre-initialisation array: it runs before any
 * library's start-up code, as early as a program's own code can run. */
static void HoldCancelSignals(int argc, char **argv, char **envp) {
    static const int kSignals[] = {UPLOAD_CANCEL_SIGNALS};
    sigset_t held;
    (void)argc;
    (void)argv;
    (void)envp;
    sigemptyset(&held);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaddset(&held, kSignals[i]);
    sigprocmask(SIG_BLOCK, &held, &g_before);
}

__attribute__((section(".preinit_array"), used)) static void (*const kHoldCancelSignals)(int, char **, char **) =
    HoldCancelSignals;

/* Loads the program from the package's private folder, relative to where
 * the starter is, or else from beside it (a build folder); NULL when neither
 * loads, with `why`. */
static void *LoadProgram(const char **why) {
    static const char *const kFolders[] = {UPLOAD_PROGRAM_FOLDER, "."};
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *why = "cannot find where the program is (/proc/self/exe)";
        return NULL;
    }
    self[n] = '\0';
    *strrchr(self, '/') = '\0';
    *why = "not found";
    for (size_t i = 0; i < sizeof kFolders / sizeof kFolders[0]; ++i) {
        char path[PATH_MAX];
        if (snprintf(path, sizeof path, "%s/%s/%s", self, kFolders[i], UPLOAD_PROGRAM_LIBRARY) >= (int)sizeof path)
            continue;
        if (access(path, F_OK) != 0)
            continue;
        void *program = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (program)
            return program;
        *why = dlerror();
        return NULL;
    }
    return NULL;
}

int main(int argc, char **argv) {
    const char *why = NULL;
    void *program = LoadProgram(&why);
    TUploadProgramMain run = NULL;
    if (program) {
        *(void **)&run = dlsym(program, UPLOAD_PROGRAM_ENTRY);
        why = dlerror();
    }
    if (!run) {
        /* The status the system's loader gives for a missing library. */
        fprintf(stderr, "upload: cannot load %s: %s\n", UPLOAD_PROGRAM_LIBRARY, why);
        return 127;
    }
    return run(argc, argv, &g_before);
}
