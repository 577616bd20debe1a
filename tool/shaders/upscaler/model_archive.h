#pragma once
// The interface-art upscaler's weights, read once from the published checkpoint archive (a
// stored ZIP whose members hold the tensors' storages) so that the shader bank can carry
// them. Only the one verified checkpoint is accepted.
//
// Apart from the sources in tool/shaders/ itself, which the shader bank's build step compiles
// without the runtime: this reader needs the runtime's file and digest services.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorn::shaders {

// The checkpoint file the reader accepts, by its size and SHA-256 (64 upper-case
// hexadecimal digits). A value that is not known is left empty, and no file matches it.
struct UpscalerCheckpointIdentity {
    std::optional<std::uint64_t> size;
    std::string sha256;
};

// The published checkpoint: not measured on this system yet, so every file is refused
// until its values are filled in. It lies at resources/upscaler/realesr-animevideov3.pth of
// the source tree, reached by the absolute path that the build fixes. Both are defined in
// verified_checkpoint.cpp apart from the reader: a test build of the tool defines them
// itself, and the linker then leaves that file out.
const UpscalerCheckpointIdentity& verified_upscaler_checkpoint();
const std::filesystem::path& upscaler_checkpoint_path();

// 621,424 little-endian floats: every tensor of the network in load order (per layer its
// weights, biases and activation slopes, as the upscaler's layer table places them).
inline constexpr std::size_t upscaler_weight_bytes = 621424 * 4;

// The archive member holding the storage of tensor t (0 to 52) in load order.
std::string upscaler_tensor_member(std::size_t tensor);

std::vector<std::uint8_t> read_upscaler_checkpoint(const std::filesystem::path& path);
std::vector<std::uint8_t> read_upscaler_checkpoint(const std::filesystem::path& path,
                                                   const UpscalerCheckpointIdentity& identity);

} // namespace qorn::shaders
