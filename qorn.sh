#!/usr/bin/env bash
# Builds the game runner with everything it needs, then starts it with the given arguments.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$top/scripts/build.sh" qorn
exec "${QORN_BUILD_DIR:-$top/build}/qorn" "$@"
