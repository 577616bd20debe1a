#!/usr/bin/env bash
# Installs the dependencies, configures the build folder once and builds the named targets
# (all of them when none is named). QORN_BUILD_DIR chooses the folder (default: build).
# QORN_SANITIZE=1 makes it a checked build (AddressSanitizer and UndefinedBehaviorSanitizer,
# see cmake/sanitizers.cmake) without the benchmarks; one folder is either kind, never both.
# QORN_WARNINGS_AS_ERRORS=1 fails the build on any warning (cmake/warnings.cmake).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QORN_BUILD_DIR:-$top/build}"

prefixes="$("$top/scripts/deps.sh")"
sdl3_prefix="$(printf '%s\n' "$prefixes" | sed -n 's/^SDL3_PREFIX=//p')"
imgui_prefix="$(printf '%s\n' "$prefixes" | sed -n 's/^IMGUI_PREFIX=//p')"

sanitize=OFF
bench=ON
if [ -n "${QORN_SANITIZE:-}" ] && [ "${QORN_SANITIZE}" != 0 ]; then
  sanitize=ON
  bench=OFF
fi
werror=OFF
if [ -n "${QORN_WARNINGS_AS_ERRORS:-}" ] && [ "${QORN_WARNINGS_AS_ERRORS}" != 0 ]; then
  werror=ON
fi

configured="$build/CMakeCache.txt"
if [ ! -f "$configured" ] || [ ! -f "$build/build.ninja" ] \
  || ! grep -qxF "SDL3_PREFIX:PATH=$sdl3_prefix" "$configured" \
  || ! grep -qxF "IMGUI_PREFIX:PATH=$imgui_prefix" "$configured" \
  || ! grep -qxF "QORN_SANITIZE:BOOL=$sanitize" "$configured" \
  || ! grep -qxF "QORN_WARNINGS_AS_ERRORS:BOOL=$werror" "$configured"; then
  cmake -S "$top" -B "$build" -G Ninja -DSDL3_PREFIX="$sdl3_prefix" -DIMGUI_PREFIX="$imgui_prefix" \
    -DQORN_SANITIZE="$sanitize" -DQORN_BUILD_BENCH="$bench" -DQORN_WARNINGS_AS_ERRORS="$werror" >&2
fi

if [ $# -eq 0 ]; then
  cmake --build "$build" >&2
else
  cmake --build "$build" --target "$@" >&2
fi
