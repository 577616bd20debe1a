#!/usr/bin/env bash
# Builds the fuzzers of the readers of outside input with clang++ (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS]   seconds per fuzzer, default 60
# The build and the growing corpora live in ${QORN_BUILD_DIR:-build}/fuzz. A finding stops
# the run with a non-zero exit and leaves the input as crash-* in the current folder.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${QORN_BUILD_DIR:-$top/build}/fuzz"

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (Debian: apt-get install clang)" >&2
  exit 2
fi
cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$build" >&2
"$build/write_fuzz_seeds" "$build/corpus"
for fuzzer in xbe_fuzzer disc_image_fuzzer sound_bank_fuzzer png_fuzzer upscaler_checkpoint_fuzzer settings_fuzzer \
  discord_frames_fuzzer hud_cache_fuzzer performance_capture_fuzzer frame_capture_fuzzer virtual_memory_fuzzer \
  subtitle_script_fuzzer installed_settings_fuzzer analysis_entries_fuzzer performance_inspection_fuzzer; do
  echo "fuzz.sh: $fuzzer for ${seconds}s" >&2
  "$build/$fuzzer" -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=4096 \
    "$build/corpus/$fuzzer"
done
