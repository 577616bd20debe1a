/*
 * Gives each command operation a fixed name in op and passes its arguments to the function that
 * does the work, without keeping state or catching exceptions, so a failure reaches the command
 * table as it was thrown. What is done here is adaptation: a mode number becomes an enumerator,
 * some parameters change places, and a few extra arguments are supplied. Callers load an Xbe with
 * load_xbe_image and pass it to the operations that take one; loading does not test the target,
 * which is the separate is_verified_target call. The namespace before each forwarded call matters,
 * because many targets share their name with the function that calls them.
 */
#include "cli/operations.h"

#include "batch/batch_command.h"
#include "checks/audio_check.h"
#include "checks/boot_check.h"
#include "checks/input_check.h"
#include "checks/memory_watch_check.h"
#include "checks/performance_check.h"
#include "checks/performance_inspection.h"
#include "checks/processor/cpu_check.h"
#include "checks/processor/cpu_probe.h"
#include "checks/rolling_check.h"
#include "checks/services/service_check.h"
#include "cli/analysis_set.h"
#include "cli/presence_inspection.h"
#include "cli/presentation_check.h"
#include "cli/timing_check.h"
#include "diagnostics/kernel_names.h"
#include "graphics_checks/bump_mapping_check.h"
#include "graphics_checks/frame_replay.h"
#include "graphics_checks/image_blit_check.h"
#include "graphics_checks/image_comparison.h"
#include "graphics_checks/hud_upscaling_check.h"
#include "graphics_checks/image_copy_check.h"
#include "graphics_checks/movie_upscaling_check.h"
#include "graphics_checks/texture_cache_check.h"
#include "inspection/disc_commands.h"
#include "inspection/disc_preparation.h"
#include "inspection/executable_data.h"
#include "inspection/executable_report.h"
#include "inspection/references.h"
#include "inspection/subtitle_check.h"
#include "io/game_files.h"
#include "io/xbe.h"
#include "recovery/commands.h"
#include "shaders/compile_shaders/command.h"

