// A frame the interpreter drew and the runner's own writer captured, replayed and compared with
// the image the runner presented; the replay's selections, joins and refusals on that capture
// and on records derived from it.
#include "graphics_checks/frame_replay.h"
#include "graphics_checks/trace_replay.h"

#include "diagnostics/frame_capture.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "nv2a_fixture.h"
#include "support/temp_directory.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <memory>

namespace qorn::test {
namespace {

using graphics_checks::replay_frame;
using Json = nlohmann::ordered_json;

// Sixteen bytes of position come first, then four of colour: frame() points the colour array at
// vertex_area + 16. part() cuts captured streams with this same stride, so the two have to change
// together.
constexpr std::uint32_t stride = 20;

// Base for the whole-capture tests here and for the two record-level fixtures below. SetUp()
// places the vertices and surface state, frame() draws from them and capture() records the result
// to disk; a test then replays that directory or edits its trace first.
class FrameReplayTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        // The base fixture and the 16 x 16 restart come before the vertices are stored and the
        // state is sent, since both of those go to the machine that the restart leaves running.
        Nv2aTest::SetUp();
        restart(16, 16);
        // A quad at the bottom left and one at the top right, both clear of the inline quad that
        // frame() draws, so each draw leaves pixels of its own to check. Together they are one
        // array of 8 vertices: quad q starts at vertex 4 * q, so the second begins 80 bytes in.
        const float quads[2][4][2] = {{{0, 12}, {4, 12}, {4, 16}, {0, 16}}, {{12, 0}, {16, 0}, {16, 4}, {12, 4}}};
        for (int q = 0; q < 2; ++q)
            for (int i = 0; i < 4; ++i)
                store_vertex(*memory, vertex_area + stride * (4 * q + i), quads[q][i][0], quads[q][i][1],
                             q ? 0xFFFFFFFF : 0xFF0000FF);
        PushBuffer buffer = commands();
        buffer.plain_state(16, 16, colour_area, depth_area);
        run(buffer);
    }

    // A cleared frame with an inline quad and an array draw, ended by a flip.
    void frame()
    {
        PushBuffer buffer = commands();
        // The second word is the clear colour as 0xAARRGGBB; pixel 0, which no quad covers, is
        // later expected to be 20 40 60.
        buffer.methods(0, 0x1D8C, {0xFFFFFF00, 0xFF204060});
        // The high half of each word is the last column or row, inclusive, so 15 spans all 16
        // pixels.
        buffer.methods(0, 0x1D98, {15 << 16, 15 << 16});
        buffer.set(0x1D94, 0xF3);
        buffer.position_and_colour();
        buffer.inline_quads({{2, 2, 10, 8, 0xFFFF0000}});
        // The inline quad had its own vertex layout, so the layout is set again with a stride
        // before the array addresses follow.
        buffer.position_and_colour(stride);
        buffer.set(0x1720, vertex_area);
        buffer.set(0x172C, vertex_area + 16);
        buffer.set(0x17FC, 8);
        // The top byte holds the vertex count less one and the low bits the first vertex: 7 << 24
        // draws vertices 0 to 7, which is both stored quads in one draw.
        buffer.set(0x1810, 7u << 24);
        buffer.set(0x17FC, 0);
        buffer.set(0x12C, 0);
        run(buffer);
    }

    // The capture of the second of two frames.
    std::filesystem::path capture()
    {
        // The directory is fixed, so a test calls this once. The "ABC" given here is the
        // executable hash that later replays must name.
        const auto directory = folder / "capture";
        request_frame_capture(*gpu, directory, "ABC");
        // Two calls are needed because the capture holds the second frame; after only one, the
        // capture would not be complete.
        frame();
        frame();
        EXPECT_TRUE(gpu->capture.complete);
        return directory;
    }

    // Replays into a fresh subdirectory and checks on the way that the returned text and the saved
    // report.json agree, apart from the final newline. Each call in a test needs another name,
    // because an existing output directory is refused.
    Json replay(const std::filesystem::path& directory, const cli::ReplayOptions& options = {},
                const std::string& name = "out")
    {
        const std::string report = replay_frame(directory, folder / name, "ABC", options);
        const std::vector<std::uint8_t> saved = read_file(folder / name / "report.json");
        EXPECT_EQ(std::string(saved.begin(), saved.end()), report + "\n");
        return Json::parse(report);
    }

