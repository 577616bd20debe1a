#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang++ (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the project's own libraries, and runs them.
#   scripts/fuzz.sh --build                  builds them only (what CI does)
#   scripts/fuzz.sh [SECONDS [TARGET...]]    fuzzes each target (all by default: xbe, disc_image,
#                                            ...) for SECONDS (default 60), one after another
# QORN_WARNINGS_AS_ERRORS=1 fails the build on any warning (cmake/warnings.cmake).
# The build lives in ${QORN_FUZZ_BUILD_DIR:-build-fuzz}; each target's growing
# corpus in its corpus/NAME folder, started from the target's seed inputs. A finding stops the
# run with a non-zero exit and leaves the input as crash-* (or leak-*, timeout-*) in the
# current folder. fuzz/README.md says how to run one target for hours.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QORN_FUZZ_BUILD_DIR:-$top/build-fuzz}"

# The set-up installs clang with the other packages; the check is for a machine it cannot serve.
prefixes="$("$top/scripts/deps.sh")"
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi
sdl3_prefix="$(printf '%s\n' "$prefixes" | sed -n 's/^SDL3_PREFIX=//p')"
imgui_prefix="$(printf '%s\n' "$prefixes" | sed -n 's/^IMGUI_PREFIX=//p')"
werror=OFF
if [ -n "${QORN_WARNINGS_AS_ERRORS:-}" ] && [ "${QORN_WARNINGS_AS_ERRORS}" != 0 ]; then
  werror=ON
fi
if [ ! -f "$build/build.ninja" ] \
  || ! grep -qxF "QORN_WARNINGS_AS_ERRORS:BOOL=$werror" "$build/CMakeCache.txt"; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORN_FUZZ=ON -DQORN_BUILD_BENCH=OFF \
    -DSDL3_PREFIX="$sdl3_prefix" -DIMGUI_PREFIX="$imgui_prefix" -DQORN_WARNINGS_AS_ERRORS="$werror" >&2
fi
cmake --build "$build" --target qorn_fuzzers >&2
[ "${1:-}" = "--build" ] && exit 0

seconds="${1:-60}"
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$top"/fuzz/*_fuzzer.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name%_fuzzer}")
  done
fi
for target in "${targets[@]}"; do
  fuzzer="$build/fuzz/${target}_fuzzer"
  corpus="$build/corpus/$target"
  [ -d "$corpus" ] || "${fuzzer}_mutation" --write-seeds "$corpus"
  echo "fuzz.sh: $target for ${seconds}s" >&2
  "$fuzzer" -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=4096 "$corpus"
done
