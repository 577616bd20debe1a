// Writes the starting inputs of the fuzzers: `write_fuzz_seeds FOLDER` creates
// FOLDER/xbe_fuzzer/seed.xbe, FOLDER/disc_image_fuzzer/seed.iso,
// FOLDER/sound_bank_fuzzer/seed.acx, FOLDER/png_fuzzer/seed.png,
// FOLDER/upscaler_checkpoint_fuzzer/outline.pth (the checkpoint's outline: the whole
// checkpoint is longer than the fuzzers take an input), FOLDER/settings_fuzzer/seed.cfg,
// FOLDER/discord_frames_fuzzer/seed.bin, FOLDER/hud_cache_fuzzer/seed.hud,
// FOLDER/performance_capture_fuzzer/seed.bin, FOLDER/frame_capture_fuzzer/seed.txt,
// FOLDER/virtual_memory_fuzzer/seed.bin, FOLDER/subtitle_script_fuzzer/seed.bin,
// FOLDER/installed_settings_fuzzer/seed.cfg, FOLDER/analysis_entries_fuzzer/seed.txt and
// FOLDER/performance_inspection_fuzzer/seed.bin.
#include <cstdio>
#include <filesystem>

#include "support/diagnostics_inputs.h"
#include "support/discord_frame_inputs.h"
#include "support/hud_cache_inputs.h"
#include "support/image_inputs.h"
#include "support/inspection_inputs.h"
#include "support/parser_inputs.h"
#include "support/settings_inputs.h"
#include "support/temp_directory.h"
#include "support/upscaler_archive.h"

// Takes one folder argument and fills it with a subfolder per fuzzer, each holding one starting
// input. The bytes come from the seed functions in the support headers, several of which the
// fuzzers also return from their own seed_inputs, so both start from the same data. Each subfolder
// is created before the file in it is written; the groups are otherwise independent of one
// another. There is no cleanup, so an exception part way leaves the earlier seeds in place.
int main(int argc, char** argv)
{
    // argc counts the program's own name, so 2 means exactly one argument. A wrong count ends with
    // status 2 before anything is created.
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Creates the missing parents as well, so FOLDER itself need not exist. A folder that is
    // already there is no error, which lets the program run again on the same FOLDER; a real
    // failure throws filesystem_error, which nothing here catches.
    std::filesystem::create_directories(folder / "xbe_fuzzer");
    std::filesystem::create_directories(folder / "disc_image_fuzzer");
    std::filesystem::create_directories(folder / "sound_bank_fuzzer");
    std::filesystem::create_directories(folder / "png_fuzzer");
    std::filesystem::create_directories(folder / "upscaler_checkpoint_fuzzer");
    qorn::test::write_file(folder / "xbe_fuzzer" / "seed.xbe", qorn::test::seed_xbe().bytes);
    qorn::test::write_file(folder / "disc_image_fuzzer" / "seed.iso", qorn::test::seed_disc_image().bytes);
    qorn::test::write_file(folder / "sound_bank_fuzzer" / "seed.acx", qorn::test::seed_sound_bank());
    qorn::test::write_file(folder / "png_fuzzer" / "seed.png", qorn::test::seed_png());
    // Index 1 is the same element that the upscaler checkpoint fuzzer returns from its
    // seed_inputs, so a change in the order of that list affects both. at() throws out_of_range if
    // the list has fewer than two elements.
    qorn::test::write_file(folder / "upscaler_checkpoint_fuzzer" / "outline.pth",
                           qorn::test::seed_upscaler_checkpoints().at(1));
    std::filesystem::create_directories(folder / "settings_fuzzer");
    std::filesystem::create_directories(folder / "discord_frames_fuzzer");
    qorn::test::write_file(folder / "settings_fuzzer" / "seed.cfg", qorn::test::seed_settings_text());
    qorn::test::write_file(folder / "discord_frames_fuzzer" / "seed.bin", qorn::test::seed_discord_stream());
    std::filesystem::create_directories(folder / "hud_cache_fuzzer");
    qorn::test::write_file(folder / "hud_cache_fuzzer" / "seed.hud", qorn::test::seed_hud_cache_file());
    std::filesystem::create_directories(folder / "performance_capture_fuzzer");
    qorn::test::write_file(folder / "performance_capture_fuzzer" / "seed.bin", qorn::test::seed_performance_capture());
    std::filesystem::create_directories(folder / "frame_capture_fuzzer");
    qorn::test::write_file(folder / "frame_capture_fuzzer" / "seed.txt", qorn::test::seed_frame_capture());
    std::filesystem::create_directories(folder / "virtual_memory_fuzzer");
    qorn::test::write_file(folder / "virtual_memory_fuzzer" / "seed.bin", qorn::test::seed_virtual_memory());
    std::filesystem::create_directories(folder / "subtitle_script_fuzzer");
    std::filesystem::create_directories(folder / "installed_settings_fuzzer");
    std::filesystem::create_directories(folder / "analysis_entries_fuzzer");
    qorn::test::write_file(folder / "subtitle_script_fuzzer" / "seed.bin", qorn::test::seed_subtitle_script());
    qorn::test::write_file(folder / "installed_settings_fuzzer" / "seed.cfg", qorn::test::seed_installed_settings());
    qorn::test::write_file(folder / "analysis_entries_fuzzer" / "seed.txt", qorn::test::seed_analysis_entries());
    std::filesystem::create_directories(folder / "performance_inspection_fuzzer");
    // The same seed as performance_capture_fuzzer gets: a change to seed_performance_capture
    // changes the starting input of both fuzzers.
    qorn::test::write_file(folder / "performance_inspection_fuzzer" / "seed.bin",
                           qorn::test::seed_performance_capture());
    return 0;
}
