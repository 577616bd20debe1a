#!/usr/bin/env bash
# Installs the dependencies, configures the build folder once and builds the named targets
# (all of them when none is named). QORN_BUILD_DIR chooses the folder (default: build).
# QORN_SANITIZE=1 makes it a checked build (AddressSanitizer and UndefinedBehaviorSanitizer,
# see cmake/sanitizers.cmake) without the benchmarks; one folder is either kind, never both.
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

configured="$build/CMakeCache.txt"
if [ ! -f "$configured" ] || [ ! -f "$build/build.ninja" ] \
  || ! grep -qxF "SDL3_PREFIX:PATH=$sdl3_prefix" "$configured" \
  || ! grep -qxF "IMGUI_PREFIX:PATH=$imgui_prefix" "$configured" \
  || ! grep -qxF "QORN_SANITIZE:BOOL=$sanitize" "$configured"; then
  cmake -S "$top" -B "$build" -G Ninja -DSDL3_PREFIX="$sdl3_prefix" -DIMGUI_PREFIX="$imgui_prefix" \
    -DQORN_SANITIZE="$sanitize" -DQORN_BUILD_BENCH="$bench" >&2
fi

if [ $# -eq 0 ]; then
  cmake --build "$build" >&2
else
  cmake --build "$build" --target "$@" >&2
fi
