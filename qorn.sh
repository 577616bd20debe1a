#!/usr/bin/env bash
# Builds the game runner with everything it needs, then starts it with the given arguments.
# `./qorn.sh --setup [ARGS]` builds the setup program (with the runner and the tool in its
# payload) and starts it with ARGS instead.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${1:-}" = --setup ]; then
  shift
  "$top/scripts/build.sh" qorn-setup
  exec "${QORN_BUILD_DIR:-$top/build}/qorn-setup" "$@"
fi
"$top/scripts/build.sh" qorn
exec "${QORN_BUILD_DIR:-$top/build}/qorn" "$@"
