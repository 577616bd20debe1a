// What the frame replay reads of a capture before replaying it: the manifest judged against
// the verified executable, the header's resolution scale, and the scan that checks the
// trace's framing, applies its settings and makes its surfaces render targets.
#include "graphics_checks/capture_scan.h"

#include "renderer_fixture.h"
#include "support/tool_inputs.h"
#include "support/temp_directory.h"


namespace qorn::test {
namespace {

using namespace graphics_checks;

// header() and the manifests below repeat this text in their literals; a change here has to be
// made there too. The refused ones use 5EEE, which differs in the last digit.
constexpr std::string_view digest = "5EED";

// Extra members are placed straight before the closing brace, so the text passed in must begin
// with a comma.
std::string header(std::string_view extra = "")
{
    return std::string(R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":"5EED")") +
           std::string(extra) + "}";
}

// Address, format and width can be varied, as these decide whether two surfaces share an image;
// depth address, pitch and height are fixed. Addresses, format and pitch are quoted hexadecimal,
// while the resource and the sizes are plain numbers.
std::string surface(std::uint32_t resource, std::string_view colour = "0x1000", std::string_view format = "0x21",
                    std::uint32_t width = 4)
{
    return R"({"type":"surface","resource":)" + std::to_string(resource) + R"(,"color":")" + std::string(colour) +
           R"(","depth":"0x8000","format":")" + std::string(format) + R"(","pitch":"0x10","width":)" +
           std::to_string(width) + R"(,"height":4})";
}

// A record of a type the scan passes over, `size` bytes long.
std::string padded_note(std::size_t size)
{
    // The text around the padding is 24 characters long, so the size must be at least 24; a
    // smaller one would wrap around in the unsigned subtraction.
    return R"({"type":"note","pad":")" + std::string(size - 24, 'x') + R"("})";
}

