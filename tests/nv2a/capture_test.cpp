// Frame-capture records of draws, textures and clears: their keys in order, the blobs beside
// them, the budgets that drop lines or blobs, and failures that end the capture but not the draw.
#include "nv2a_fixture.h"

#include "nv2a/capture.h"
#include "nv2a/vertex_streams.h"
#include "support/temp_directory.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace qorn::test {
namespace {

using Json = nlohmann::ordered_json;

// Fixture that tests single records without the request and flip session around them. SetUp sends
// the surface and vertex state before begin_capture turns recording on, so the trace holds no
// header and its first line comes from the test's own commands.
class CaptureTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        PushBuffer buffer = commands();
        buffer.plain_state(8, 8, colour_area, depth_area);
        buffer.position_and_colour();
        run(buffer);
        begin_capture();
    }
    // Sets the fields a running capture has once its frame has begun. pending and current_frame
    // are both needed, and no capture.json is written.
    void begin_capture()
    {
        FrameCapture& capture = gpu->capture;
        capture.pending = true;
        capture.current_frame = true;
        capture.directory = folder.path();
        capture.lines.open(folder / "draws.jsonl", std::ios::binary | std::ios::trunc);
    }
    std::vector<std::string> lines()
    {
        // The trace stream is buffered, so without the flush the second reader could miss recent
        // lines or see half of one.
        gpu->capture.lines.flush();
        std::ifstream file(folder / "draws.jsonl");
        std::vector<std::string> found;
        for (std::string line; std::getline(file, line);)
            found.push_back(line);
        return found;
    }
    static std::vector<std::string> keys(const Json& record)
    {
        std::vector<std::string> names;
        for (const auto& item : record.items())
            names.push_back(item.key());
        return names;
    }

    TempDirectory folder;
};

TEST_F(CaptureTest, DrawRecordsListTheDrawInTheirOrder)
{
    PushBuffer buffer = commands();
    buffer.inline_quads({{1, 1, 3, 3, 0xFF00FF00}});
    // The address of the last word in the buffer, which ends the primitive. The draw is issued
    // there, so that is the command address its record gives.
    const std::uint32_t end_word = buffer.end - 4;
    run(buffer);

    const std::vector<std::string> written = lines();
    // Exactly one line: the draw uses no textures, so no texture record comes before it.
    ASSERT_EQ(written.size(), 1u);
    const Json draw = Json::parse(written[0]);
    EXPECT_EQ(keys(draw), (std::vector<std::string>{"type", "draw", "command_address", "callsite", "first", "count",
                                                    "target", "shader", "program_start", "primitive", "registers",
                                                    "program", "constants", "current", "view", "textures", "streams",
                                                    "attributes", "indices"}));
    EXPECT_EQ(draw["draw"], 0);
    EXPECT_EQ(draw["command_address"], fmt::format("0x{:08X}", end_word));
    EXPECT_EQ(draw["callsite"], "0x00123456");
    EXPECT_EQ(draw["count"], 4);
    EXPECT_EQ(draw["target"], gpu->bound_target);
    EXPECT_EQ(draw["primitive"], 8);
    // Binary state is written as hex text, two characters a byte. For example, current holds 16
    // attributes of 4 floats, or 256 bytes, which makes 512 characters.
    EXPECT_EQ(draw["registers"].get<std::string>().size(), 16384u);
    EXPECT_EQ(draw["program"].get<std::string>().size(), 4352u);
    EXPECT_EQ(draw["constants"].get<std::string>().size(), 6144u);
    EXPECT_EQ(draw["current"].get<std::string>().size(), 512u);
    // The floats are in little-endian byte order, so 0000803F is 0x3F800000, or 1.0, and 0000003D
    // is 0x3D000000, or 0.03125.
    EXPECT_EQ(draw["view"].get<std::string>().substr(0, 16), "0000803F0000003D");
    EXPECT_EQ(draw["textures"], Json::parse("[0,0,0,0]"));
    // Inline vertices have no guest address, hence the null. Four vertices of 20 bytes, 16 for the
    // position and 4 for the colour, give 80. The file name carries the draw number and then the
    // stream number.
    EXPECT_EQ(draw["streams"].dump(), R"([{"address":null,"stride":20,"size":80,"data":"vertex-0000-0.bin"}])");
    // Each attribute is listed as stream, offset in the vertex and format. The colour starts at
    // offset 16, after the four position floats. An attribute without a stream gets stream number
    // 16, one past the last possible index.
    EXPECT_EQ(draw["attributes"][0].dump(), "[0,0,66]");
    EXPECT_EQ(draw["attributes"][3].dump(), "[0,16,64]");
    EXPECT_EQ(draw["attributes"][1].dump(), "[16,0,66]");
    // Searched in the raw text because parsing would hide how the record closes. An unindexed draw
    // still has its indices object, with a count of 0 and no file.
    EXPECT_NE(written[0].find(R"(]],"indices":{"count":0,"element_bytes":4,"data":null}})"), std::string::npos);
    EXPECT_EQ(read_file(folder / "vertex-0000-0.bin"), gpu->draw_queue[0].inline_bytes);
    EXPECT_EQ(gpu->capture.draws, 1u);
}