namespace qorn::cli::op {

// Only parses. The result may be an executable that is not the supported one, so a caller that
// needs the supported one asks is_verified_target next.
Xbe load_xbe_image(const Path& xbe)
{
    // kernel_ordinal_name is handed over as a function, which gives the parser its names for
    // kernel ordinals.
    return parse_xbe(xbe, kernel_ordinal_name);
}

bool is_verified_target(const Xbe& xbe, const TargetKnowledge& knowledge)
{
    // The qualifier selects the function in qorn; the bare name would also find this wrapper
    // itself.
    return qorn::is_verified_target(xbe, knowledge);
}

std::string run_inspect_command(const Xbe& xbe, const TargetKnowledge& knowledge)
{
    return inspection::run_inspect_command(xbe, knowledge);
}

std::string run_check_image_command(const Xbe& xbe, const TargetKnowledge& knowledge)
{
    return inspection::run_check_image_command(xbe, knowledge);
}

// first and end have the same type, so swapping them still compiles; both sides keep the order
// first, end.
std::string run_references_command(const Xbe& xbe, std::uint32_t first, std::uint32_t end,
                                   const TargetKnowledge& knowledge)
{
    return inspection::run_references_command(xbe, first, end, knowledge);
}

std::string run_prepare_command(const Path& iso, const Path& output_directory, int mode,
                                const TargetKnowledge& knowledge)
{
    // The position in this array is the meaning of mode, so a new enumerator goes at the end or
    // the callers' numbers change with it.
    constexpr inspection::PreparationMode modes[] = {inspection::PreparationMode::executable,
                                                     inspection::PreparationMode::shaders,
                                                     inspection::PreparationMode::everything};
    // mode indexes the array directly and has to be 0, 1 or 2. Mode 1, for example, selects
    // PreparationMode::shaders.
    return inspection::run_prepare_command(iso, output_directory, modes[mode], knowledge);
}

std::string run_verify_disc_command(const Path& iso, const ProgressReporter& progress,
                                    const TargetKnowledge& knowledge)
{
    return qorn::run_verify_disc_command(iso, progress, knowledge);
}

std::string run_subtitle_check(const Path& iso, const TargetKnowledge& knowledge)
{
    return inspection::run_subtitle_check(iso, knowledge);
}

std::string run_install_files_command(const Path& iso, const Path& output_directory, bool copy_disc,
                                      const ProgressReporter& progress, const std::atomic<bool>* cancel,
                                      const TargetKnowledge& knowledge)
{
    // cancel goes on as a pointer to an atomic flag, so another thread can set it during the
    // installation; the flag has to live until this call returns.
    return qorn::run_install_files_command(iso, output_directory, copy_disc, progress, cancel, knowledge);
}

// The knowledge parameter has no name because the data operation works from the image, the address
// and the limit alone.
std::string run_data_command(const Xbe& xbe, std::uint32_t address, std::uint32_t limit, const TargetKnowledge&)
{
    return inspection::run_data_command(xbe, address, limit);
}

std::string run_list_command(const Path& iso, std::string_view directory)
{
    return inspection::run_list_command(iso, directory);
}

std::string run_extract_command(const Path& iso, std::string_view disc_path, const Path& output)
{
    // The counterpart in inspection is named run_extract_report, and its text becomes the
    // command's output.
    return inspection::run_extract_report(iso, disc_path, output);
}

// The header calls the last value limit and this definition calls it count; it is the same third
// argument, matched by position.
std::string run_decode_command(const Xbe& xbe, std::uint32_t address, std::uint32_t count)
{
    return recovery::run_decode_command(xbe, address, count);
}
// The header's address and limit are entry and budget here, again matched by position.
std::string analyse_with_new_decoder(const Xbe& xbe, std::uint32_t entry, std::uint32_t budget,
                                     const TargetKnowledge& knowledge)
{
    return recovery::analyse_with_new_decoder(xbe, entry, budget, knowledge);
}
// Returns a CommandResult instead of plain text, so the operation settles the whole outcome and
// not just what is printed.
CommandResult run_analyse_set_command(const Xbe& xbe, const Path& entries, std::string_view instruction_limit,
                                      const Path& output_directory, const TargetKnowledge& knowledge)
{
    // instruction_limit is still text at this point; turning it into a number is left to the
    // called function. Without cli:: this line would call the wrapper itself without end.
    return cli::run_analyse_set_command(xbe, entries, instruction_limit, output_directory, knowledge);
}
std::string run_analyse_arguments_command(const Xbe& xbe, std::uint32_t entry, std::uint32_t callee,
                                          std::uint32_t argument_index, std::uint32_t instruction_limit,
                                          const TargetKnowledge& knowledge)
{
    // Four 32-bit numbers follow each other here, and the compiler cannot tell a mixed-up pair;
    // the order is entry, callee, argument index, limit.
    return recovery::run_analyse_arguments_command(xbe, entry, callee, argument_index, instruction_limit,
                                                   knowledge);
}
std::string verify_analysis_report(const Xbe& xbe, const Path& instructions, const TargetKnowledge& knowledge)
{
    return recovery::verify_analysis_report(xbe, instructions, knowledge);
}

CommandResult run_recompile(const CommandLine& line, const TargetKnowledge& knowledge)
{
    // The whole command line goes on unparsed. The body emitter is made from the same knowledge
    // that is passed beside it, so both describe one target.
    return batch::run_recompile(line, knowledge, batch::tool_body_emitter(knowledge));
}

CommandResult run_batch(const CommandLine& line, const TargetKnowledge& knowledge)
{
    // Uses the same emitter as run_recompile, so a single function and a batch get their bodies
    // from one source.
    return batch::run_batch(line, knowledge, batch::tool_body_emitter(knowledge));
}

std::string run_compile_shaders_command(const Path& xbe, const Path& output, bool replace,
                                        const TargetKnowledge& knowledge)
{
    // The braces build the last parameter in place from the checkpoint's path and the verified
    // checkpoint, in that order.
    return shaders::run_compile_shaders_command(
        xbe, output, replace, knowledge,
        {shaders::upscaler_checkpoint_path(), shaders::verified_upscaler_checkpoint()});
}

std::string run_memory_watch_check(bool crash) { return checks::run_memory_watch_check(crash); }
std::string read_performance_capture(const Path& capture, const Path& output_directory)
{
    // Reads an existing capture, whereas run_performance_check below is given only an output
    // directory.
    return checks::inspect_performance_capture(capture, output_directory);
}
std::string run_performance_check(const Path& output_directory)
{
    return checks::run_performance_check(output_directory);
}
std::string check_cpu(const Xbe& xbe, std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge)
{
    // The checks take the knowledge before the function table, the reverse of the order used in
    // op. The table is a span, so the caller's array has to outlive the call.
    return checks::check_cpu(xbe, knowledge, functions);
}
std::string run_service_check(const Xbe& xbe, const Path& iso, const Path& output_directory,
                              std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge)
{
    // The same exchange of knowledge and functions as in check_cpu.
    return checks::run_service_check(xbe, iso, output_directory, knowledge, functions);
}
std::string run_cpu_probe_command(const Xbe& xbe, const Path& capture_directory, const Path& recipe,
                                  std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge)
{
    return checks::run_cpu_probe_command(xbe, capture_directory, recipe, knowledge, functions);
}
// The qualifier is what keeps this from being a call to itself; the same holds for check_audio.
std::string check_input() { return checks::check_input(); }
std::string check_audio() { return checks::check_audio(); }
std::string check_rolling_sound(const Xbe& xbe, const Path& iso, const Path& output_directory,
                                const TargetKnowledge& knowledge)
{
    return checks::check_rolling_sound(xbe, iso, output_directory, knowledge);
}
std::string check_boot_budget(const Xbe& xbe, const Path& iso, std::uint32_t budget, const Path& frame,
                              std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge)
{
    // The budget and the frame path keep their order, while knowledge again moves ahead of the
    // function table.
    return checks::run_boot_command(xbe, iso, budget, frame, knowledge, functions);
}

// An unqualified call would find this function first and recurse without end.
std::string run_timing_check() { return cli::run_timing_check(); }
std::string run_presence_inspection(const Path& iso, std::span<const Path> capture_directories,
                                    const TargetKnowledge& knowledge)
{
    // The directories are passed as a span in the caller's order, which is also the order of the
    // report.
    return cli::run_presence_inspection(iso, capture_directories, knowledge);
}
std::string check_presentation(const Path& output_directory, const Path& xbe, const Path& iso,
                               std::span<const CompiledFunction> functions, const TargetKnowledge& knowledge)
{
    // Here the callee's last two parameters are exchanged as well, so the wrapper cannot be
    // replaced by a plain using declaration.
    return cli::check_presentation(output_directory, xbe, iso, knowledge, functions);
}

std::string check_image_copy(bool warp, bool debug_layer, std::uint32_t antialiasing)
{
    // warp and debug_layer are neighbouring flags, so exchanging them compiles without complaint;
    // the graphics checks share the order warp, debug_layer.
    return graphics_checks::check_image_copy(warp, debug_layer, antialiasing);
}
std::string check_movie_upscaling(const Path& output_directory, const Path& movie_texture, bool warp,
                                  bool debug_layer)
{
    return graphics_checks::check_movie_upscaling(output_directory, movie_texture, warp, debug_layer);
}
std::string check_hud_upscaling(const Path& output_directory, std::span<const Path> images, bool warp,
                                bool debug_layer)
{
    return graphics_checks::check_hud_upscaling(output_directory, images, warp, debug_layer);
}
std::string check_image_blit(const Path& output_directory, bool warp, bool debug_layer, std::uint32_t antialiasing,
                             std::uint32_t scale)
{
    // antialiasing comes before scale; both are plain 32-bit numbers, so only their position tells
    // them apart.
    return graphics_checks::check_image_blit(output_directory, warp, debug_layer, antialiasing, scale);
}
std::string check_texture_cache() { return graphics_checks::check_texture_cache(); }
std::string check_bump_mapping() { return graphics_checks::check_bump_mapping(); }
std::string compare_images(const Path& actual, const Path& reference, const Path& difference,
                           std::uint32_t tolerance)
{
    // Three paths in a row: the image under test, the one it is measured against, and the
    // difference image.
    return graphics_checks::compare_images(actual, reference, difference, tolerance);
}
std::string replay_frame(const Path& capture_directory, const Path& output_directory, std::string_view sha256,
                         const ReplayOptions& options)
{
    // sha256 is a view into the caller's text, which has to stay alive for the length of the
    // replay.
    return graphics_checks::replay_frame(capture_directory, output_directory, sha256, options);
}

} // namespace qorn::cli::op