    // One JSON record per line, in replay order; the last line of a finished capture is its
    // footer.
    std::vector<std::string> trace_lines(const std::filesystem::path& directory)
    {
        std::ifstream in(directory / "draws.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Replaces the whole trace, so callers pass every line they want kept, including the header.
    // Each line gets its newline back, which trace_lines() had dropped.
    void write_trace(const std::filesystem::path& directory, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        write_file(directory / "draws.jsonl", text);
    }

    // Holds the capture and all the replay outputs side by side, so that one test's directories
    // cannot collide with another's.
    TempDirectory folder;
};

TEST_F(FrameReplayTest, ACapturedFrameReplaysToThePresentedImage)
{
    const auto directory = capture();
    const Json report = replay(directory);
    // The ordered JSON type keeps the keys as written, so this comparison fixes their order as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "format", "source_sha256", "adapter", "passed", "capture_complete", "presented_target",
                        "image_verified", "tolerance", "pixels_over_tolerance", "draws", "captured_draws_selected",
                        "join_arrays", "antialiasing", "anisotropy", "unlimited_render_distance", "upscaled_movies",
                        "movie_textures", "movie_upscales", "upscaled_hud", "hud_textures", "hud_upscales",
                        "hud_filtered", "bounded_samples", "pixels_changed_from_capture", "replay_ms", "errors"}));
    EXPECT_EQ(report["format"], "qorn-frame-replay-v1");
    EXPECT_EQ(report["passed"], true) << report.dump();
    EXPECT_EQ(report["capture_complete"], true);
    EXPECT_EQ(report["image_verified"], true);
    EXPECT_EQ(report["pixels_changed_from_capture"], 0);
    // The inline quad and the array draw; the clear is not counted as a draw.
    EXPECT_EQ(report["draws"], 2);
    EXPECT_EQ(report["captured_draws_selected"], 2);
    EXPECT_TRUE(report["presented_target"].is_number());
    EXPECT_TRUE(report["replay_ms"].is_number());
    EXPECT_TRUE(report["errors"].empty());
    // The replayed image is the one the runner drew.
    EXPECT_EQ(read_file(folder / "out" / "frame.png").empty(), false);
    // Compared as decoded pixels and not as file bytes, so a different PNG encoding of the same
    // image would still match.
    const RgbaImage replayed = decode_image_rgba(folder / "out" / "frame.png");
    const RgbaImage presented = decode_image_rgba(directory / "frame.png");
    EXPECT_EQ(replayed.pixels, presented.pixels);
    // Row 3, column 3 lies in the inline quad; row 14, column 1 in the first array quad, whose
    // vertex colour 0xFF0000FF is opaque blue; pixel 0 shows only the clear. The three together
    // show that both draws and the clear were replayed.
    EXPECT_EQ(words_of(replayed)[3 * 16 + 3], rgba(0xFF, 0, 0, 0xFF));
    EXPECT_EQ(words_of(replayed)[14 * 16 + 1], rgba(0, 0, 0xFF, 0xFF));
    EXPECT_EQ(words_of(replayed)[0], rgba(0x20, 0x40, 0x60, 0xFF));

    // Nothing is replaced: the same output directory is refused after the replay.
    EXPECT_EQ(error_of([&] { replay_frame(directory, folder / "out", "ABC", {}); }),
              "Replay output directory already exists");
    // The output name is new here, so the hash alone causes the refusal, and it comes before the
    // directory is made.
    EXPECT_EQ(error_of([&] { replay_frame(directory, folder / "other", "ABD", {}); }),
              "Capture manifest belongs to another executable");
    EXPECT_FALSE(std::filesystem::exists(folder / "other"));
}