// Joins the renderer fixture with a temporary capture folder. Tests write the trace first and scan
// it afterwards; the scan changes the renderer, so its settings and targets can be checked next to
// the returned result.
class CaptureScanTest : public RendererTest {
protected:
    void write_trace(const std::vector<std::string>& lines)
    {
        std::string text;
        // Every line gets its line feed, the last one included. An empty string in the list
        // becomes a blank line.
        for (const std::string& line : lines)
            text += line + "\n";
        // Copied by iterators and not as a C string, so a zero byte inside a line reaches the
        // file.
        write_file(folder / "draws.jsonl", std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    CaptureScan scan(const cli::ReplayOptions& options = {})
    {
        // Default options leave the captured settings as they are.
        return scan_frame_trace(folder.path(), digest, *renderer, options);
    }

    TempDirectory folder;
};

TEST_F(CaptureScanTest, TheManifestIsJudgedKeyByKeyUntilTheFirstThatFails)
{
    EXPECT_FALSE(read_capture_manifest(folder.path(), digest).present);
    // A folder without a manifest counts as complete; callers tell the two apart by the present
    // flag.
    EXPECT_TRUE(read_capture_manifest(folder.path(), digest).complete);
    // The third manifest has no truncated or error member and is still not an error: the check
    // stops at pending. The fourth has "true" as a string, which is not a set flag. The draw count
    // is read even when the capture is incomplete, and an absent one stays distinct from 0.
    const struct {
        std::string text;
        bool complete;
        std::optional<std::uint32_t> draws;
    } cases[] = {
        {R"({"source_sha256":"5EED","complete":true,"pending":false,"truncated":false,"error":"","draws":7})", true, 7},
        {R"({"source_sha256":"5EED","complete":true,"pending":false,"truncated":false,"error":"lost"})", false, {}},
        {R"({"source_sha256":"5EED","complete":true,"pending":true})", false, {}},
        {R"({"source_sha256":"5EED","complete":"true","draws":0})", false, 0},
    };
    for (const auto& c : cases) {
        write_file(folder / "capture.json", std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
        const CaptureManifest manifest = read_capture_manifest(folder.path(), digest);
        EXPECT_TRUE(manifest.present);
        EXPECT_EQ(manifest.complete, c.complete) << c.text;
        EXPECT_EQ(manifest.draws, c.draws) << c.text;
    }
    // A null error is reached only because the keys before it pass. The invalid draw count is
    // refused although the manifest is already incomplete. 16400 spaces alone exceed the 16384
    // bytes of 16 KiB.
    const struct {
        std::string text, message;
    } refused[] = {
        {R"({"source_sha256":"5EEE","complete":true})", "Capture manifest belongs to another executable"},
        {R"({"source_sha256":"5EED","complete":true,"pending":false,"truncated":false,"error":null})",
         "Expected a plain capture string"},
        {R"({"source_sha256":"5EED","complete":false,"draws":-1})", "Invalid capture number"},
        {R"({"complete":true})", "Missing capture field: source_sha256"},
        {R"({"source_sha256":"5EED",)" + std::string(16400, ' ') + "}", "Frame manifest exceeds 16 KiB"},
    };
    for (const auto& c : refused) {
        write_file(folder / "capture.json", std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
        EXPECT_EQ(error_of([&] { read_capture_manifest(folder.path(), digest); }), c.message) << c.text;
    }
}

TEST_F(CaptureScanTest, TheScaleComesFromAHeaderOnTheFirstRecordOnly)
{
    // No trace has been written yet. Only a part of the message is searched for, as the rest comes
    // from the file system library and the path.
    EXPECT_NE(error_of([&] { read_resolution_scale(folder.path()); }).find("file_size"), std::string::npos);
    // Blank lines are passed over, so the header on the second line still counts as the first
    // record. When a draw comes first, neither its own scale nor that of the header behind it is
    // used, and the result is the default of 1.
    const struct {
        std::vector<std::string> lines;
        std::uint32_t scale;
    } cases[] = {
        {{"", header(R"(,"resolution_scale":3)")}, 3},
        {{header()}, 1},
        {{R"({"type":"draw","resolution_scale":2})", header(R"(,"resolution_scale":3)")}, 1},
        {{}, 1},
    };
    for (const auto& c : cases) {
        write_trace(c.lines);
        EXPECT_EQ(read_resolution_scale(folder.path()), c.scale) << ::testing::PrintToString(c.lines);
    }
    // The member exists only inside a nested object. The lookup at the top level does not find it,
    // and the result is an error and not the default.
    write_trace({header(R"(,"settings":{"resolution_scale":2})")});
    EXPECT_EQ(error_of([&] { read_resolution_scale(folder.path()); }), "Missing capture field: resolution_scale");
}

TEST_F(CaptureScanTest, AWholeTraceGivesItsSurfacesDrawsReleasesAndFooter)
{
    // The second record after the header has a zero byte and more text behind its object; it must
    // count as an ordinary draw, with the rest of the line passed over. The zero byte is added as
    // a separate string, because a literal would end at it.
    write_trace({header(R"(,"antialiasing":0,"anisotropy":4,"unlimited_render_distance":true)"), surface(5),
                 std::string(R"({"type":"draw","draw":0})") + std::string(1, '\0') + "ignored", surface(9),
                 R"({"type":"texture","resource":1})", R"({"type":"release","resource":9})", surface(12),
                 surface(13, "0x2000", "0x03"), R"({"type":"draw","draw":1})",
                 R"({"type":"end","truncated":false,"draws":2,"presented_target":5})", ""});
    const CaptureScan result = scan();
    EXPECT_TRUE(result.header_seen);
    EXPECT_TRUE(result.footer_seen);
    EXPECT_TRUE(result.footer_ok);
    EXPECT_TRUE(result.settings_match);
    EXPECT_EQ(result.presented_target, 5u);
    EXPECT_EQ(result.draw_count, 2u);
    EXPECT_EQ(result.released, (std::set<std::uint32_t>{9}));
    // 5, 9, 12 and 13: a release is recorded in its own set and does not remove the surface.
    ASSERT_EQ(result.surfaces.size(), 4u);
    EXPECT_EQ(renderer->anisotropy, 4u);
    EXPECT_TRUE(renderer->unlimited_render_distance);
    // Follows a resource to its target and from there to the colour image. Surfaces can have
    // different targets and still the same image, so the images are compared.
    auto colour_of = [&](std::uint32_t resource) { return renderer->targets.at(result.resource_targets.at(resource)).colour; };
    // 9 shares 5's image; 12 comes after 9 was released, so it shares 5's through 5 alone.
    EXPECT_EQ(colour_of(9), colour_of(5));
    EXPECT_EQ(colour_of(12), colour_of(5));
    // Another colour address means another image.
    EXPECT_NE(colour_of(13), colour_of(5));
    const TargetRecord& sixteen_bit = renderer->targets.at(result.surfaces.at(13).target);
    // The captured format is split into the renderer's own two numbers: 0x03 gives colour 1 and
    // depth 2, while the 0x21 of surface 5 gives depth 0.
    EXPECT_EQ(sixteen_bit.colour_format, 1u);
    EXPECT_EQ(sixteen_bit.depth_format, 2u);
    EXPECT_EQ(renderer->targets.at(result.surfaces.at(5).target).depth_format, 0u);
    // The surface entry keeps the format as captured, beside the converted numbers in the target.
    EXPECT_EQ(result.surfaces.at(5).format, 0x21u);
    EXPECT_EQ(result.surfaces.at(5).width, 4u);
}

TEST_F(CaptureScanTest, AReleasedSurfaceSharesItsImageWithNoLaterSurface)
{
    // Surface 2 has the same address, format and width as surface 1, so only the release in
    // between can keep them apart.
    write_trace({header(), surface(1), R"({"type":"release","resource":1})", surface(2), surface(3, "0x1000", "0x11"),
                 surface(4, "0x1000", "0x21", 5), R"({"type":"end","truncated":true})"});
    const CaptureScan result = scan();
    // The footer has neither a draw count nor a presented target. Being marked truncated, it is
    // reported as not ok, and the scan does not throw.
    EXPECT_FALSE(result.footer_ok);
    auto colour_of = [&](std::uint32_t resource) { return renderer->targets.at(result.resource_targets.at(resource)).colour; };
    EXPECT_NE(colour_of(2), colour_of(1));
    // Formats that differ in the depth bits alone share; another width does not.
    EXPECT_EQ(colour_of(3), colour_of(2));
    // Surface 4 matches surface 2 in address and format and differs only in its width of 5.
    EXPECT_NE(colour_of(4), colour_of(2));
    EXPECT_EQ(renderer->targets.at(result.surfaces.at(3).target).depth_format, 1u);
}

TEST_F(CaptureScanTest, OptionsOverCapturedSettingsAreUsedAndMarkTheSettingsChanged)
{
    write_trace({header(R"(,"anisotropy":4,"upscaled_movies":true)"), surface(1)});
    cli::ReplayOptions same;
    same.anisotropy = 4;
    // The option is a number while the capture holds true; 1 and true have to be treated as the
    // same setting.
    same.upscaled_movies = 1;
    // Naming an option is not a change in itself; only a value that differs from the captured one
    // clears the flag.
    EXPECT_TRUE(scan(same).settings_match);
    cli::ReplayOptions other;
    other.anisotropy = 8;
    const CaptureScan changed = scan(other);
    EXPECT_FALSE(changed.settings_match);
    // The option wins over the 4 in the capture.
    EXPECT_EQ(renderer->anisotropy, 8u);
    // The trace has no end record. The scan accepts that and only reports it, so a caller that
    // needs a whole capture has to check this flag.
    EXPECT_FALSE(changed.footer_seen);
}

TEST_F(CaptureScanTest, BrokenFramingIsRefusedWithItsCause)
{
    std::vector<std::string> many_draws{header(), surface(1)};
    // Numbers 0 to 2048 without a gap, so the numbering itself is in order and only the count can
    // cause the refusal. It shares its message with a wrong number.
    for (std::uint32_t i = 0; i < 2049; ++i)
        many_draws.push_back(R"({"type":"draw","draw":)" + std::to_string(i) + "}");
    std::vector<std::string> many_surfaces{header()};
    // Each surface has its own number and width, so neither the duplicate check nor a shared image
    // can hide that there are 65. Widths start at 1 to avoid an empty surface.
    for (std::uint32_t i = 0; i < 65; ++i)
        many_surfaces.push_back(surface(i, "0x1000", "0x21", 1 + i));
    // Each trace has one defect in otherwise valid records. A second header fails with the message
    // of a foreign one, and an empty trace with the message of one that has a header but no
    // surface.
    const struct {
        std::vector<std::string> lines;
        std::string message;
    } cases[] = {
        {{R"({"type":"draw","draw":0})", header()}, "Frame trace must start with its header"},
        {{header(), header()}, "Frame capture does not match the verified executable"},
        {{R"({"type":"header","format":"qorn-gpu-frame-v2","source_sha256":"5EED"})"},
         "Frame capture does not match the verified executable"},
        {{R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":"5EEE"})"},
         "Frame capture does not match the verified executable"},
        {{R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":null})"}, "Expected a plain capture string"},
        {{header(), surface(1), R"({"type":"end","truncated":false,"draws":0})", R"({"type":"note"})"},
         "Frame trace contains records after its footer"},
        {{header(), surface(1), R"({"type":"draw","draw":1})"},
         "Captured draws must be numbered consecutively starting at zero"},
        {many_draws, "Captured draws must be numbered consecutively starting at zero"},
        {many_surfaces, "Capture exceeds the surface bound"},
        {{header(), surface(1), surface(1, "0x2000")}, "Duplicate captured surface"},
        {{header()}, "Frame capture has no verified header or surfaces"},
        {{}, "Frame capture has no verified header or surfaces"},
        {{header(), R"({"type":"surface","color":"0x1000"})"}, "Missing capture field: depth"},
        {{header(), padded_note(262144), surface(1)}, "Frame trace record exceeds 256 KiB or could not be read"},
    };
    for (const auto& c : cases) {
        make(8, 8);
        write_trace(c.lines);
        // Only the number of lines is printed, since some of these traces have thousands of lines
        // or one of 256 KiB.
        EXPECT_EQ(error_of([&] { scan(); }), c.message) << c.lines.size();
    }
}

TEST_F(CaptureScanTest, TheTraceIsBoundedInLengthAndPerLine)
{
    // The longest record fits, also as the last line without its line feed.
    write_trace({header(), padded_note(262143), surface(1)});
    EXPECT_EQ(scan().surfaces.size(), 1u);
    make(8, 8);
    const std::string text = header() + "\n" + surface(1) + "\n" + padded_note(262143);
    write_file(folder / "draws.jsonl", std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(scan().surfaces.size(), 1u);
    // As many bytes as the longest record with its line feed, but without one: the line itself is
    // now a byte too long.
    write_file(folder / "draws.jsonl", std::vector<std::uint8_t>(262144, ' '));
    EXPECT_EQ(error_of([&] { read_resolution_scale(folder.path()); }),
              "Frame trace record exceeds 256 KiB or could not be read");
    // 48 MiB is 50331648 bytes, so this is one byte over. The file still begins with the overlong
    // line from above, yet the message names the whole length: the file size is judged before any
    // line is read. Resizing avoids building 48 MiB in memory.
    std::filesystem::resize_file(folder / "draws.jsonl", 50331649);
    EXPECT_EQ(error_of([&] { read_resolution_scale(folder.path()); }), "Frame trace exceeds 48 MiB");
}

// The fuzz target of the scan and the replay starts from a capture that both accept whole.
TEST(CaptureScanFuzzSeed, IsScannedAndReplayedWhole)
{
    TempDirectory folder;
    // The check returns its complaint as text, so a seed that is no longer accepted shows the
    // reason in the failure output.
    EXPECT_EQ(check_capture_scan_input(seed_capture_scan(), folder.path()), "");
    EXPECT_EQ(check_capture_record_input(seed_capture_record(), folder.path()), "");
}

} // namespace
} // namespace qorn::test
