#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a normal
# build, once under AddressSanitizer and UBSan, then a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-san -G Ninja -DOST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build build-san -j "$jobs"
ctest --test-dir build-san -j "$jobs" --output-on-failure --timeout 300

if [ -x fuzz/run.sh ]; then
  echo "== fuzzing"
  bash fuzz/run.sh
fi

echo "== normal build"
cmake -S . -B build -G Ninja > /dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300
