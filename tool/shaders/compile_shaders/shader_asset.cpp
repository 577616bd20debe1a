/*
 * Decodes vertex programs from bytes into the token array the offline compiler takes. Asset files
 * go through read_shader_asset, which checks size and version and hands the rest to
 * original_vertex_program; programs found elsewhere can enter there directly.
 */
#include "shaders/compile_shaders/shader_asset.h"

#include "io/binary_field.h"
#include "io/file_reader.h"
#include "io/text.h"

#include <stdexcept>
#include <vector>

namespace qorn::shaders {

OfflineProgram original_vertex_program(std::span<const std::uint8_t> words, std::uint32_t slot_count)
{
    if (slot_count < 1 || slot_count > 136)
        throw std::runtime_error("Invalid original shader length");
    // An exact match rejects trailing bytes as well as missing ones: a count of 2 needs 32 bytes.
    if (words.size() != std::size_t{slot_count} * 16)
        throw std::runtime_error("Original shader length differs from its header");
    OfflineProgram program;
    for (std::uint32_t slot = 0; slot < slot_count; ++slot)
        for (std::uint32_t word = 0; word < 4; ++word)
            program.tokens[slot][word] = read_binary_u32(words, std::size_t{slot} * 16 + word * 4);
    // Bit 0 of a slot's fourth word marks the final instruction. Requiring it on the last slot
    // guarantees that normalisation from slot 0 finds an end.
    if (!(program.tokens[slot_count - 1][3] & 1))
        throw std::runtime_error("Original shader lacks its final marker");
    return program;
}

OfflineProgram read_shader_asset(const std::filesystem::path& path)
{
    const FileReader reader = open_regular_file_reader(path);
    // The size is checked before anything is read, which bounds the read.
    if (reader.size < shader_asset_min_bytes || reader.size > shader_asset_max_bytes)
        throw std::runtime_error("Shader asset exceeds its format bound");
    const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
    const std::span<const std::uint8_t> file(bytes);
    if (read_binary_u16(file, 0) != shader_asset_version)
        throw std::runtime_error("Unsupported shader asset version: " + path_to_utf8(path));
    // The four-byte minimum checked above makes both header reads and this subspan valid even for
    // a file with no slots.
    return original_vertex_program(file.subspan(4), read_binary_u16(file, 2));
}

} // namespace qorn::shaders
