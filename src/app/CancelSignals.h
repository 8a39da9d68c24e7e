/* The signals that cancel a run (SIGHUP for a dropped session, SIGQUIT too,
 * which would otherwise dump core in the middle of a block): held back by
 * the starter (Starter.c) from the program's first instant, caught by the
 * program (RunSignals.cpp) once it is loaded. */
#pragma once

#include <signal.h>

#define UPLOAD_CANCEL_SIGNALS SIGHUP, SIGINT, SIGTERM, SIGQUIT

/* What the starter calls in the program it loaded: the program's main, told
 * the signal mask the process had before the starter held the signals back. */
#define UPLOAD_PROGRAM_ENTRY "UploadProgramMain"
typedef int (*TUploadProgramMain)(int argc, char **argv, const sigset_t *before);