TEST_F(FrameReplayTest, PartialReplaysAndChangedSettingsAreNotJudgedByTheImage)
{
    const auto directory = capture();
    cli::ReplayOptions through;
    // Draws count from 0, so this keeps the clear and the inline quad and leaves out the array
    // draw. Its two 4 x 4 quads are then missing, which is why pixels must differ from the
    // capture.
    through.through = 0;
    const Json partial = replay(directory, through, "through");
    // Null means the image was not judged, as opposed to false for a failed comparison. That is
    // why the report can pass although its pixels differ.
    EXPECT_EQ(partial["image_verified"], nullptr);
    EXPECT_EQ(partial["passed"], true);
    EXPECT_EQ(partial["draws"], 1);
    EXPECT_GT(partial["pixels_changed_from_capture"], 0);

    cli::ReplayOptions one;
    // Unlike an endpoint, a single index drops everything before it, the clear included.
    one.draw = 1;
    const Json alone = replay(directory, one, "draw");
    EXPECT_EQ(alone["draws"], 1);
    EXPECT_EQ(alone["image_verified"], nullptr);
    // Without the clear the target keeps the scan's black.
    EXPECT_EQ(words_of(decode_image_rgba(folder / "draw" / "frame.png"))[0], 0u);

    cli::ReplayOptions anisotropy;
    // The replay is complete this time, but a setting that differs from the capture's is enough to
    // leave the image unjudged.
    anisotropy.anisotropy = 8;
    const Json changed = replay(directory, anisotropy, "changed");
    EXPECT_EQ(changed["anisotropy"], 8);
    EXPECT_EQ(changed["image_verified"], nullptr);
    EXPECT_EQ(changed["passed"], true);

    // The capture holds draws 0 and 1, so endpoint 2 is the first one out of range.
    // option_not_given leaves the other selection off, so that each case reaches its own message.
    const struct {
        std::uint32_t through, draw;
        std::string message;
    } refused[] = {
        {2, cli::option_not_given, "No captured draw at the requested endpoint"},
        {cli::option_not_given, 5, "No captured draw with the requested index"},
    };
    for (const auto& c : refused) {
        cli::ReplayOptions options;
        options.through = c.through;
        options.draw = c.draw;
        EXPECT_EQ(error_of([&] { replay_frame(directory, folder / "never", "ABC", options); }), c.message);
    }
    // Both refusals used the same output name; neither may leave a directory behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "never"));
}

TEST_F(FrameReplayTest, OptionsAreCheckedBeforeTheCaptureIsRead)
{
    // Each row names one option by member pointer and gives it the first value above its range,
    // such as 256 for a limit of 255. The other options keep their defaults, so the message can
    // only come from that one.
    const struct {
        std::uint32_t cli::ReplayOptions::*option;
        std::uint32_t value;
        std::string message;
    } cases[] = {
        {&cli::ReplayOptions::tolerance, 256, "Image tolerance must be 0..255"},
        {&cli::ReplayOptions::unlimited_render_distance, 2, "Unlimited render distance must be 0 or 1"},
        {&cli::ReplayOptions::upscaled_movies, 2, "Upscaled movies must be 0 or 1"},
        {&cli::ReplayOptions::upscaled_hud, 2, "Upscaled HUD must be 0 or 1"},
        {&cli::ReplayOptions::sample_bounds, 2, "Sample bounds must be 0 or 1"},
    };
    for (const auto& c : cases) {
        cli::ReplayOptions options;
        options.*c.option = c.value;
        // The capture directory does not exist. Getting the option's message and not a file error
        // shows that the options are checked first.
        EXPECT_EQ(error_of([&] { replay_frame(folder / "absent", folder / "out", "ABC", options); }), c.message);
    }
}

TEST_F(FrameReplayTest, TheCaptureIsCompleteByItsFooterAndItsManifest)
{
    const auto directory = capture();
    // Without the manifest, the footer of the trace alone still marks the capture as complete.
    std::filesystem::remove(directory / "capture.json");
    EXPECT_EQ(replay(directory, {}, "no-manifest")["capture_complete"], true);

    std::vector<std::string> lines = trace_lines(directory);
    Json end = Json::parse(lines.back());
    // An incomplete capture makes the image check false and not null, so the report fails, unlike
    // the partial replays above.
    end["truncated"] = true;
    lines.back() = end.dump();
    write_trace(directory, lines);
    const Json truncated = replay(directory, {}, "truncated");
    EXPECT_EQ(truncated["capture_complete"], false);
    EXPECT_EQ(truncated["image_verified"], false);
    EXPECT_EQ(truncated["passed"], false);

    // Put back, so that the unknown target is the only thing wrong with the footer.
    end["truncated"] = false;
    end["presented_target"] = 99;
    lines.back() = end.dump();
    write_trace(directory, lines);
    // This is the text Microsoft's standard library gives when map::at finds no key, so the
    // expectation is tied to that library.
    EXPECT_EQ(error_of([&] { replay(directory, {}, "unknown"); }), "invalid map<K, T> key");
}

// The array draw of the capture split into two draws that follow each other.
class TraceJoinTest : public FrameReplayTest {
protected:
    // The captured trace is read here, before any test runs, because run_records() later
    // overwrites draws.jsonl in the same directory. The surface lines are kept word for word and
    // the array draw becomes the template for part().
    void SetUp() override
    {
        FrameReplayTest::SetUp();
        directory = capture();
        for (const std::string& line : trace_lines(directory)) {
            const Json record = Json::parse(line);
            if (record["type"] == "surface")
                surface_lines.push_back(line);
            // The inline quad's vertices came through the push buffer, so its stream has no guest
            // address; a non-null address picks out the array draw.
            if (record["type"] == "draw" && !record["streams"][0]["address"].is_null())
                array_draw = record;
        }
        // part() copies this record and reads its stream file, so without it no test in the
        // fixture could run.
        ASSERT_FALSE(array_draw.is_null());
    }

