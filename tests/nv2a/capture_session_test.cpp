// The frame capture session over the interpreter: requests and their refusals, one captured
// frame between two flips with the directory's files as the frame replay reads them back,
// the budgets at their edges, and the failures that end a capture but never the game.
#include "nv2a_fixture.h"

#include "diagnostics/frame_capture.h"
#include "diagnostics/frame_capture_files.h"
#include "nv2a/capture.h"
#include "support/temp_directory.h"

#include <nlohmann/json.hpp>

namespace qorn::test {
namespace {

// Fixture for whole captures driven by flips. The surface and vertex layout are set once in SetUp,
// before any request, so a captured frame holds just the commands that frame() sends. The tests
// arm a capture with request_frame_capture, call frame() to cross flip boundaries, then read the
// directory back.
class CaptureSessionTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        PushBuffer buffer = commands();
        buffer.plain_state(8, 8, colour_area, depth_area);
        buffer.position_and_colour();
        run(buffer);
    }
    // One frame with a quad, ended by a flip.
    void frame()
    {
        PushBuffer buffer = commands();
        buffer.inline_quads({{1, 1, 5, 5, 0xFF00FF00}});
        // The write to 0x12C is the flip, which is the boundary where a capture starts or
        // finishes. It comes last so that the quad belongs to the frame being ended.
        buffer.set(0x12C, 0);
        run(buffer);
    }
    // Parses the capture.json on disk, not the state in memory. The ordered JSON type keeps the
    // keys in file order, which the key comparison below relies on.
    nlohmann::ordered_json status(const std::filesystem::path& directory)
    {
        const std::vector<std::uint8_t> bytes = read_file(directory / "capture.json");
        return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    }

    TempDirectory folder;
};

TEST_F(CaptureSessionTest, RequestsAreRefusedWithoutTouchingTheSession)
{
    EXPECT_EQ(error_of([&] { request_frame_capture(*gpu, {}, "ABC"); }),
              "A frame capture is already pending or its directory is empty");
    std::filesystem::create_directory(folder / "taken");
    EXPECT_EQ(error_of([&] { request_frame_capture(*gpu, folder / "taken", "ABC"); }),
              "Frame capture directory already exists");
    // A refused request writes nothing into the existing directory and leaves no pending state, so
    // the next request can still be accepted.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "taken"));
    EXPECT_FALSE(gpu->capture.pending);

    const auto directory = folder / "a" / "b" / "frame-1";
    // Neither parent folder exists yet, so the request has to create the whole path. It also
    // writes capture.json straight away, before any frame is recorded.
    request_frame_capture(*gpu, directory, "ABC");
    const auto armed = status(directory);
    EXPECT_EQ(armed["pending"], true);
    EXPECT_EQ(armed["complete"], false);
    // The pending check comes before any directory is made, so the refused path must not appear on
    // disk.
    EXPECT_EQ(error_of([&] { request_frame_capture(*gpu, folder / "other", "ABC"); }),
              "A frame capture is already pending or its directory is empty");
    EXPECT_FALSE(std::filesystem::exists(folder / "other"));
}

