#pragma once
// The operations behind the tool's commands, one function each, as the command table calls
// them. Every one forwards to the subsystem that owns the work; this file and its .cpp are
// the one place where the command table meets those subsystems. Operations that read the
// game's executable or disc are given the target knowledge that says what the supported
// release is.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_options.h"
#include "cli/command.h"
#include "cli/progress.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
struct CompiledFunction;
} // namespace qorn

namespace qorn::cli::op {

using Path = std::filesystem::path;

// Executable loading and identity.
Xbe load_xbe_image(const Path& xbe);
bool is_verified_target(const Xbe& xbe, const TargetKnowledge& knowledge);

// Executable inspection.
std::string run_inspect_command(const Xbe& xbe, const TargetKnowledge& knowledge);
std::string run_check_image_command(const Xbe& xbe, const TargetKnowledge& knowledge);
std::string run_references_command(const Xbe& xbe, std::uint32_t first, std::uint32_t end,
                                   const TargetKnowledge& knowledge);

// Disc preparation and installation.
// Mode 0 extracts the executable, 1 the shader programs too, 2 every file.
std::string run_prepare_command(const Path& iso, const Path& output_directory, int mode,
                                const TargetKnowledge& knowledge);
std::string run_verify_disc_command(const Path& iso, const ProgressReporter& progress,
                                    const TargetKnowledge& knowledge);
std::string run_subtitle_check(const Path& iso, const TargetKnowledge& knowledge);
std::string run_install_files_command(const Path& iso, const Path& output_directory, bool copy_disc,
                                      const ProgressReporter& progress, const std::atomic<bool>* cancel,
                                      const TargetKnowledge& knowledge);

// Executable data, disc listing and extraction.
std::string run_data_command(const Xbe& xbe, std::uint32_t address, std::uint32_t limit,
                             const TargetKnowledge& knowledge);
std::string run_list_command(const Path& iso, std::string_view directory);
std::string run_extract_command(const Path& iso, std::string_view disc_path, const Path& output);

// Instruction decoding and function analysis.
std::string run_decode_command(const Xbe& xbe, std::uint32_t address, std::uint32_t limit);
std::string analyse_with_new_decoder(const Xbe& xbe, std::uint32_t address, std::uint32_t limit,
                                     const TargetKnowledge& knowledge);
CommandResult run_analyse_set_command(const Xbe& xbe, const Path& entries, std::string_view instruction_limit,
                                      const Path& output_directory, const TargetKnowledge& knowledge);
std::string run_analyse_arguments_command(const Xbe& xbe, std::uint32_t entry, std::uint32_t callee,
                                          std::uint32_t argument_index, std::uint32_t instruction_limit,
                                          const TargetKnowledge& knowledge);
std::string verify_analysis_report(const Xbe& xbe, const Path& instructions,
                                   const TargetKnowledge& knowledge);

// Recompilation: the whole recompile and batch commands, from their arguments on.
CommandResult run_recompile(const CommandLine& line, const TargetKnowledge& knowledge);
CommandResult run_batch(const CommandLine& line, const TargetKnowledge& knowledge);

// Shader translation.
std::string run_compile_shaders_command(const Path& xbe, const Path& output, bool replace,
                                        const TargetKnowledge& knowledge);

// Runtime and processor checks.
std::string run_memory_watch_check(bool crash);
std::string read_performance_capture(const Path& capture, const Path& output_directory);
std::string run_performance_check(const Path& output_directory);
// The checks that run guest code take the program's guest function table.
std::string check_cpu(const Xbe& xbe, std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge);
std::string run_service_check(const Xbe& xbe, const Path& iso, const Path& output_directory,
                              std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge);
std::string run_cpu_probe_command(const Xbe& xbe, const Path& capture_directory, const Path& recipe,
                                  std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge);
std::string check_input();
std::string check_audio();
std::string check_rolling_sound(const Xbe& xbe, const Path& iso, const Path& output_directory,
                                const TargetKnowledge& knowledge);
std::string check_boot_budget(const Xbe& xbe, const Path& iso, std::uint32_t budget, const Path& frame,
                              std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge);

// Checks the tool carries itself.
std::string run_timing_check();
std::string run_presence_inspection(const Path& iso, std::span<const Path> capture_directories,
                                    const TargetKnowledge& knowledge);
std::string check_presentation(const Path& output_directory, const Path& xbe, const Path& iso,
                               std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge);

// Graphics and frame checks.
std::string check_image_copy(bool warp, bool debug_layer, std::uint32_t antialiasing);
std::string check_movie_upscaling(const Path& output_directory, const Path& movie_texture, bool warp,
                                  bool debug_layer);
std::string check_hud_upscaling(const Path& output_directory, std::span<const Path> images, bool warp,
                                bool debug_layer);
std::string check_image_blit(const Path& output_directory, bool warp, bool debug_layer,
                             std::uint32_t antialiasing, std::uint32_t scale);
std::string check_texture_cache();
std::string check_bump_mapping();
std::string compare_images(const Path& actual, const Path& reference, const Path& difference,
                           std::uint32_t tolerance);
std::string replay_frame(const Path& capture_directory, const Path& output_directory, std::string_view sha256,
                         const ReplayOptions& options);

} // namespace qorn::cli::op
