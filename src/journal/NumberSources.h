// Where a run with --serial takes its board's number, decided here once:
// --serial-store when given (a number file, or a postgresql:// URI for the
// production line's database), else the production line's database the runs
// go to (--journal URI), else the number file beside the run journal, else in
// the current folder (the job's, beside the gang view's journal there).
#pragma once

#include "NumberSource.h"

#include <QString>

#include <memory>

std::unique_ptr<TNumberSource> OpenNumberSource(const QString &store, const QString &journal);
