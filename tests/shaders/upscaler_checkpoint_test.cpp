// The upscaler's checkpoint archive: only the verified file is read, its tensors land end to
// end in load order, and every malformed archive is refused with its own message.
#include "shaders/upscaler/model_archive.h"
#include "support/upscaler_archive.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace qorn::test {
namespace {

using shaders::read_upscaler_checkpoint;

// The index counts floats, not bytes, so float 3 begins at byte 12. Comparing bit patterns rather
// than floats tells -0 from 0 and lets a NaN equal itself. There is no bounds check: the caller
// must have established the block's size first.
std::uint32_t bits_at(const std::vector<std::uint8_t>& block, std::size_t float_index)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, block.data() + 4 * float_index, 4);
    return bits;
}

// Stores the low byte first and drops all above bit 15. A write outside the archive throws
// std::out_of_range from at(), so a wrong offset in a test shows itself instead of damaging
// memory.
void put_u16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Low half first, as the ZIP format wants: 0x10000000 becomes the bytes 00 00 00 10.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    put_u16(bytes, at, value & 0xFFFF);
    put_u16(bytes, at + 2, value >> 16);
}

// The identity is taken from the very bytes written, so a damaged archive still passes the size
// and digest checks and it is the archive parser that has to refuse it.
std::vector<std::uint8_t> read_own(const std::vector<std::uint8_t>& bytes)
{
    TempDirectory folder;
    write_file(folder / "model.pth", bytes);
    return read_upscaler_checkpoint(folder / "model.pth", identity_of(bytes));
}

