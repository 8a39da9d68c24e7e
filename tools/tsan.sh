#!/usr/bin/env bash
# Builds the rooms that start threads, their tests and the programs those
# tests run with ThreadSanitizer (build-tsan), and runs the tests: the serial
# component's reader thread, the batch run's output queue, the approval
# watch, the record sender and the database client, alone and in whole runs
# of `upload --batch`, the gang view and the line of stations (the last
# against a throwaway PostgreSQL, skipped where none can be had). Fails on a
# failing test and on any report of the sanitizer, in the tests or in a
# program they started, and names the files that hold the reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
build=build-tsan

cmake -S . -B "$build" -G Ninja -DUPLOAD_TSAN=ON -DUPLOAD_SANITIZE=OFF -DUPLOAD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target comm32_tests app_tests window_tests line_records_tests \
  batch_spool_tests stations_tests e2e_tests gang_tests

reports=$(mktemp -d /tmp/tsan-reports.XXXXXX)
# Qt, GLib and libpq are not instrumented: what they read and write is not
# watched (ignore_noninstrumented_modules), so only our code's accesses are
# judged; how Qt hands work between threads is told to the sanitizer by
# tools/tsan-qt.cpp, linked into every program of this build. A report goes to
# a file of its own process (log_path), so a program whose standard error a
# test reads still says only what it says.
export TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1 log_path=$reports/tsan"

# The tests of those programs, by their suites (of the window's, only the
# output queue's), and the line of stations, whose program the throwaway
# PostgreSQL's script starts.
suites() { "$build/$1" --gtest_list_tests 2>/dev/null | awk '/^[^ ]/ && $1 ~ /\.$/ { print substr($1, 1, length($1) - 1) }'; }
selected=$( { for t in comm32_tests app_tests line_records_tests batch_spool_tests e2e_tests gang_tests; do suites "$t"; done
              suites window_tests | grep '^EventStream'; } | sort -u | paste -sd '|')

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 -R "^($selected)\.|^line_of_stations\$" || status=$?

if compgen -G "$reports/tsan.*" >/dev/null; then
  echo "tsan.sh: ThreadSanitizer reported, in $reports:" >&2
  grep -h "SUMMARY:\|^==[0-9]*==\(ERROR\|WARNING\)" "$reports"/tsan.* | sort | uniq -c >&2
  exit 1
fi
rm -rf "$reports"
if [[ $status -ne 0 ]]; then
  echo "tsan.sh: tests failed under ThreadSanitizer" >&2
  exit "$status"
fi
echo "tsan.sh: no data race, deadlock or misuse of threads reported"
