#!/bin/sh
# Builds the Intel HEX reader's libFuzzer target with clang under
# AddressSanitizer and UBSan and runs it for a fixed number of runs from
# the seed corpus in fuzz/corpus. Exits non-zero when the fuzzer finds a
# crash, a leak or undefined behaviour.
#
#   fuzz/run.sh [RUNS]        default 200000 runs
#
# OST_FUZZ_BUILD names the build directory (default: build-fuzz in the
# source tree, so that checkouts on one machine never share a CMake cache).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${OST_FUZZ_BUILD:-$source_dir/build-fuzz}
runs=${1:-200000}

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOST_FUZZ=ON -DOST_SANITIZE=ON -DOST_GUI=OFF -DOST_TESTS=OFF -DOST_WERROR=ON >/dev/null
cmake --build "$build" --target hex_fuzz

# New inputs go to a scratch directory; the seed corpus stays as it is.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
if ! "$build/fuzz/hex_fuzz" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -dict="$here/hex.dict" \
  -artifact_prefix="$artifacts/" "$scratch" "$here/corpus"; then
  echo "hex_fuzz failed; reproduce with: $build/fuzz/hex_fuzz <file in $artifacts>" >&2
  exit 1
fi