// An empty result means that the archive was read. Only std::runtime_error counts as a refusal; an
// exception of another type escapes and fails the test.
std::string refusal_of(const std::vector<std::uint8_t>& bytes)
{
    try {
        read_own(bytes);
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Member i of the checkpoint: 0 the pickle, 1 the version, 2 + t tensor t.
constexpr std::size_t tensor_member(std::size_t tensor) { return 2 + tensor; }

TEST(UpscalerCheckpoint, TheTensorsLieEndToEndInLoadOrder)
{
    const BuiltZip zip = build_stored_zip(upscaler_checkpoint_members());
    const std::vector<std::uint8_t> block = read_own(zip.bytes);
    // 621424 floats of 4 bytes. This has to be an ASSERT, because bits_at would read past a
    // shorter block.
    ASSERT_EQ(block.size(), 2485696u);
    std::size_t at = 0;
    // The position runs on across tensors and is not reset, so a gap, an overlap or two swapped
    // tensors shows at the first float that is out of place.
    for (std::size_t t = 0; t < upscaler_tensors; ++t)
        for (std::size_t i = 0; i < upscaler_tensor_floats(t); ++i, ++at)
            ASSERT_EQ(bits_at(block, at), upscaler_tensor_bits(t, i)) << "tensor " << t << ", float " << i;
    EXPECT_EQ(at, 621424u);
    // Where the upscaler looks for layers 0, 1, 16 and 17.
    const std::pair<std::size_t, std::size_t> starts[] = {{0, 0},        {1, 1728},    {2, 1792},    {3, 1856},
                                                          {4, 38720},    {5, 38784},   {48, 556736}, {49, 593600},
                                                          {50, 593664},  {51, 593728}, {52, 621376}};
    // These offsets are written out rather than summed from the helper's tensor sizes, so they
    // also catch a size that the helper and the reader would both have wrong. Tensor 3, for
    // example, begins at 1728 + 64 + 64 = 1856.
    for (const auto& [tensor, offset] : starts)
        EXPECT_EQ(bits_at(block, offset), upscaler_tensor_bits(tensor, 0)) << tensor;
}

// The keys do not rise with the tensor's index: that of tensor 26 is below that of tensor 0, and
// that of tensor 52 below that of tensor 51. Load order therefore cannot be had by sorting the
// names.
TEST(UpscalerCheckpoint, TensorsAreNamedByTheCheckpointsStorageKeys)
{
    EXPECT_EQ(shaders::upscaler_tensor_member(0), "archive/data/94173432687680");
    EXPECT_EQ(shaders::upscaler_tensor_member(26), "archive/data/94173432017824");
    EXPECT_EQ(shaders::upscaler_tensor_member(51), "archive/data/94173433360608");
    EXPECT_EQ(shaders::upscaler_tensor_member(52), "archive/data/94173432020400");
}

TEST(UpscalerCheckpoint, OtherMembersAreSkippedAndTheFirstOfANameIsTaken)
{
    std::vector<ZipMember> members = upscaler_checkpoint_members();
    // Behind tensor 5, a second member of its name with other contents and length.
    members.push_back({shaders::upscaler_tensor_member(5), std::vector<std::uint8_t>(12, 0xEE)});
    members.push_back({"archive/extra", std::vector<std::uint8_t>(100, 1)});
    const std::vector<std::uint8_t> block = read_own(build_stored_zip(members).bytes);
    // Tensor 5 begins at float 38784. Had the later 12-byte member been taken, the archive would
    // have been refused for its length.
    EXPECT_EQ(bits_at(block, 38784), upscaler_tensor_bits(5, 0));

    // The same short member ahead of the real one is the one taken.
    members = upscaler_checkpoint_members();
    // Twelve bytes are three floats, too few for the tensor. The refusal shows that the reader
    // does not go on to the whole member of the same name further back.
    members.insert(members.begin(), {shaders::upscaler_tensor_member(5), std::vector<std::uint8_t>(12, 0xEE)});
    EXPECT_EQ(refusal_of(build_stored_zip(members).bytes), "HUD upscaler tensor differs from its architecture");
}

TEST(UpscalerCheckpoint, OnlyTheVerifiedFileIsRead)
{
    TempDirectory folder;
    const std::vector<std::uint8_t> bytes = build_stored_zip(upscaler_checkpoint_members()).bytes;
    const shaders::UpscalerCheckpointIdentity identity = identity_of(bytes);
    const auto path = folder / "model.pth";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        shaders::UpscalerCheckpointIdentity identity;
        const char* message;
    };
    // The first two change the length. The third flips one bit and keeps the length, so that only
    // the digest can tell it from the original.
    std::vector<std::uint8_t> longer = bytes, shorter = bytes, altered = bytes;
    longer.push_back(0);
    shorter.pop_back();
    altered[200000] ^= 1;
    shaders::UpscalerCheckpointIdentity unknown_digest{bytes.size(), ""};
    // The longer and shorter files differ in digest too, yet the size message is expected: the
    // size is judged first.
    const Case cases[] = {
        {"a byte longer", longer, identity, "The HUD upscaler model has an unexpected size"},
        {"a byte shorter", shorter, identity, "The HUD upscaler model has an unexpected size"},
        {"the built-in identity, not known here", bytes, shaders::verified_upscaler_checkpoint(),
         "The HUD upscaler model has an unexpected size"},
        {"another valid archive of the same size", altered, identity,
         "The HUD upscaler model differs from the verified checkpoint"},
        {"no digest to compare with", bytes, unknown_digest, "The HUD upscaler model differs from the verified checkpoint"},
    };
    for (const Case& c : cases) {
        write_file(path, c.file);
        try {
            read_upscaler_checkpoint(path, c.identity);
            // ADD_FAILURE records the failure and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "read: " << c.name;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
    try {
        // The identity is a valid one, so opening the file is the only step that can fail, and the
        // message must carry the path.
        read_upscaler_checkpoint(folder / "missing.pth", identity);
        ADD_FAILURE() << "read a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open " + (folder / "missing.pth").string());
    }
}

TEST(UpscalerCheckpoint, MalformedArchivesAreRefused)
{
    const BuiltZip zip = build_stored_zip(upscaler_checkpoint_members());
    const std::size_t end = zip.end_of_directory;
    const std::size_t last_entry = zip.directory_entries.back();
    // Gives the byte offset of a member's directory entry. The cases add the ZIP field offsets to
    // it: 10 for the method, 20 and 24 for the stored and the unpacked size, 28 for the name's
    // length, 42 for the local header's offset and 46 for the name itself.
    auto entry_of = [&](std::size_t member) { return zip.directory_entries.at(member); };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* message;
    };
    // Several values sit just beyond a limit. 21 bytes are one fewer than an end record has; 56
    // entries are one more than the 2 records and 53 tensors; a local header at size - 29 lacks
    // one byte of its 30. In the renamed tensor, 46 + 13 skips the entry's fixed part and
    // "archive/data/", and the flipped bit turns the key's first digit from 9 into 8.
    const Case cases[] = {
        {"no end record", [&](auto& b) { b[end] = 0; }, "The HUD upscaler model lacks its archive directory"},
        {"shorter than an end record", [&](auto& b) { b.resize(21); }, "The HUD upscaler model lacks its archive directory"},
        {"the directory past the end", [&](auto& b) { put_u32(b, end + 16, static_cast<std::uint32_t>(b.size())); },
         "Invalid HUD upscaler archive entry"},
        {"one entry more than written", [&](auto& b) { put_u16(b, end + 10, 56); }, "Invalid HUD upscaler archive entry"},
        {"an entry without its signature", [&](auto& b) { b[entry_of(20)] = 'X'; }, "Invalid HUD upscaler archive entry"},
        {"a name past the end", [&](auto& b) { put_u16(b, last_entry + 28, 0xFFFF); }, "Invalid HUD upscaler archive name"},
        {"a compressed tensor", [&](auto& b) { put_u16(b, entry_of(tensor_member(7)) + 10, 8); },
         "HUD upscaler archive entries must be stored"},
        {"a compressed record besides the tensors", [&](auto& b) { put_u16(b, entry_of(1) + 10, 8); },
         "HUD upscaler archive entries must be stored"},
        {"sizes that differ", [&](auto& b) { put_u32(b, entry_of(tensor_member(7)) + 20, 4); },
         "HUD upscaler archive entries must be stored"},
        {"a local header past the end",
         [&](auto& b) { put_u32(b, entry_of(tensor_member(7)) + 42, static_cast<std::uint32_t>(b.size() - 29)); },
         "HUD upscaler archive entries must be stored"},
        {"a local header without its signature", [&](auto& b) { b[zip.local_headers[tensor_member(7)]] = 'X'; },
         "HUD upscaler archive entries must be stored"},
        {"data past the end",
         [&](auto& b) {
             // Both sizes are changed alike. If only one were, the entry would be refused as not
             // stored before its extent was looked at.
             put_u32(b, entry_of(tensor_member(52)) + 20, 0x10000000);
             put_u32(b, entry_of(tensor_member(52)) + 24, 0x10000000);
         },
         "HUD upscaler archive entry exceeds its file"},
        {"a local extra field reaching past the end",
         [&](auto& b) { put_u16(b, zip.local_headers[tensor_member(52)] + 28, 0xFFFF); },
         "HUD upscaler archive entry exceeds its file"},
        {"a tensor one float short",
         [&](auto& b) {
             // 252 bytes in place of 256, again in both fields, so that the entry still counts as
             // stored and the tensor's length is what gets refused.
             put_u32(b, entry_of(tensor_member(31)) + 20, 64 * 4 - 4);
             put_u32(b, entry_of(tensor_member(31)) + 24, 64 * 4 - 4);
         },
         "HUD upscaler tensor differs from its architecture"},
        {"a tensor under another name", [&](auto& b) { b[entry_of(tensor_member(52)) + 46 + 13] ^= 1; },
         "HUD upscaler tensor differs from its architecture"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so damage does not add up and the offsets taken from the
        // zip stay valid.
        std::vector<std::uint8_t> bytes = zip.bytes;
        c.damage(bytes);
        EXPECT_EQ(refusal_of(bytes), c.message) << c.name;
    }
    // The end record is searched for from the end: a signature in the archive's comment is
    // taken for it.
    std::string comment = "PK\x05\x06";
    // Signature and filler make 22 bytes, the length of a whole end record, at the very end of the
    // file. Read as a record, the filler gives a directory offset of 0x7F7F7F7F, far past the end,
    // hence the entry message.
    comment += std::string(18, '\x7F');
    EXPECT_EQ(refusal_of(build_stored_zip(upscaler_checkpoint_members(), comment).bytes),
              "Invalid HUD upscaler archive entry");
}

} // namespace
} // namespace qorn::test
