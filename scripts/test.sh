#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: under
# AddressSanitizer and UBSan (GCC, Debug), then a short fuzzing run, then in
# a Release build (GCC, -O3); last it builds everything with clang (Debug).
# Every build treats warnings as errors: GCC gives some warnings only when
# optimising, clang has warnings and language rules of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

echo "== format (clang-format, .clang-format)"
# Every C++ file of the project in the one style; "clang-format -i FILE" mends one.
find src sim tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror --style=file

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that hangs is ended after this; the tests that mount disks of
# their own take minutes where another program keeps the machine's disk
# busy, and must not be ended then.
timeout=900

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-san -G Ninja -DOST_WERROR=ON -DOST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build build-san -j "$jobs"
ctest --test-dir build-san -j "$jobs" --output-on-failure --timeout "$timeout"

if [ -x fuzz/run.sh ]; then
  echo "== fuzzing"
  bash fuzz/run.sh
fi

echo "== release build"
cmake -S . -B build-release -G Ninja -DOST_WERROR=ON -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-release -j "$jobs"
ctest --test-dir build-release -j "$jobs" --output-on-failure --timeout "$timeout"

# A build check only: the tests already ran twice with GCC.
echo "== clang build"
cmake -S . -B build-clang -G Ninja -DOST_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-clang -j "$jobs"
