// The folder a run works in. The uploader reads "simple.dat" and the image it
// names from the current directory; a folder given on the command line (or by
// "Open with" in a file manager) becomes that directory, so the run behaves
// exactly as if the program had been started there.
#pragma once

#include <QString>

// Accepts FOLDER or FOLDER/simple.dat, relative to the current directory or
// absolute, and makes FOLDER the current directory. For FOLDER/simple.dat
// only the folder has to exist: a missing "simple.dat" is then reported by
// the run itself, as when started in that folder. On anything else the
// current directory stays as it was, *error gets a one-line reason that
// names the argument, and the result is false. The argument carries the
// folder's bytes as RawNames.h keeps them; a message shows them escaped.
bool EnterStartFolder(const QString &argument, QString *error);
