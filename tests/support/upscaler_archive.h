#pragma once
// Checkpoint archives of the interface-art upscaler for tests: stored ZIPs in the layout the
// checkpoint's writer uses (each member's data aligned to 64 bytes behind a padded local
// header), the checkpoint's members with recognisable tensor contents, and the check that
// the seeded mutation test and the fuzzer apply to any input.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shaders/upscaler/model_archive.h"

namespace qorn::test {

struct ZipMember {
    std::string name;
    std::vector<std::uint8_t> data;
    std::uint16_t method = 0;
};

// Where the parts of a built archive lie, for tests that damage one of them.
struct BuiltZip {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> local_headers;     // one per member
    std::vector<std::size_t> directory_entries; // one per member
    std::size_t end_of_directory = 0;
};

BuiltZip build_stored_zip(const std::vector<ZipMember>& members, std::string_view comment = {});

// Tensors of the network in load order (53), by their size in floats.
std::size_t upscaler_tensor_floats(std::size_t tensor);
inline constexpr std::size_t upscaler_tensors = 53;
// The raw bits of float i of tensor t in the members below.
constexpr std::uint32_t upscaler_tensor_bits(std::size_t tensor, std::size_t i)
{
    return static_cast<std::uint32_t>(tensor << 24 | i);
}

// A pickle record and a version record first, as the writer puts them, then every tensor's
// storage holding upscaler_tensor_bits. With `floats_per_tensor` every tensor holds that
// many floats instead of its own count (an outline of the archive, which the reader refuses
// at its first tensor).
std::vector<ZipMember> upscaler_checkpoint_members(std::size_t floats_per_tensor = 0);

// The identity under which the reader accepts exactly these bytes.
shaders::UpscalerCheckpointIdentity identity_of(std::span<const std::uint8_t> bytes);

// The inputs that mutations start from: the whole checkpoint, and its outline (every member,
// one float per tensor), small enough for a fuzzer's usual bound on an input.
std::vector<std::vector<std::uint8_t>> seed_upscaler_checkpoints();

// Writes the input to `file` and reads it as the checkpoint of its own identity: returns ""
// when accepted (the weight block must then have its size) and the refusal's message
// otherwise. Any other outcome throws ParserInputFault (support/parser_inputs.h).
std::string check_upscaler_checkpoint_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

} // namespace qorn::test
