#!/usr/bin/env bash
# Builds everything with what it needs, then runs every test.
#   ./test.sh [CTEST ARGUMENTS]              the normal build, in ${QORN_BUILD_DIR:-build}
#   ./test.sh --sanitize [CTEST ARGUMENTS]   the whole suite once more, built with
#       AddressSanitizer and UndefinedBehaviorSanitizer in ${QORN_SANITIZE_BUILD_DIR:-build-sanitize}
#       (QORN_SANITIZE=1 ./test.sh does the same)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${1:-}" = "--sanitize" ]; then
  shift
  export QORN_SANITIZE=1
fi
if [ -n "${QORN_SANITIZE:-}" ] && [ "${QORN_SANITIZE}" != 0 ]; then
  export QORN_BUILD_DIR="${QORN_SANITIZE_BUILD_DIR:-$top/build-sanitize}"
fi
"$top/scripts/build.sh"
build="${QORN_BUILD_DIR:-$top/build}"
# A job count that the caller gave CTest in its own variable is CTest's to take.
jobs=()
[ -n "${CTEST_PARALLEL_LEVEL:-}" ] || jobs=(-j "$(nproc 2>/dev/null || echo 4)")
exec ctest --test-dir "$build" --output-on-failure "${jobs[@]}" "$@"
