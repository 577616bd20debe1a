#!/usr/bin/env bash
# Builds the game runner and the console tool with everything they need, then starts the
# runner with the given arguments (the tool is for the steps before the first run; a build
# with nothing changed costs only the check). `./qorn.sh --setup [ARGS]` builds the setup program
# (with the runner and the tool in its payload) and starts it with ARGS instead.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${1:-}" = --setup ]; then
  shift
  "$top/scripts/build.sh" qorn-setup
  exec "${QORN_BUILD_DIR:-$top/build}/qorn-setup" "$@"
fi
"$top/scripts/build.sh" qorn qorn-tool
exec "${QORN_BUILD_DIR:-$top/build}/qorn" "$@"