TEST_F(CaptureTest, ArrayDrawsNameTheirStreamAddressAndStoreTheirIndices)
{
    PushBuffer buffer = commands();
    buffer.position_and_colour(20);
    buffer.set(0x1720, vertex_area);
    buffer.set(0x172C, vertex_area + 16);
    buffer.set(0x17FC, 5);
    // The low 24 bits are the first vertex and the high 8 bits are the count less one, so this
    // draws 3 vertices starting at vertex 2.
    buffer.set(0x1810, 2 | 2u << 24);
    buffer.set(0x17FC, 0);
    buffer.set(0x17FC, 5);
    // Each word packs two 16-bit indices, low half first, so these two words give 0, 2, 1, 0. The
    // stored file widens each index to 32 bits.
    buffer.repeat(0, 0x1800, {0 | 2 << 16, 1 | 0 << 16});
    buffer.set(0x17FC, 0);
    run(buffer);
    const std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 2u);
    const Json arrays = Json::parse(written[0]), indexed = Json::parse(written[1]);
    EXPECT_EQ(arrays["first"], 2);
    // The recorded address already skips the first 2 vertices, so the blob starts at the first
    // vertex drawn.
    EXPECT_EQ(arrays["streams"][0]["address"], fmt::format("0x{:08X}", vertex_area + 2 * 20));
    // Two full strides reach the third vertex, which adds its own 20 bytes, for 60 in all.
    EXPECT_EQ(arrays["streams"][0]["size"], 2 * 20 + 20);
    EXPECT_EQ(indexed["draw"], 1);
    EXPECT_EQ(indexed["indices"].dump(), R"({"count":4,"element_bytes":4,"data":"indices-0001.bin"})");
    const std::vector<std::uint8_t> indices = read_file(folder / "indices-0001.bin");
    EXPECT_EQ(indices, (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CaptureTest, ClampedDrawsAddTheirSampleBounds)
{
    DrawRecord record;
    // Bit 0 of the mask selects stage 0. The two extra keys are written only for a clamped draw,
    // which is why the plain draw above does not list them.
    record.state.texture_clamp_mask = 1;
    record.state.texture_clamps[0] = {0.25f, 0.25f, 0.5f, 0.5f};
    record.count = 3;
    VertexElements elements{};
    std::array<std::uint64_t, 16> addresses{};
    capture_record_draw(*gpu, record, {0, 1, &elements, &addresses, false});
    const std::string line = lines().at(0);
    const Json draw = Json::parse(line);
    EXPECT_EQ(draw["bounded_samples"], 1);
    const std::string bounds = draw["sample_bounds"];
    // All four stages are written, clamped or not: 4 stages of 4 floats at 8 hex characters each
    // make 128. In little-endian hex, 0.25 is 0000803E and 0.5 is 0000003F.
    EXPECT_EQ(bounds.size(), 128u);
    EXPECT_EQ(bounds.substr(0, 32), "0000803E0000803E0000003F0000003F");
    EXPECT_NE(line.find(R"(],"bounded_samples":1,"sample_bounds":")"), std::string::npos);
}

TEST_F(CaptureTest, TexturesAreRecordedOncePerFrame)
{
    std::vector<std::uint8_t> texels(64, 0x5A);
    store_bytes(texture_area, texels);
    PushBuffer buffer = commands();
    buffer.set(0x1E70, 1);
    buffer.set(0x1B00, texture_area);
    // The two size fields are powers of two, so 2 and 2 mean 4 by 4 texels. At 4 bytes each that
    // is the 64 bytes stored above.
    buffer.set(0x1B04, 0x06 << 8 | 1 << 16 | 2 << 20 | 2 << 24 | 2 << 4);
    buffer.set(0x1B0C, 0x4003FFC0);
    // Three draws sample the same texture, but only the first one in the frame may record it and
    // write its blob.
    for (int i = 0; i < 3; ++i)
        buffer.inline_quads({{1, 1, 3, 3, 0xFF00FF00}});
    run(buffer);
    std::vector<Json> textures;
    for (const std::string& line : lines())
        if (Json record = Json::parse(line); record["type"] == "texture")
            textures.push_back(record);
    ASSERT_EQ(textures.size(), 1u);
    const Json& texture = textures[0];
    const std::uint32_t id = texture["resource"];
    EXPECT_EQ(texture.dump(), fmt::format(R"({{"type":"texture","resource":{},"address":"0x{:08X}","width":4,"height":4,)"
                                          R"("depth":1,"format":6,"mips":1,"pitch":0,"cubemap":false,"size":64,)"
                                          R"("movie":false,"interface":false,"guest_data":"texture-{}.bin"}})",
                                          id, texture_area, id));
    EXPECT_EQ(read_file(folder / fmt::format("texture-{}.bin", id)), texels);
}

TEST_F(CaptureTest, BudgetsDropBlobsAndLinesButNeverTheDraw)
{
    // Only 10 bytes of blob budget remain and the quad's vertices need 80. The blob is dropped and
    // its reference becomes null, but the draw line is still written.
    gpu->capture.binary_bytes = capture_binary_limit - 10;
    PushBuffer buffer = commands();
    buffer.inline_quads({{1, 1, 3, 3, 0xFF00FF00}});
    run(buffer);
    EXPECT_EQ(Json::parse(lines().at(0))["streams"][0]["data"], nullptr);
    EXPECT_TRUE(gpu->capture.over_budget);

    // The flag stays set once raised, so it is cleared by hand before each stage to show that the
    // next budget raises it by itself.
    gpu->capture.over_budget = false;
    gpu->capture.draws = capture_draw_limit;
    const std::uint64_t drawn = gpu->statistics.draws;
    PushBuffer more = commands();
    more.inline_quads({{1, 1, 3, 3, 0xFF00FF00}});
    run(more);
    EXPECT_TRUE(gpu->capture.over_budget);
    // At the draw limit no second line is added, while the statistics below show that the draw
    // still reached the renderer.
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(gpu->statistics.draws, drawn + 1);

    gpu->capture.over_budget = false;
    gpu->capture.draws = 0;
    // A draw is recorded only when its whole reserve still fits under the line limit. This start
    // is one byte too high, so the record is skipped and the draw counter stays at 0.
    gpu->capture.line_bytes = capture_line_limit - capture_draw_reserve + 1;
    run(commands().inline_quads({{1, 1, 3, 3, 0xFF00FF00}}));
    EXPECT_TRUE(gpu->capture.over_budget);
    EXPECT_EQ(gpu->capture.draws, 0u);
}

TEST_F(CaptureTest, ClearsAreRecordedWithTheirRectangle)
{
    PushBuffer buffer = commands();
    buffer.methods(0, 0x1D8C, {0x12345678, 0xFF102030});
    // Each word holds an inclusive range, low half first: columns 2 to 5 and rows 1 to 6. The
    // record lists left, top, right and bottom with exclusive ends, hence [2,1,6,7].
    buffer.methods(0, 0x1D98, {2 | 5 << 16, 1 | 6 << 16});
    // This write performs the clear, so the values and the rectangle have to be set before it.
    buffer.set(0x1D94, 0xF0);
    run(buffer);
    EXPECT_EQ(lines().at(0), fmt::format(R"({{"type":"clear","command_address":"0x{:08X}","target":{},"flags":240,)"
                                         R"("color":"0xFF102030","depth_stencil":"0x12345678","format":"0x00000128",)"
                                         R"("rectangle":[2,1,6,7]}})",
                                         buffer.end - 4, gpu->bound_target));
}

TEST_F(CaptureTest, AFailingRecordEndsTheCaptureNotTheDraw)
{
    // A blob below a plain file cannot be written.
    write_file(folder / "plain", std::string_view("x"));
    // The trace file stays open at its old path, so only the vertex blob fails to be written. The
    // error must end the capture without escaping into the draw.
    gpu->capture.directory = folder / "plain" / "deeper";
    PushBuffer buffer = commands();
    buffer.inline_quads({{1, 1, 3, 3, 0xFF00FF00}});
    run(buffer);
    EXPECT_FALSE(gpu->capture.pending);
    EXPECT_FALSE(gpu->capture.current_frame);
    EXPECT_FALSE(gpu->capture.error.empty());
    EXPECT_EQ(gpu->statistics.draws, 1u);
}

TEST_F(CaptureTest, AGameThatEndsMidCaptureEndsItQuietly)
{
    // The capture's file is gone by then; the teardown still does not throw.
    std::filesystem::remove_all(folder.path());
    // Teardown tries to finish the capture in a directory that no longer exists. An exception
    // leaving a destructor would normally end the program, so the failure has to be swallowed.
    EXPECT_NO_THROW(gpu.reset());
}

} // namespace
} // namespace qorn::test