    // The draw's vertices [first, first + count) as a record of their own.
    Json part(std::uint32_t number, std::uint32_t first, std::uint32_t count)
    {
        Json draw = array_draw;
        // The trace stores addresses as hexadecimal text; base 16 accepts the 0x in front.
        const std::uint32_t base = std::stoul(array_draw["streams"][0]["address"].get<std::string>(), nullptr, 16);
        draw["draw"] = number;
        draw["first"] = first;
        draw["count"] = count;
        // Consecutive numbers give command addresses 4 bytes apart, 0x2000 and then 0x2004, which
        // lets two parts count as following each other.
        draw["command_address"] = fmt_address(0x2000 + 4 * number);
        std::vector<std::uint8_t> bytes = read_file(directory / array_draw["streams"][0]["data"].get<std::string>());
        // For first = 4 and count = 4 this takes bytes 80 to 159, the second quad.
        bytes = std::vector<std::uint8_t>(bytes.begin() + first * stride, bytes.begin() + (first + count) * stride);
        // The name depends on the number alone, so a later part with the same number overwrites
        // the file an earlier record points to. Build the parts for a run just before it.
        const std::string name = "part-" + std::to_string(number) + ".bin";
        write_file(directory / name, bytes);
        // The address moves along with the bytes: part(1, 4, 4) starts 80 bytes after the base,
        // exactly where part(0, 0, 4) ends.
        draw["streams"][0] = {{"address", fmt_address(base + first * stride)}, {"stride", stride},
                              {"size", bytes.size()}, {"data", name}};
        return draw;
    }

    static std::string fmt_address(std::uint32_t address)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", address);
        return text;
    }

    // The records after a scan of the surfaces, on a renderer of the frame's size.
    struct Replayed {
        // A joined draw adds one to draws, but each captured record in it adds one to selected.
        std::uint32_t draws = 0, selected = 0;
        bool settings_match = true;
        std::uint32_t movies = 0;
        // Stays empty when the records select no target, as in a run with only textures.
        std::vector<std::uint32_t> image{};
    };
    // Replays records straight from memory through a new renderer, so no resource or counter
    // carries over from an earlier run. The trace on disk gets only a header and the surfaces,
    // which the scan needs to create the targets that the records refer to.
    Replayed run_records(const std::vector<Json>& records, bool join, std::uint32_t sample_bounds = cli::option_not_given)
    {
        RendererHandle replayer = create_renderer(16, 16, false, true, 1);
        std::vector<std::string> lines{R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":"ABC"})"};
        lines.insert(lines.end(), surface_lines.begin(), surface_lines.end());
        write_trace(directory, lines);
        graphics_checks::CaptureScan scan = graphics_checks::scan_frame_trace(directory, "ABC", *replayer, {});
        // The context works on this same scan and does not copy it: settings_match is read from
        // the scan after the records have run.
        graphics_checks::TraceReplayContext replay{*replayer, scan, {directory}};
        replay.join_arrays = join;
        replay.sample_bounds_option = sample_bounds;
        for (const Json& record : records)
            EXPECT_TRUE(graphics_checks::replay_trace_record(replay, record.dump()));
        // With joining on, a draw waits to see whether the next record continues it. The last one
        // has no successor, so it must be flushed before the counts and the image are read.
        graphics_checks::flush_pending_draw(replay);
        Replayed out{replay.draws, replay.captured_draws_selected, scan.settings_match, replay.movie_textures};
        // Zero means that no record chose a target, so there is nothing to read back.
        if (replay.last_target != 0) {
            select_render_target(*replayer, replay.last_target);
            // The read-back takes the main image, so the target is copied there first.
            copy_auxiliary_to_main(*replayer);
            RgbaImage image;
            out.image = words_of(read_back_frame(*replayer, image));
        }
        return out;
    }

    std::filesystem::path directory;
    std::vector<std::string> surface_lines;
    Json array_draw;
};