TEST_F(CaptureSessionTest, OneFrameBetweenTwoFlipsIsSavedWhole)
{
    const auto directory = folder / "frame-1";
    request_frame_capture(*gpu, directory, "ABC");
    frame(); // starts the recording
    // Read after the first flip, because that flip ends the frame that was under way when the
    // request came. If 5 frames have been presented by now, the captured one is number 6.
    const std::uint64_t captured = gpu->statistics.presented_frames + 1;
    frame(); // the captured frame
    EXPECT_FALSE(gpu->capture.pending);
    EXPECT_TRUE(gpu->capture.complete);

    const nlohmann::ordered_json saved = status(directory);
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items())
        keys.push_back(key);
    // The whole key list is compared in order, so adding, dropping or moving a status field fails
    // here.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "source_sha256", "pending", "complete", "truncated", "error",
                                              "first_frame", "last_frame", "draws", "binary_bytes", "trace_bytes",
                                              "image_rgba_bytes", "texture_uploads_total", "texture_evictions_total",
                                              "target_evictions_total", "texture_cache_entries"}));
    EXPECT_EQ(saved["first_frame"], captured);
    EXPECT_EQ(saved["last_frame"], captured);
    EXPECT_EQ(saved["draws"], 1);
    // The trace size in the status has to match the closed file exactly, so every line end counts
    // and nothing may be written to the trace after the status is saved.
    EXPECT_EQ(saved["trace_bytes"], std::filesystem::file_size(directory / "draws.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(directory / "frame.png"));

    const FrameCaptureFiles files = read_frame_capture(directory);
    EXPECT_TRUE(files.status.complete);
    EXPECT_EQ(files.status.source_sha256, "ABC");
    // An ASSERT, because the checks below index the first records and would read past the end of a
    // shorter list.
    ASSERT_GE(files.records.size(), 4u);
    EXPECT_EQ(files.records[0]["type"], "header");
    EXPECT_EQ(files.records[0]["frame"], captured);
    // The header states the blob budget of 128 MiB, which is 128 * 1024 * 1024 = 134217728 bytes.
    EXPECT_EQ(files.records[0]["binary_limit"], 134217728);
    EXPECT_EQ(files.records[1]["type"], "initial_registers");
    EXPECT_EQ(files.records[1]["data"].get<std::string>().size(), 131072u);
    std::size_t shaders = 0, draws = 0, surfaces = 0;
    for (const nlohmann::json& record : files.records) {
        shaders += record["type"] == "native_shader";
        draws += record["type"] == "draw";
        if (record["type"] == "surface") {
            ++surfaces;
            // capture_file_path gives no value when the record holds null, so the reference is
            // checked before it is dereferenced.
            const auto image = capture_file_path(directory, record["image"]);
            ASSERT_TRUE(image.has_value());
            EXPECT_TRUE(std::filesystem::exists(*image)) << *image;
            // A 24-bit depth surface keeps its depth readback, 4 bytes a pixel.
            const auto depth = capture_file_path(directory, record["depth_data"]);
            ASSERT_TRUE(depth.has_value());
            EXPECT_EQ(std::filesystem::file_size(*depth), 4u * record["width"].get<std::uint64_t>()
                                                              * record["height"].get<std::uint64_t>());
        }
        // A native shader may be recorded with null data, and then there is no file whose size
        // could be compared.
        if (record["type"] == "native_shader" && !record["data"].is_null()) {
            EXPECT_EQ(std::filesystem::file_size(*capture_file_path(directory, record["data"])), record["bytes"]);
        }
    }
    EXPECT_GT(shaders, 0u);
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(surfaces, 1u);
    const nlohmann::json& end = files.records.back();
    EXPECT_EQ(end["type"], "end");
    EXPECT_EQ(end["frame"], captured);
    EXPECT_EQ(end["truncated"], false);

    // A new request starts from zeroed counters.
    request_frame_capture(*gpu, folder / "frame-2", "ABC");
    EXPECT_EQ(gpu->capture.draws, 0u);
    EXPECT_EQ(gpu->capture.binary_bytes, 0u);
    // The first frame number stays 0 until a flip starts the recording, although frame-1 was
    // captured just before.
    EXPECT_EQ(status(folder / "frame-2")["first_frame"], 0);
}

TEST_F(CaptureSessionTest, BlobsFitTheBudgetToTheByteAndTheEndTakesTheLastLines)
{
    // The request creates the directory and resets the counters. The lines below then open the
    // trace and set current_frame by hand, so the budget counters can be placed right at their
    // limits without drawing anything.
    request_frame_capture(*gpu, folder / "frame", "ABC");
    FrameCapture& capture = gpu->capture;
    capture.lines.open(folder / "frame" / "draws.jsonl", std::ios::binary | std::ios::trunc);
    capture.current_frame = true;
    const std::vector<std::uint8_t> bytes(16, 7);
    // With 16 bytes left, the 16-byte blob lands exactly on the limit and is kept. With 15 left it
    // would end one byte beyond, so it is dropped.
    capture.binary_bytes = capture_binary_limit - 16;
    // The return value is a piece of JSON to paste into a record: the quoted file name when the
    // blob was stored, or the word null when it was not.
    EXPECT_EQ(capture_store_blob(*gpu, "exact.bin", bytes), "\"exact.bin\"");
    EXPECT_FALSE(capture.over_budget);
    capture.binary_bytes = capture_binary_limit - 15;
    EXPECT_EQ(capture_store_blob(*gpu, "over.bin", bytes), "null");
    EXPECT_TRUE(capture.over_budget);
    EXPECT_FALSE(std::filesystem::exists(folder / "frame" / "over.bin"));

    capture.line_bytes = capture_line_limit - 100;
    // The line costs 201 bytes with its newline, but only 100 are left below the line limit, so it
    // is dropped and the count stays as it was.
    capture_write_line(*gpu, std::string(200, 'x'));
    EXPECT_EQ(capture.line_bytes, capture_line_limit - 100);
    // Passing the larger trace limit lets the same line through, which leaves room for closing
    // records after ordinary lines have run out. The count becomes the line limit - 100 + 201, or
    // 101 beyond it.
    capture_write_line(*gpu, std::string(200, 'x'), capture_trace_limit);
    EXPECT_EQ(capture.line_bytes, capture_line_limit + 101);
}

TEST_F(CaptureSessionTest, TheGameEndingBeforeTheFrameFailsTheCapture)
{
    const auto directory = folder / "frame";
    request_frame_capture(*gpu, directory, "ABC");
    // One flip starts the recording but does not finish it, so the interpreter is destroyed in the
    // middle of the captured frame.
    frame();
    gpu.reset();
    // The final status has to be written during destruction, since nothing else runs between the
    // reset and this read.
    const nlohmann::ordered_json saved = status(directory);
    EXPECT_EQ(saved["pending"], false);
    EXPECT_EQ(saved["complete"], false);
    EXPECT_EQ(saved["error"], "Game ended before the captured frame completed");
    // The trace ends without its "end" record and still reads.
    const FrameCaptureFiles files = read_frame_capture(directory);
    EXPECT_NE(files.records.back()["type"], "end");
}

TEST_F(CaptureSessionTest, AFailedWriteAtTheBoundaryEndsTheCaptureNotTheFrame)
{
    const auto directory = folder / "frame";
    request_frame_capture(*gpu, directory, "ABC");
    // The trace cannot be created where a folder stands.
    std::filesystem::create_directory(directory / "draws.jsonl");
    // The flip tries to open the trace and fails. The capture ends with an error, while the frame
    // itself is still presented.
    frame();
    EXPECT_FALSE(gpu->capture.pending);
    EXPECT_FALSE(gpu->capture.error.empty());
    const std::uint64_t frames = gpu->statistics.presented_frames;
    frame();
    // The next frame is counted as usual, so the failed capture no longer affects presentation.
    EXPECT_EQ(gpu->statistics.presented_frames, frames + 1);
    EXPECT_EQ(status(directory)["error"], gpu->capture.error);
}

TEST(FrameCaptureFiles, ReferencesStayInsideTheDirectory)
{
    // Both kinds of slash are refused, whatever the host's own separator is, as is a name that is
    // only dots. A capture can therefore refer only to plain names directly in its directory.
    for (const char* name : {"../x.bin", "a/b.bin", "a\\b.bin", "..", ""})
        EXPECT_EQ(error_of([&] { capture_file_path("/d", nlohmann::json(name)); }),
                  "Frame capture names a file outside its directory")
            << name;
    // JSON null means the blob was not stored. That is a valid reference without a file, not an
    // error.
    EXPECT_FALSE(capture_file_path("/d", nullptr).has_value());
    EXPECT_EQ(*capture_file_path("/d", "texture-1.bin"), std::filesystem::path("/d/texture-1.bin"));
    const std::string status =
        R"({"format":"qorn-frame-capture-v1","source_sha256":"","pending":false,"complete":true,"truncated":false,)"
        R"("error":"","first_frame":1,"last_frame":1,"draws":0,"binary_bytes":0,"trace_bytes":0,"image_rgba_bytes":0,)"
        R"("texture_uploads_total":0,"texture_evictions_total":0,"target_evictions_total":0,"texture_cache_entries":0})";
    const std::string header = R"({"type":"header","format":"qorn-gpu-frame-v1"})";
    // A header alone is enough for the reader. No end record is required, so a capture cut short
    // can still be opened.
    EXPECT_EQ(parse_frame_capture(status, header + "\n").records.size(), 1u);
    struct Case {
        std::string status, trace, message;
    };
    // The status is checked before the trace, so the first two cases fail with an empty trace.
    // Each later case breaks one rule and keeps the earlier ones intact, so its message can come
    // from that rule alone.
    for (const Case& c : {
             Case{"{}", "", "Not a frame capture status"},
             Case{R"({"format":"qorn-frame-capture-v1"})", "", "Frame capture status has no source_sha256 of its type"},
             Case{status, header, "Frame capture trace line 1 is not a record"},
             Case{status, R"({"type":"draw"})" "\n", "Frame capture trace does not start with its header"},
             Case{status, header + "\n[1]\n", "Frame capture trace line 2 is not a record"},
             Case{status, header + "\n" + R"({"type":"texture","guest_data":"../../etc/passwd"})" "\n",
                  "Frame capture names a file outside its directory"},
             Case{status, header + "\n" + R"({"type":"draw","streams":[{"data":"/abs"}]})" "\n",
                  "Frame capture names a file outside its directory"},
         })
        EXPECT_EQ(error_of([&] { parse_frame_capture(c.status, c.trace); }), c.message) << c.trace;
}

} // namespace
} // namespace qorn::test
