/*
 * Builds stored ZIP archives in memory and runs the checkpoint reader over arbitrary bytes. The
 * member list is made first, with tensor contents computed from tensor and float index; the ZIP
 * builder then lays out local headers with data, the central directory and the end record, noting
 * the offset of each part as it goes. The input check goes the other way: it writes bytes to a
 * file, reads them back under an identity computed from those same bytes, and sorts the outcome
 * into accepted, known refusal or fault.
 */
#include "support/upscaler_archive.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "support/parser_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Appends little-endian values to a vector it only refers to, so the vector must outlive it and
// its size is the current archive offset between writes.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    // Only the low 16 bits are kept; a larger value loses its upper half without an error.
    void u16(std::uint32_t v)
    {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // Low half first: 0x04034B50 comes out as the bytes 50 4B 03 04.
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

private:
    std::vector<std::uint8_t>& out_;
};

constexpr std::size_t data_alignment = 64;

} // namespace

BuiltZip build_stored_zip(const std::vector<ZipMember>& members, std::string_view comment)
{
    BuiltZip zip;
    Writer w(zip.bytes);
    for (const ZipMember& m : members) {
        zip.local_headers.push_back(zip.bytes.size());
        // The writer pads the local header's extra field so that the data starts aligned.
        const std::size_t unpadded = zip.bytes.size() + 30 + m.name.size() + 4;
        // The outer remainder turns a padding of 64 into 0 when the data is already aligned. For
        // "archive/data.pkl" at offset 0, 30 + 16 + 4 = 50, so 14 bytes of padding put the data at
        // 64.
        const std::size_t padding = (data_alignment - unpadded % data_alignment) % data_alignment;
        w.u32(0x04034B50);
        w.u16(20);
        w.u16(0);
        // The method is only a label here: the data is copied as it is and both sizes are equal,
        // whatever value the member carries.
        w.u16(m.method);
        w.u32(0); // time and date
        w.u32(0); // CRC-32, which the reader does not check
        w.u32(static_cast<std::uint32_t>(m.data.size()));
        w.u32(static_cast<std::uint32_t>(m.data.size()));
        w.u16(static_cast<std::uint32_t>(m.name.size()));
        // Counts the field's own id and length as well as the padding, so it must agree with what
        // is written after the name.
        w.u16(static_cast<std::uint32_t>(4 + padding));
        w.bytes(m.name);
        w.u16(0x4246);
        w.u16(static_cast<std::uint32_t>(padding));
        zip.bytes.insert(zip.bytes.end(), padding, 'Z');
        zip.bytes.insert(zip.bytes.end(), m.data.begin(), m.data.end());
    }
    const std::size_t directory = zip.bytes.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        zip.directory_entries.push_back(zip.bytes.size());
        w.u32(0x02014B50);
        w.u16(0x031E);
        w.u16(20);
        w.u16(0);
        w.u16(m.method);
        w.u32(0);
        w.u32(0);
        w.u32(static_cast<std::uint32_t>(m.data.size()));
        w.u32(static_cast<std::uint32_t>(m.data.size()));
        w.u16(static_cast<std::uint32_t>(m.name.size()));
        // These two lengths must match the bytes appended after the name below. Entry 0 has both
        // parts, entry 1 neither, entry 2 only the extra field and entry 3 only the comment.
        w.u16(i % 2 == 0 ? 4 : 0); // an extra field on every other entry, skipped by readers
        w.u16(i % 3 == 0 ? 2 : 0); // and a comment on every third
        w.u16(0);
        w.u16(0);
        w.u32(0);
        w.u32(static_cast<std::uint32_t>(zip.local_headers[i]));
        w.bytes(m.name);
        if (i % 2 == 0)
            w.u32(0x00000000);
        if (i % 3 == 0)
            w.bytes("ok");
    }
    // Taken before the end record's signature is written, so subtracting the directory's start
    // gives exactly the directory's size.
    zip.end_of_directory = zip.bytes.size();
    w.u32(0x06054B50);
    w.u16(0);
    w.u16(0);
    w.u16(static_cast<std::uint32_t>(members.size()));
    w.u16(static_cast<std::uint32_t>(members.size()));
    w.u32(static_cast<std::uint32_t>(zip.end_of_directory - directory));
    w.u32(static_cast<std::uint32_t>(directory));
    w.u16(static_cast<std::uint32_t>(comment.size()));
    w.bytes(comment);
    return zip;
}

std::size_t upscaler_tensor_floats(std::size_t tensor)
{
    // Layer 0 takes 3 channels to 64, layers 1 to 16 keep 64, layer 17 gives 48; each has
    // weights and biases, all but the last also slopes.
    if (tensor >= 51)
        return tensor == 51 ? 64 * 48 * 9 : 48;
    // Three tensors per layer up to tensor 50: tensor 3 is the weights of layer 1, 64 * 64 * 9 =
    // 36864 floats, while tensors 4 and 5 hold 64 each.
    const std::size_t layer = tensor / 3;
    if (tensor % 3 != 0)
        return 64;
    return (layer == 0 ? 3 : 64) * 64 * 9;
}

std::vector<ZipMember> upscaler_checkpoint_members(std::size_t floats_per_tensor)
{
    std::vector<ZipMember> members;
    members.push_back({"archive/data.pkl", {0x80, 0x02, 0x7D, 0x71, 0x00, 0x2E}});
    members.push_back({"archive/version", {'3', '\n'}});
    for (std::size_t t = 0; t < upscaler_tensors; ++t) {
        ZipMember m{shaders::upscaler_tensor_member(t), {}};
        const std::size_t floats = floats_per_tensor ? floats_per_tensor : upscaler_tensor_floats(t);
        for (std::size_t i = 0; i < floats; ++i) {
            // The largest tensor has 36864 floats, so the index stays below the tensor number in
            // the top byte. Float 5 of tensor 2 is 0x02000005, stored as 05 00 00 02.
            const std::uint32_t bits = upscaler_tensor_bits(t, i);
            for (int b = 0; b < 4; ++b)
                m.data.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
        }
        members.push_back(std::move(m));
    }
    return members;
}

shaders::UpscalerCheckpointIdentity identity_of(std::span<const std::uint8_t> bytes)
{
    return {bytes.size(), sha256_text(bytes)};
}

std::vector<std::vector<std::uint8_t>> seed_upscaler_checkpoints()
{
    return {build_stored_zip(upscaler_checkpoint_members()).bytes, build_stored_zip(upscaler_checkpoint_members(1)).bytes};
}

std::string check_upscaler_checkpoint_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    constexpr std::string_view refusals[] = {
        "The HUD upscaler model lacks its archive directory", "Invalid HUD upscaler archive entry",
        "Invalid HUD upscaler archive name",                  "HUD upscaler archive entries must be stored",
        "HUD upscaler archive entry exceeds its file",        "HUD upscaler tensor differs from its architecture",
    };
    write_file(file, bytes);
    std::vector<std::uint8_t> block;
    try {
        block = shaders::read_upscaler_checkpoint(file, identity_of(bytes));
    } catch (const std::runtime_error& error) {
        // The whole message must match, so rewording a refusal in the reader makes this check
        // report a fault until the list follows.
        for (std::string_view refusal : refusals)
            if (error.what() == refusal)
                return error.what();
        throw ParserInputFault(std::string("unexpected refusal: ") + error.what());
    }
    // Stands outside the try block so that its own exception cannot be caught and compared with
    // the refusals.
    if (block.size() != shaders::upscaler_weight_bytes)
        throw ParserInputFault(fmt::format("accepted with a weight block of {} bytes", block.size()));
    return "";
}

} // namespace qorn::test
