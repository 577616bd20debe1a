#!/usr/bin/env bash
# Builds everything with what it needs, then runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$top/scripts/build.sh"
build="${QORN_BUILD_DIR:-$top/build}"
exec ctest --test-dir "$build" --output-on-failure -j "$(nproc 2>/dev/null || echo 4)" "$@"
