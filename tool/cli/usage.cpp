#include "cli/usage.h"

#include <stdexcept>
#include <string>

namespace qorn::cli {

std::string_view usage_text()
{
    return "Tumblewick native tools\n"
           "  qorn-tool prepare ISO OUTPUT_DIRECTORY [--extract-shaders|--extract-all]\n"
           "  qorn-tool verify-disc ISO\n"
           "  qorn-tool check-subtitles ISO\n"
           "  qorn-tool install-files ISO OUTPUT_DIRECTORY [--copy-disc]\n"
           "  qorn-tool list ISO [DIRECTORY]\n"
           "  qorn-tool extract ISO DISC_PATH OUTPUT\n"
           "  qorn-tool inspect|verify|check-image XBE\n"
           "  qorn-tool check-memory-watch [--crash]\n"
           "  qorn-tool check-timing\n"
           "  qorn-tool inspect-performance PERFORMANCE.bin NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool check-performance NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool verify-analysis XBE INSTRUCTIONS.tsv\n"
           "  qorn-tool compile-shaders XBE OUTPUT.cpp\n"
           "  qorn-tool data|decode|analyse XBE ADDRESS LIMIT\n"
           "  qorn-tool references XBE FIRST END\n"
           "  qorn-tool analyse-set XBE ENTRIES.txt INSTRUCTION_LIMIT OUTPUT_DIRECTORY\n"
           "  qorn-tool analyse-arguments XBE ENTRY CALLEE ARGUMENT_INDEX INSTRUCTION_LIMIT\n"
           "  qorn-tool recompile XBE ADDRESS LIMIT OUTPUT.cpp [--replace]\n"
           "  qorn-tool batch XBE SEEDS.txt FUNCTION_LIMIT INSTRUCTION_LIMIT OUTPUT.cpp [--replace] "
           "[--allow-partial] [--shards COUNT] [--report REPORT.json]\n"
           "  qorn-tool check-cpu XBE\n"
           "  qorn-tool check-services XBE ISO NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool probe-cpu XBE CAPTURE_DIRECTORY_OR_- RECIPE.txt NEW_OUTPUT.json\n"
           "  qorn-tool check-input\n"
           "  qorn-tool check-audio\n"
           "  qorn-tool check-rolling-sound XBE ISO NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool inspect-presence ISO CAPTURE_DIRECTORY...\n"
           "  qorn-tool check-image-copy [--warp] [--msaa 2|4|8]\n"
           "  qorn-tool check-movie-upscaling NEW_OUTPUT_DIRECTORY [MOVIE_TEXTURE_BIN] [--warp]\n"
           "  qorn-tool check-hud-upscaling NEW_OUTPUT_DIRECTORY [HUD_TEXTURE.png ...] [--warp]\n"
           "  qorn-tool check-image-blit NEW_OUTPUT_DIRECTORY [--warp] [--msaa 2|4|8] [--scale 1..4]\n"
           "  qorn-tool check-texture-cache\n"
           "  qorn-tool check-bump-mapping\n"
           "  qorn-tool check-presentation NEW_OUTPUT_DIRECTORY [XBE ISO]\n"
           "  qorn-tool compare-images ACTUAL REFERENCE NEW_DIFFERENCE TOLERANCE\n"
           "  qorn-tool replay-frame XBE CAPTURE_DIRECTORY NEW_OUTPUT_DIRECTORY [--tolerance 0..255] "
           "[--through DRAW] [--draw DRAW] [--join-arrays] [--antialiasing 0..6] "
           "[--anisotropy 0|1|2|4|8|16] [--unlimited-render-distance 0|1] [--upscaled-movies 0|1] "
           "[--upscaled-hud 0|1] [--sample-bounds 0|1]\n"
           "  qorn-tool boot XBE ISO CHECKPOINT_BUDGET OUTPUT.json [FRAME.png]\n"
           "Addresses accept decimal or hexadecimal. Decode/data: 64 KiB; analysis: 8192 instructions.\n"
           "Batch: 65536 functions, 2097152 total instructions, 256 MiB source, 1..512 shards.\n"
           "Analysis set: 1..64 unique entries, at most 131072 instructions; one report per entry.\n"
           "Partial batches return 3 unless --allow-partial is explicitly supplied.\n";
}

void fail_with_usage()
{
    throw std::runtime_error(std::string(usage_text()));
}

} // namespace qorn::cli