TEST_F(TraceJoinTest, DrawsThatFollowEachOtherBecomeOneDrawWithJoining)
{
    // The unsplit draw is the reference image; both the joined and the separate replay of its
    // halves must match it.
    const Replayed whole = run_records({part(0, 0, 8)}, false);
    const Replayed joined = run_records({part(0, 0, 4), part(1, 4, 4)}, true);
    EXPECT_EQ(joined.draws, 1u);
    EXPECT_EQ(joined.selected, 2u);
    EXPECT_EQ(joined.image, whole.image);
    const Replayed apart = run_records({part(0, 0, 4), part(1, 4, 4)}, false);
    EXPECT_EQ(apart.draws, 2u);
    EXPECT_EQ(apart.image, whole.image);

    // Any difference keeps them apart: a gap in guest memory, an index list, a stream without
    // its address, or another state.
    Json gap = part(1, 4, 4);
    // Joining needs the second stream to start where the first ends, 80 bytes past its base; this
    // address does not.
    gap["streams"][0]["address"] = fmt_address(0x12345678);
    Json indexed = part(1, 4, 4);
    // Four little-endian 32-bit indices, 0 to 3. They name the vertices in plain order, so it is
    // the presence of an index list that prevents joining.
    write_file(directory / "indices.bin", std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    indexed["indices"] = {{"count", 4}, {"element_bytes", 4}, {"data", "indices.bin"}};
    Json unaddressed = part(1, 4, 4);
    unaddressed["streams"][0]["address"] = nullptr;
    Json late = part(1, 4, 4);
    // part(1, 4, 4) would have 0x2004. At 0x2008 there is room for another command between the two
    // draws.
    late["command_address"] = fmt_address(0x2008);
    Json primitive = part(1, 4, 4);
    primitive["primitive"] = 6;
    // Every variant is paired with the same first half and differs from the joinable second half
    // in one respect, so a failure points at that rule.
    for (const Json& second : {gap, indexed, unaddressed, late, primitive})
        EXPECT_EQ(run_records({part(0, 0, 4), second}, true).draws, 2u) << second.dump().substr(0, 120);
}

TEST_F(TraceJoinTest, JoinedDrawsAreBoundedInVerticesAndStreamBytes)
{
    Json first = part(0, 0, 4), second = part(1, 4, 4);
    // Only the record claims 32768 vertices; its file still holds four. The second is moved to
    // vertex 32768 and 655360 bytes past the base so that it still follows the first. Otherwise
    // the two would not join, and the joined total of 32772 would not be tested.
    first["count"] = 32768;
    second["first"] = 32768;
    second["streams"][0]["address"] = fmt_address(std::stoul(first["streams"][0]["address"].get<std::string>(), nullptr, 16) + 32768 * stride);
    EXPECT_EQ(error_of([&] { run_records({first, second}, true); }), "Joined array primitive exceeds its vertex bound");

    // A stride whose product with the vertex count wraps in 32 bits still counts in full.
    Json wide = part(0, 0, 2), next = part(1, 2, 2);
    // Two vertices of 0x80000000 bytes come to 2^32, which is 0 in 32 bits. The end of the first
    // stream therefore wraps round to its start, and giving the second the same address makes them
    // adjacent. The joined four vertices need 2^33 bytes, which only 64-bit arithmetic sees as
    // over the limit.
    wide["streams"][0]["stride"] = 0x80000000u;
    next["streams"][0]["stride"] = 0x80000000u;
    next["streams"][0]["address"] = wide["streams"][0]["address"];
    EXPECT_EQ(error_of([&] { run_records({wide, next}, true); }), "Joined vertex stream exceeds 8 MiB");
}

TEST_F(TraceJoinTest, SampleBoundsAndMoviesFollowTheCaptureAndTheOptions)
{
    Json bounded = part(0, 0, 8);
    bounded["bounded_samples"] = 1;
    bounded["sample_bounds"] = std::string(128, '0');
    // With no option given, the replay follows the record, so its setting matches the capture
    // whatever the record says.
    EXPECT_TRUE(run_records({bounded}, false).settings_match);
    // Option 0 overrides a record that was captured with bounds, so the settings no longer match.
    // Below, the record says 0 as well, and the same option agrees with it.
    EXPECT_FALSE(run_records({bounded}, false, 0).settings_match);
    bounded["bounded_samples"] = 0;
    EXPECT_TRUE(run_records({bounded}, false, 0).settings_match);

    // Four 2 x 2 texels of 4 bytes, the 16 bytes that the record's size states.
    const std::vector<std::uint8_t> texels(16, 0xFF);
    write_file(directory / "texture.bin", texels);
    const Json texture = {{"type", "texture"}, {"resource", 77}, {"address", "0x80012340"}, {"width", 2},
                          {"height", 2}, {"depth", 1}, {"format", 0x06}, {"mips", 1}, {"pitch", 0},
                          {"cubemap", false}, {"size", 16}, {"guest_data", "texture.bin"}};
    // The record has no movie flag and no player names its address yet, so it counts as an
    // ordinary texture.
    EXPECT_EQ(run_records({texture}, false).movies, 0u);
    // The player at 0x100 names the texture's address in its low 28 bits.
    std::vector<std::uint8_t> memory(0x00755F28, 0);
    // Little-endian, so 1 in the second byte makes the pointer 0x00000100. The file is just long
    // enough to hold these four bytes.
    memory[0x00755F24 + 1] = 0x01;
    // The bytes 40 23 01 00 at offset 4 of the player read as 0x00012340, which is what remains of
    // the texture's 0x80012340 without its top four bits.
    memory[0x104 + 1] = 0x23;
    memory[0x104 + 0] = 0x40;
    memory[0x104 + 2] = 0x01;
    memory[0x104 + 3] = 0x00;
    write_file(directory / "guest-memory.bin", memory);
    EXPECT_EQ(run_records({texture}, false).movies, 1u);
    // The file now ends before the pointer. That has to mean no movie, not an error.
    memory.resize(0x00755F23);
    write_file(directory / "guest-memory.bin", memory);
    EXPECT_EQ(run_records({texture}, false).movies, 0u);
    Json named = texture;
    // The memory file is still too short here, so the record's own flag is what makes this a
    // movie.
    named["movie"] = true;
    EXPECT_EQ(run_records({named}, false).movies, 1u);
}

// Records other than draws replayed on two 4 x 4 surfaces of their own: resource 3 with
// A8R8G8B8 colour and 24-bit depth with stencil, resource 4 with 16-bit depth.
class TraceRecordTest : public FrameReplayTest {
protected:
    // Builds its records by hand and needs no captured frame. The scan creates the two surfaces on
    // the renderer, and the context then refers to both, so they are made in this order.
    void SetUp() override
    {
        FrameReplayTest::SetUp();
        directory = folder / "records";
        std::filesystem::create_directories(directory);
        write_trace(directory,
                    {R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":"ABC"})",
                     R"({"type":"surface","resource":3,"color":"0x1000","depth":"0x8000","format":"0x28","pitch":"0x10","width":4,"height":4})",
                     R"({"type":"surface","resource":4,"color":"0x2000","depth":"0x9000","format":"0x18","pitch":"0x10","width":4,"height":4})"});
        replayer = create_renderer(4, 4, false, true, 1);
        scan = std::make_unique<graphics_checks::CaptureScan>(
            graphics_checks::scan_frame_trace(directory, "ABC", *replayer, {}));
        context = std::make_unique<graphics_checks::TraceReplayContext>(
            graphics_checks::TraceReplayContext{*replayer, *scan, {directory}});
    }

    // Hides the base fixture's replay(), so in these tests the name takes one trace record.
    // Joining is left at its default and the effects are checked right after each call.
    void replay(const std::string& record) { EXPECT_TRUE(graphics_checks::replay_trace_record(*context, record)); }

    // Turns the trace's resource number into the renderer's own target number; a surface that was
    // not scanned throws.
    std::uint32_t target_of(std::uint32_t surface) const { return scan->surfaces.at(surface).target; }

    // Leaves this surface selected on the renderer, so tests read the replay's own choice from
    // last_target instead.
    std::vector<std::uint32_t> image_of(std::uint32_t surface)
    {
        select_render_target(*replayer, target_of(surface));
        copy_auxiliary_to_main(*replayer);
        RgbaImage image;
        return words_of(read_back_frame(*replayer, image));
    }

    // The surface's depth texels, 4 or 2 bytes each.
    std::vector<std::uint32_t> depth_of(std::uint32_t surface, std::uint32_t texel_bytes)
    {
        std::vector<std::uint8_t> bytes;
        capture_depth(*replayer, bytes, target_of(surface));
        // Zeroed first because 2-byte texels fill only the low half of each word: on a
        // little-endian host 0xFFFF reads back as 0x0000FFFF. A 4 x 4 surface gives 32 bytes and
        // so 16 texels.
        std::vector<std::uint32_t> texels(bytes.size() / texel_bytes, 0);
        for (std::size_t i = 0; i < texels.size(); ++i)
            std::memcpy(&texels[i], &bytes[i * texel_bytes], texel_bytes);
        return texels;
    }

    // Flags 243 is 0xF3, the value frame() uses for its full clear, and the rectangle covers the
    // whole 4 x 4 surface. Depth and format are passed as text because the tests vary how the same
    // word is read.
    std::string clear(std::uint32_t surface, std::uint32_t colour, const char* depth_stencil, const char* format)
    {
        return "{\"type\":\"clear\",\"target\":" + std::to_string(surface) + ",\"flags\":243,\"color\":\"" +
               fmt_word(colour) + "\",\"depth_stencil\":\"" + depth_stencil + "\",\"format\":\"" + format +
               "\",\"rectangle\":[0,0,4,4]}";
    }

    // A 2 x 2 texture of the resource number from texels.bin.
    std::string texture(std::uint32_t resource, bool interface = false)
    {
        write_file(directory / "texels.bin", std::vector<std::uint8_t>(16, 0x80));
        return "{\"type\":\"texture\",\"resource\":" + std::to_string(resource) +
               ",\"address\":\"0x00002000\",\"width\":2,\"height\":2,\"depth\":1,\"format\":6,\"mips\":1,\"pitch\":0,"
               "\"cubemap\":false,\"size\":16," + (interface ? "\"interface\":true," : "") + "\"guest_data\":\"texels.bin\"}";
    }

    // The renderer's own total, used to see from outside whether an upload or a release really
    // took place.
    std::uint64_t texture_bytes()
    {
        RendererStatus status;
        return renderer_info(*replayer, status).texture_bytes;
    }

    static std::string fmt_word(std::uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", value);
        return text;
    }

    std::filesystem::path directory;
    // Declared ahead of the scan and the context so that it is destroyed after them; the context
    // refers to both.
    RendererHandle replayer;
    std::unique_ptr<graphics_checks::CaptureScan> scan;
    std::unique_ptr<graphics_checks::TraceReplayContext> context;
};

TEST_F(TraceRecordTest, AClearConvertsTheCapturedDepthByTheDepthFormat)
{
    // Depth 0 and stencil 0xFF first, so that only the converted values can make the far plane.
    replay(clear(3, 0xFF000000, "0x000000FF", "0x00000028"));
    // The captured word keeps depth in its upper 24 bits and stencil in the low 8; the renderer's
    // texel has stencil on top. So 0x000000FF becomes 0xFF000000, and 0xFFFFFF00 below becomes
    // 0x00FFFFFF.
    ASSERT_TRUE(all(depth_of(3, 4), 0xFF000000));
    replay(clear(3, 0xFF102030, "0xFFFFFF00", "0x00000028"));
    EXPECT_TRUE(all(depth_of(3, 4), 0x00FFFFFF));
    EXPECT_TRUE(all(image_of(3), rgba(0x10, 0x20, 0x30, 0xFF)));

    replay(clear(4, 0xFF000000, "0x00000000", "0x00000018"));
    ASSERT_TRUE(all(depth_of(4, 2), 0));
    // With 16-bit depth the low half of the word is the depth. Read by the 24-bit rule, 0x0000FFFF
    // would give a depth of only 0x0000FF, close to the near plane.
    replay(clear(4, 0xFF000000, "0x0000FFFF", "0x00000018"));
    EXPECT_TRUE(all(depth_of(4, 2), 0xFFFF));
    EXPECT_EQ(context->last_target, target_of(4));
}

TEST_F(TraceRecordTest, SurfaceWritesAndBlitsPutTheirPixelsWhereTheRecordSays)
{
    // Black and blue backgrounds, so a pixel that the blit takes from the wrong place or surface
    // stands out.
    replay(clear(3, 0xFF000000, "0xFFFFFF00", "0x00000028"));
    replay(clear(4, 0xFF0000FF, "0xFFFFFF00", "0x00000018"));
    // Two rows of two guest pixels (0xAARRGGBB) written at (1, 2) of surface 3.
    const std::uint32_t guest[4] = {0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFFFF0000};
    std::vector<std::uint8_t> bytes(16);
    std::memcpy(bytes.data(), guest, 16);
    write_file(directory / "pixels.bin", bytes);
    replay(R"({"type":"surface_write","resource":3,"x":1,"y":2,"width":2,"height":2,"pitch":8,"size":16,"guest_data":"pixels.bin"})");
    EXPECT_EQ(context->last_target, target_of(3));
    std::vector<std::uint32_t> expected(16, rgba(0, 0, 0, 0xFF));
    // Pixel (x, y) is at y * 4 + x: red lands at 9 and 14, green at 10 and 13.
    expected[2 * 4 + 1] = expected[3 * 4 + 2] = rgba(0xFF, 0, 0, 0xFF);
    expected[2 * 4 + 2] = expected[3 * 4 + 1] = rgba(0, 0xFF, 0, 0xFF);
    EXPECT_EQ(image_of(3), expected);

    // Surface 3's 2 x 1 pixels at (1, 2) copied to (0, 0) of surface 4.
    replay(R"({"type":"blit","source":3,"destination":4,"source_xy":[1,2],"destination_xy":[0,0],"size":[2,1]})");
    EXPECT_EQ(context->last_target, target_of(4));
    std::vector<std::uint32_t> blitted(16, rgba(0, 0, 0xFF, 0xFF));
    blitted[0] = rgba(0xFF, 0, 0, 0xFF);
    blitted[1] = rgba(0, 0xFF, 0, 0xFF);
    EXPECT_EQ(image_of(4), blitted);
    // The blit must leave its source as it was.
    EXPECT_EQ(image_of(3), expected);
}

TEST_F(TraceRecordTest, ReleasesAndInterfaceMarksActOnlyOnHeldResources)
{
    replay(texture(8));
    const std::uint64_t held = texture_bytes();
    ASSERT_GT(held, 0u);
    // Resource 7 was never created; releasing it is ignored and the total stays the same.
    replay(R"({"type":"release","resource":7})");
    EXPECT_EQ(texture_bytes(), held);
    replay(R"({"type":"release","resource":8})");
    EXPECT_FALSE(scan->resource_targets.contains(8));
    EXPECT_EQ(texture_bytes(), 0u);
    // The resource number is free again, and only once.
    replay(texture(8));
    // The first upload after the release succeeds, which shows the number was freed; a second one
    // while it is held is refused.
    EXPECT_EQ(error_of([&] { graphics_checks::replay_trace_record(*context, texture(8)); }), "Duplicate captured resource");

    // A mark on a resource that is not held counts nothing. The count rises for held texture 8 and
    // again for texture 9, which carries the mark in its own record.
    replay(R"({"type":"interface","resource":7})");
    EXPECT_EQ(context->hud_textures, 0u);
    replay(R"({"type":"interface","resource":8})");
    EXPECT_EQ(context->hud_textures, 1u);
    replay(texture(9, true));
    EXPECT_EQ(context->hud_textures, 2u);

    // A released surface leaves the resources, keeps its place among the surfaces and leaves
    // the textures alone.
    const std::uint64_t textures = texture_bytes();
    // Surface 4's colour address, 0x2000, is also the address of textures 8 and 9, so the release
    // has to go by resource number and not by address.
    replay(R"({"type":"release","resource":4})");
    EXPECT_FALSE(scan->resource_targets.contains(4));
    EXPECT_TRUE(scan->surfaces.contains(4));
    EXPECT_TRUE(scan->resource_targets.contains(8));
    EXPECT_EQ(texture_bytes(), textures);
    // The surface is still listed in surfaces, but the blit looks its source up among the
    // resources, where it is gone, so the lookup throws.
    EXPECT_EQ(error_of([&] {
                  graphics_checks::replay_trace_record(
                      *context,
                      R"({"type":"blit","source":4,"destination":3,"source_xy":[0,0],"destination_xy":[0,0],"size":[1,1]})");
              }),
              "invalid map<K, T> key");
}

TEST(BoundedSampleFlags, StagesCountOnlyWithTheirExactConstants)
{
    // 192 constants of four floats; constant n starts at float n * 4.
    std::vector<float> constants(768, 0);
    auto set = [&](std::size_t index, std::array<float, 4> value) {
        std::copy(value.begin(), value.end(), constants.begin() + index * 4);
    };
    EXPECT_EQ(graphics_checks::bounded_sample_flags(3, constants), 0u);
    set(127, {1, 0, 0, 0});
    set(128, {0, 1, 0, 0});
    // Constants 127 and 128 serve the first stage. Bit 0 is returned only if the mask has it too,
    // so mask 2 below gives 0.
    EXPECT_EQ(graphics_checks::bounded_sample_flags(3, constants), 1u);
    EXPECT_EQ(graphics_checks::bounded_sample_flags(2, constants), 0u);
    set(130, {1, 0, 0, 0});
    set(131, {0, 1, -0.0f, 0});
    // Constants 130 and 131 serve the second stage. Negative zero still matches, so the comparison
    // is by value and not by bits, and the further mask bits add nothing.
    EXPECT_EQ(graphics_checks::bounded_sample_flags(0xFF, constants), 3u);
    set(131, {0, 1, 0.5f, 0});
    // One wrong component drops the second stage and leaves the first counted.
    EXPECT_EQ(graphics_checks::bounded_sample_flags(3, constants), 1u);
}

} // namespace
} // namespace qorn::test
