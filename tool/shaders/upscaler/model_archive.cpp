/*
 * Turns a checkpoint archive into one flat block of weights. The file's size and digest are
 * compared with an identity, the central directory is indexed by member name, and each tensor's
 * bytes are copied to the offset that the layer table gives. The storage keys and the tensor list
 * built from that table run in parallel, so entry t of both must describe the same tensor. A
 * failed check throws, so a partly filled block is never returned.
 */
#include "shaders/upscaler/model_archive.h"

#include "io/binary_field.h"
#include "io/digest.h"
#include "io/file_reader.h"
#include "render/hud/layers.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <map>
#include <span>
#include <stdexcept>
#include <string_view>

namespace qorn::shaders {
namespace {

// Storage keys of the network's tensors in load order: per layer its weights, its biases and,
// but for the last layer, its activation slopes.
constexpr std::array<std::uint64_t, 53> storage_keys = {
    94173432687680, 94173485819440, 94173431317632, 94173430607232, 94173434055008, 94173430579408,
    94173434707312, 94173436388064, 94173437731584, 94173434039184, 94173436016032, 94173436051696,
    94173433380880, 94173434050832, 94173432718336, 94173441930368, 94173434056272, 94173432013680,
    94173439748256, 94173485818288, 94173432019808, 94173441392608, 94173440419872, 94173441955744,
    94173430572560, 94173438105296, 94173432017824, 94173432709280, 94173432030656, 94173485836608,
    94173434050304, 94173439075360, 94173431291136, 94173441927424, 94173431995968, 94173431991584,
    94173441395360, 94173437733280, 94173431289104, 94173485819632, 94173438706336, 94173432041696,
    94173439747616, 94173485847712, 94173432663104, 94173436759120, 94173430609200, 94173441479888,
    94173431301936, 94173431302240, 94173431302032, 94173433360608, 94173432020400,
};

// ZIP record signatures as little-endian words, each "PK" plus two type bytes, and the sizes of
// the records' fixed parts, before names and other variable fields.
constexpr std::uint32_t end_of_directory_signature = 0x06054B50;
constexpr std::uint32_t directory_entry_signature = 0x02014B50;
constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint64_t end_of_directory_size = 22;
constexpr std::uint64_t directory_entry_size = 46;
constexpr std::uint64_t local_header_size = 30;

struct Member {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Comparing size with the remainder avoids a sum that could wrap, and the first test keeps the
// subtraction from wrapping. An empty range at the very end counts as inside.
bool inside(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t size)
{
    return offset <= file.size() && size <= file.size() - offset;
}

// Every entry of the central directory must be a stored member whose data lies in the file;
// the first entry of a name is the one kept.
std::map<std::string, Member, std::less<>> index_members(std::span<const std::uint8_t> file)
{
    std::uint64_t end = file.size();
    bool found = false;
    // A comment may follow the record, so the search runs backwards from the last place where the
    // record fits. The counter is decremented inside the test, which lets position 0 be visited
    // without wrapping: a file of 100 bytes is searched from 78 down to 0.
    if (file.size() >= end_of_directory_size)
        for (std::uint64_t at = file.size() - end_of_directory_size + 1; at-- > 0;)
            if (read_binary_u32(file, at) == end_of_directory_signature) {
                end = at;
                found = true;
                break;
            }
    if (!found)
        throw std::runtime_error("The HUD upscaler model lacks its archive directory");
    const std::uint32_t count = read_binary_u16(file, end + 10);
    std::uint64_t entry = read_binary_u32(file, end + 16);
    std::map<std::string, Member, std::less<>> members;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!inside(file, entry, directory_entry_size) || read_binary_u32(file, entry) != directory_entry_signature)
            throw std::runtime_error("Invalid HUD upscaler archive entry");
        const std::uint16_t name_length = read_binary_u16(file, entry + 28);
        const std::uint16_t extra_length = read_binary_u16(file, entry + 30);
        const std::uint16_t comment_length = read_binary_u16(file, entry + 32);
        if (!inside(file, entry + directory_entry_size, name_length))
            throw std::runtime_error("Invalid HUD upscaler archive name");
        const std::uint32_t size = read_binary_u32(file, entry + 24);
        const std::uint64_t local = read_binary_u32(file, entry + 42);
        // Method 0 with equal packed and unpacked sizes means the member's bytes are the data
        // itself. The range test must precede the signature read, as the local offset comes from
        // the file.
        if (read_binary_u16(file, entry + 10) != 0 || read_binary_u32(file, entry + 20) != size ||
            !inside(file, local, local_header_size) || read_binary_u32(file, local) != local_header_signature)
            throw std::runtime_error("HUD upscaler archive entries must be stored");
        // The local header has its own name and extra lengths, which may differ from the
        // directory's, so the data start uses those. A header at 0 with a 14-byte name and 34
        // extra bytes puts the data at 0 + 30 + 14 + 34 = 78.
        const std::uint64_t data =
            local + local_header_size + read_binary_u16(file, local + 26) + read_binary_u16(file, local + 28);
        if (!inside(file, data, size))
            throw std::runtime_error("HUD upscaler archive entry exceeds its file");
        const auto name = reinterpret_cast<const char*>(file.data() + entry + directory_entry_size);
        members.emplace(std::string(name, name_length), Member{data, size});
        // The skipped extra field and comment are not range-checked here; the test at the top of
        // the next pass covers the new position.
        entry += directory_entry_size + name_length + extra_length + comment_length;
    }
    return members;
}

// Where each tensor goes in the weight block: the upscaler's own layer table.
struct Tensor {
    std::uint64_t offset = 0; // in floats
    std::uint64_t count = 0;
};

// Must give the tensors in the order of storage_keys. A layer without slopes adds two entries
// instead of three, as the keys do for the last layer.
std::vector<Tensor> tensors_in_load_order()
{
    std::array<HudUpscalerLayer, hud_upscaler_layer_count> layers;
    std::vector<Tensor> tensors;
    for (const HudUpscalerLayer& layer : hud_upscaler_layers(layers)) {
        tensors.push_back({layer.weights_offset, std::uint64_t{layer.input_channels} * layer.output_channels * 9});
        tensors.push_back({layer.bias_offset, layer.output_channels});
        if (layer.slope_offset != hud_upscaler_no_slopes)
            tensors.push_back({layer.slope_offset, layer.output_channels});
    }
    return tensors;
}

std::vector<std::uint8_t> weights_from_archive(std::span<const std::uint8_t> file)
{
    const auto members = index_members(file);
    const std::vector<Tensor> tensors = tensors_in_load_order();
    static_assert(upscaler_weight_bytes == hud_upscaler_weight_count * 4);
    std::vector<std::uint8_t> block(upscaler_weight_bytes, 0);
    for (std::size_t t = 0; t < storage_keys.size(); ++t) {
        // The size match makes the copy below write exactly the tensor's floats; its source range
        // was proved while indexing. at() throws if the table yields fewer tensors than there are
        // keys, so the copy can index directly.
        const auto member = members.find(upscaler_tensor_member(t));
        if (member == members.end() || member->second.size != tensors.at(t).count * 4)
            throw std::runtime_error("HUD upscaler tensor differs from its architecture");
        std::memcpy(block.data() + tensors[t].offset * 4, file.data() + member->second.offset, member->second.size);
    }
    return block;
}

} // namespace

std::string upscaler_tensor_member(std::size_t tensor)
{
    return fmt::format("archive/data/{}", storage_keys.at(tensor));
}

std::vector<std::uint8_t> read_upscaler_checkpoint(const std::filesystem::path& path)
{
    return read_upscaler_checkpoint(path, verified_upscaler_checkpoint());
}

std::vector<std::uint8_t> read_upscaler_checkpoint(const std::filesystem::path& path,
                                                   const UpscalerCheckpointIdentity& identity)
{
    const FileReader reader = open_regular_file_reader(path);
    // The size is checked before anything is read, which bounds the read.
    if (!identity.size || reader.size != *identity.size)
        throw std::runtime_error("The HUD upscaler model has an unexpected size");
    const std::vector<std::uint8_t> file = read_file_range(reader, 0, reader.size);
    // The digest is tested before the archive is parsed, and an empty expected digest is refused
    // without hashing.
    if (identity.sha256.empty() || hash_file_prefix(nullptr, 0, 0, false, file) != identity.sha256)
        throw std::runtime_error("The HUD upscaler model differs from the verified checkpoint");
    return weights_from_archive(file);
}

} // namespace qorn::shaders
