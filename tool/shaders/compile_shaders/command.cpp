/*
 * Turns the executable and the assets beside it into one generated C++ shader bank and a JSON
 * report. The checks on the executable and the output path come first; then each vertex program,
 * from an asset file or from the executable, is compiled through one shared compiler and gathered
 * in the bank. The upscaler weights join them, and publishing comes last, so a failure in an
 * earlier step leaves the output untouched.
 */
#include "shaders/compile_shaders/command.h"

#include "cli/operations.h"
#include "cli/output_paths.h"
#include "io/file_reader.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"
#include "shaders/builtin_shaders.h"
#include "shaders/compile_shaders/shader_asset.h"
#include "shaders/vertex_program_translator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

namespace qorn::shaders {
namespace {

namespace fs = std::filesystem;

// Reaching this count is allowed; the next matching file after it ends the walk with an error.
constexpr std::size_t max_shader_assets = 4096;

// The vertex programs of the game's graphics library, stored in the executable.
struct LibraryProgram {
    std::uint32_t address = 0;
    std::uint32_t slots = 0;
};
constexpr std::array<LibraryProgram, 3> library_programs{{{0x00329450, 12}, {0x003293A0, 11}, {0x003292E0, 12}}};

bool is_missing(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

} // namespace

void collect_vertex_program(OfflineShaderCompiler& compiler, std::vector<BankProgram>& bank,
                            const OfflineProgram& program)
{
    // Normalising first makes programs that differ only in their start slot compare equal, so they
    // share one record.
    const OfflineProgram normal = normalize_offline_program(program);
    compiler.compile_offline_shader(vertex_kind, &normal);
    // A launch record with the same tokens does not count as a duplicate, since it is translated
    // with a different flag. Records added here are marked as not launch.
    for (const BankProgram& record : bank)
        if (!record.launch && record.program == normal)
            return;
    bank.push_back({normal, false});
}

std::vector<fs::path> find_shader_assets(const fs::path& media)
{
    std::error_code error;
    fs::recursive_directory_iterator walk(media, error);
    // A missing media folder already fails here, before the walk begins.
    if (error)
        throw fs::filesystem_error("recursive_directory_iterator::recursive_directory_iterator", media, error);
    std::vector<fs::path> assets;
    for (const fs::recursive_directory_iterator end; walk != end;) {
        std::error_code status_error;
        const fs::file_status status = walk->status(status_error);
        // A link whose target is gone, or a file removed during the walk, is passed over: its
        // status is not that of a regular file. Other status errors, such as denied access, stop
        // the command.
        if (status_error && !is_missing(status_error))
            throw fs::filesystem_error("directory_entry::status", walk->path(), status_error);
        if (fs::is_regular_file(status) && walk->path().extension() == ".xvu") {
            if (assets.size() == max_shader_assets)
                throw std::runtime_error("Shader asset count exceeds its bound");
            assets.push_back(walk->path());
        }
        // The error-code form of the step is used so that a folder that cannot be read is reported
        // with the media path.
        walk.increment(error);
        if (error)
            throw fs::filesystem_error("recursive_directory_iterator::operator++", media, error);
    }
    // The order here becomes the order of the bank's records, since programs are appended as they
    // are read.
    std::sort(assets.begin(), assets.end());
    return assets;
}

std::string run_compile_shaders_command(const fs::path& xbe_path, const fs::path& output, bool replace,
                                        const TargetKnowledge& knowledge, const CheckpointSource& checkpoint)
{
    const Xbe xbe = cli::op::load_xbe_image(xbe_path);
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("Shader generation requires the verified executable");
    if (output.extension() != ".cpp")
        throw std::runtime_error("Shader output must be a .cpp file");
    // The bank is published with replacement allowed, so it must not land on the executable.
    cli::check_output_spares_inputs(output, std::span(&xbe_path, 1),
                                    "Shader output cannot replace the original executable");

    OfflineShaderCompiler compiler({builtin_shader_source, translate_vertex_program});
    std::vector<BankProgram> bank;
    const std::vector<fs::path> assets = find_shader_assets(xbe_path.parent_path() / "media");
    // Programs from the assets enter the bank before those from the executable, so a library
    // program that matches one of them adds no record.
    for (const fs::path& asset : assets)
        collect_vertex_program(compiler, bank, read_shader_asset(asset));
    if (assets.empty())
        throw std::runtime_error("No extracted vertex shader assets were found");
    for (const LibraryProgram& library : library_programs) {
        // Each slot is four 32-bit words, so 12 slots take 192 bytes and 11 take 176.
        const std::uint64_t length = std::uint64_t{library.slots} * 16;
        const std::vector<std::uint8_t> words =
            read_file_range(xbe.file, xbe_section_for_address(xbe, library.address, length), length);
        collect_vertex_program(compiler, bank, original_vertex_program(words, library.slots));
    }

    const std::vector<std::uint8_t> weights = read_upscaler_checkpoint(checkpoint.path, checkpoint.identity);
    const BankSource source = write_shader_bank_source(compiler, bank, weights,
                                                       "Generated ahead of time from the verified XBE and native HLSL.");
    // Publishing waits until the whole text is in memory.
    publish_output_text(output, source.text, replace);
    // The bank's size is counted after duplicates are dropped, so vertex_programs can be less than
    // title_records plus sdk_programs. Weights are counted as four-byte floats.
    return fmt::format("{{\"format\":\"qorn-shaders-aot-v1\",\"sha256\":{},\"title_records\":{},\"sdk_programs\":{},"
                       "\"vertex_programs\":{},\"builtin_shaders\":{},\"bytecode_bytes\":{},\"upscaler_sha256\":{},"
                       "\"upscaler_floats\":{},\"runtime_compiler\":false}}",
                       json_escape(xbe.sha256), assets.size(), library_programs.size(), bank.size(),
                       bank_builtin_kinds().size(), source.bytecode_bytes, json_escape(checkpoint.identity.sha256),
                       weights.size() / 4);
}

} // namespace qorn::shaders
