// The tool's inspection of performance recordings: a table of recording files, each a valid
// recording with one thing changed, and what the inspection says of it; the output directory
// and what is written there.
#include "checks/performance_inspection.h"

#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "checks/performance_check.h"
#include "diagnostics/performance_files.h"
#include "support/diagnostics_inputs.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::checks {
namespace {

// Builds recordings as raw bytes, damages them at known offsets and hands them to the inspection
// as files. A recording starts with a 424-byte header, followed by 376-byte frames and other
// samples, and ends with a 65536-byte table. The helpers turn a frame or slot number into a byte
// offset, the case table pairs each change with the expected message, and the first test runs them
// all. The later tests cover the order of the refusals and what is left on disk when a write
// fails.
constexpr std::size_t header_size = sizeof(PerformanceHeader);
constexpr std::size_t frame_size = sizeof(PerformanceFrame);

// A recording file as bytes, with typed access to its fields.
struct Recording {
    std::vector<std::uint8_t> bytes;

    // Returns a copy, so changing it does not change the recording. The bytes must hold at least a
    // whole header.
    PerformanceHeader header() const
    {
        PerformanceHeader h;
        std::memcpy(&h, bytes.data(), header_size);
        return h;
    }
    // The type decides how many bytes are overwritten, so callers with a plain literal name the
    // field's type. Nothing checks the range: the offset plus the value's size must stay within
    // the bytes.
    template <class T> void put(std::size_t at, T value) { std::memcpy(bytes.data() + at, &value, sizeof value); }
    template <class T> T get(std::size_t at) const
    {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    }
    // Counts from the start of the file: frame 1 begins at 424 + 376 = 800.
    static std::size_t frame(std::size_t index, std::size_t field) { return header_size + frame_size * index + field; }
    // Counts back from the end, so it holds for any number of frames and samples; slot 2047 starts
    // 32 bytes before the end. It must be used before a change that alters the length.
    std::size_t table_slot(std::size_t index) const { return bytes.size() - 65536 + 32 * index; }
};

// The header, no frames or samples, and an all-zero table.
Recording empty_recording()
{
    Recording r;
    // The new bytes are zero, which makes every count, the duration and the table zero without
    // further writes.
    r.bytes.resize(header_size + 65536);
    // Copies the eight characters without the string's terminating null.
    std::memcpy(r.bytes.data(), "QRNPERF1", 8);
    // The header states the size of each record, and the inspection refuses a file whose sizes
    // differ. 2048 entries of 32 bytes give the 65536 bytes of the table.
    r.put<std::uint32_t>(offsetof(PerformanceHeader, frame_record_bytes), 376);
    r.put<std::uint32_t>(offsetof(PerformanceHeader, checkpoint_sample_bytes), 16);
    r.put<std::uint32_t>(offsetof(PerformanceHeader, resource_sample_bytes), 128);
    r.put<std::uint32_t>(offsetof(PerformanceHeader, operation_entry_bytes), 32);
    r.put<std::uint32_t>(offsetof(PerformanceHeader, operation_capacity), 2048);
    return r;
}

Recording sample_recording() { return {test::seed_performance_capture()}; }

constexpr std::size_t time_field = offsetof(PerformanceFrame, time_ns);
constexpr std::size_t interval_field = offsetof(PerformanceFrame, interval_ns);
constexpr std::size_t phase_field = offsetof(PerformanceFrame, phase_ns);
constexpr std::size_t spans_field = offsetof(PerformanceFrame, gpu_spans);
constexpr std::size_t status_field = offsetof(PerformanceFrame, gpu_status);
// This offset counts from the start of the file, while the five above count from the start of a
// frame and go through Recording::frame.
constexpr std::size_t duration_field = offsetof(PerformanceHeader, duration_ns);

// The offset of the first frame's phase that holds the most time, and of another phase.
std::size_t busiest_phase(const Recording& r)
{
    // The result is an offset in the file, not a phase number. On equal times the earlier phase
    // stays, because only a larger one replaces it. Taking the busiest lets a case subtract a
    // nanosecond without wrapping below zero, as long as the frame has any phase time.
    std::size_t busiest = Recording::frame(0, phase_field);
    for (std::size_t k = 1; k < performance_phase_count; ++k)
        if (r.get<std::uint64_t>(Recording::frame(0, phase_field + 8 * k)) > r.get<std::uint64_t>(busiest))
            busiest = Recording::frame(0, phase_field + 8 * k);
    return busiest;
}

// Adds `delta` nanoseconds (modulo 2^64) to the first frame's busiest phase.
void shift_first_phase(Recording& r, std::uint64_t delta)
{
    // Unsigned addition wraps, so a delta of 2^64 - 1 subtracts one: 500 becomes 499.
    const std::size_t at = busiest_phase(r);
    r.put(at, r.get<std::uint64_t>(at) + delta);
}

// The last frame ends at the recording's end.
void end_at_last_frame(Recording& r, std::uint64_t beyond)
{
    // The recording needs at least one frame, or the unsigned subtraction wraps and the offset
    // falls far outside the bytes.
    const std::uint32_t last = r.header().frame_count - 1;
    // Moves the recording's end and leaves the frames alone. With 0 the two times are equal; with
    // 1 the recording ends one nanosecond before its last frame.
    r.put(duration_field, r.get<std::uint64_t>(Recording::frame(last, time_field)) - beyond);
}

struct Case {
    const char* name;
    // A function, so that each recording is built when its case runs and not while the table is
    // initialised.
    std::function<Recording()> file;
    const char* outcome; // "" when accepted
};

// The base is taken by value and its default is built anew on every call, so no change reaches
// another case.
Recording changed(std::function<void(Recording&)> change, Recording base = sample_recording())
{
    change(base);
    return base;
}

// Limits are tested from both sides where both are cheap to build: phase 16 and 17, 64 and 65 GPU
// spans, GPU status 2 and 3. Bare numbers are byte offsets in the header, such as 24 for the frame
// count, and 417 is the first byte after the digest's terminating null. In a table slot, offset 16
// holds the phase and a nonzero value at offset 24 marks the slot as used. A change should bring
// in only the fault it is named for, since the first one found decides the message.
const Case cases[] = {
    {"an empty recording", [] { return empty_recording(); }, ""},
    {"the sample recording", [] { return sample_recording(); }, ""},
    {"one byte more", [] { return changed([](Recording& r) { r.bytes.push_back(0); }); },
     "Unsupported performance capture layout"},
    {"one byte less", [] { return changed([](Recording& r) { r.bytes.pop_back(); }); },
     "Unsupported performance capture layout"},
    {"100 bytes", [] { return changed([](Recording& r) { r.bytes.resize(100); }); },
     "Performance capture exceeds its bounds"},
    {"no bytes", [] { return Recording{}; }, "Performance capture exceeds its bounds"},
    {"another magic", [] { return changed([](Recording& r) { r.bytes[7] = '2'; }); },
     "Unsupported performance capture layout"},
    {"another frame size", [] { return changed([](Recording& r) { r.put<std::uint32_t>(8, 377); }); },
     "Unsupported performance capture layout"},
    {"a cost table of another size", [] { return changed([](Recording& r) { r.put<std::uint32_t>(36, 2047); }); },
     "Unsupported performance capture layout"},
    {"more frames than fit", [] { return changed([](Recording& r) { r.put<std::uint32_t>(24, 32769); }); },
     "Unsupported performance capture layout"},
    {"a processor text without its end", [] { return changed([](Recording& r) { r.bytes[159] = 'x'; }); },
     "Unsupported performance capture layout"},
    {"a digest text without its end", [] { return changed([](Recording& r) { r.bytes[416] = 'x'; }); },
     "Unsupported performance capture layout"},
    {"padding after the digest", [] { return changed([](Recording& r) { r.bytes[417] = 'x'; }); }, ""},
    {"a used slot of phase 16",
     [] { return changed([](Recording& r) { r.put<std::uint32_t>(r.table_slot(5) + 16, 16), r.put<std::uint32_t>(r.table_slot(5) + 24, 1); }); },
     ""},
    {"a used slot of phase 17",
     [] { return changed([](Recording& r) { r.put<std::uint32_t>(r.table_slot(5) + 16, 17), r.put<std::uint32_t>(r.table_slot(5) + 24, 1); }); },
     "Invalid performance phase"},
    {"an unused slot of any phase",
     [] { return changed([](Recording& r) { r.put<std::uint32_t>(r.table_slot(2047) + 16, 0xFFFFFFFF), r.put<std::uint32_t>(r.table_slot(2047) + 24, 0); }); },
     ""},
    {"a last frame that ends the recording", [] { return changed([](Recording& r) { end_at_last_frame(r, 0); }); }, ""},
    {"a last frame beyond the recording's end", [] { return changed([](Recording& r) { end_at_last_frame(r, 1); }); },
     "Invalid performance frame timeline"},
    {"a first interval other than its time",
     [] { return changed([](Recording& r) { r.put(Recording::frame(0, interval_field), r.get<std::uint64_t>(Recording::frame(0, interval_field)) - 1); }); },
     "Invalid performance frame timeline"},
    {"a frame before the one before it",
     [] { return changed([](Recording& r) { r.put(Recording::frame(1, time_field), r.get<std::uint64_t>(Recording::frame(0, time_field)) - 1); }); },
     "Invalid performance frame timeline"},
    {"64 GPU spans and partial GPU times",
     [] { return changed([](Recording& r) { r.put<std::uint32_t>(Recording::frame(1, spans_field), 64), r.put<std::uint32_t>(Recording::frame(1, status_field), 2); }); },
     ""},
    {"65 GPU spans", [] { return changed([](Recording& r) { r.put<std::uint32_t>(Recording::frame(1, spans_field), 65); }); },
     "Invalid performance frame timeline"},
    {"GPU status 3", [] { return changed([](Recording& r) { r.put<std::uint32_t>(Recording::frame(1, status_field), 3); }); },
     "Invalid performance frame timeline"},
    {"phases one nanosecond over", [] { return changed([](Recording& r) { shift_first_phase(r, 1); }); },
     "Overlapping performance phase times"},
    {"phases one nanosecond short", [] { return changed([](Recording& r) { shift_first_phase(r, ~std::uint64_t{0}); }); },
     "Incomplete performance phase times"},
    {"phases whose sum wraps to the interval",
     [] {
         // Adding 2^63 to each of two phases adds 2^64 in all, which a 64-bit sum drops. The
         // wrapped total equals the interval again, so comparing only the final sum would accept
         // this frame.
         return changed([](Recording& r) {
             // The second phase must differ from the busiest: adding 2^63 twice to the same phase
             // would restore its old value and change nothing.
             const std::size_t other = busiest_phase(r) == Recording::frame(0, phase_field)
                 ? Recording::frame(0, phase_field + 8) : Recording::frame(0, phase_field);
             shift_first_phase(r, std::uint64_t{1} << 63);
             r.put(other, r.get<std::uint64_t>(other) + (std::uint64_t{1} << 63));
         });
     },
     "Overlapping performance phase times"},
};

TEST(PerformanceInspection, RecordingFilesAreAcceptedOrRefusedByTheirFirstFault)
{
    test::TempDirectory folder;
    int index = 0;
    for (const Case& c : cases) {
        const std::filesystem::path file = folder / ("recording-" + std::to_string(index) + ".bin");
        // The index advances only here, after the recording's name has used it, so both names of a
        // case carry the same number.
        const std::filesystem::path out = folder / ("reports-" + std::to_string(index++));
        test::write_file(file, c.file().bytes);
        std::string summary;
        // The summary is assigned inside the call and stays empty when the inspection throws, so
        // it is read only for accepted files.
        EXPECT_EQ(test::error_of([&] { summary = inspect_performance_capture(file, out); }), c.outcome) << c.name;
        // The output directory must exist exactly when the expected message is empty; a refused
        // file leaves no directory behind.
        EXPECT_EQ(std::filesystem::exists(out), *c.outcome == '\0') << c.name;
        if (*c.outcome == '\0') {
            // A search from position 0 tests for a prefix. The order of keys is visible only in
            // the text, as the parsed object sorts them.
            EXPECT_EQ(summary.rfind("{\"capture_platform\":", 0), 0u) << c.name;
            EXPECT_TRUE(nlohmann::json::accept(summary)) << c.name;
            EXPECT_TRUE(std::filesystem::exists(out / "performance.txt")) << c.name;
        }
    }
}

TEST(PerformanceInspection, AnEmptyRecordingIsReportedAsEmpty)
{
    test::TempDirectory folder;
    const Recording empty = empty_recording();
    // 424 bytes of header and 65536 of table, which also pins the header's size.
    ASSERT_EQ(empty.bytes.size(), 65960u);
    test::write_file(folder / "empty.bin", empty.bytes);
    const nlohmann::json summary = nlohmann::json::parse(inspect_performance_capture(folder / "empty.bin", folder / "out"));
    EXPECT_EQ(summary["format"], "qorn-performance-summary-v1");
    EXPECT_EQ(summary["duration_ms"], 0.0);
    const nlohmann::json report = nlohmann::json::parse(test::read_file(folder / "out" / "performance.json"));
    EXPECT_TRUE(report["frames"].empty());
    EXPECT_TRUE(report["resources"].empty());
}

TEST(PerformanceInspection, TheFileIsJudgedBeforeTheDirectory)
{
    test::TempDirectory folder;
    std::filesystem::create_directories(folder / "used");
    test::write_file(folder / "used" / "keep.txt", "kept");
    Recording bad = sample_recording();
    // Both the file and the directory are now unacceptable, so the message shows which is judged
    // first.
    bad.bytes.push_back(0);
    test::write_file(folder / "bad.bin", bad.bytes);
    test::write_file(folder / "good.bin", sample_recording().bytes);
    EXPECT_EQ(test::error_of([&] { inspect_performance_capture(folder / "bad.bin", folder / "used"); }),
              "Unsupported performance capture layout");
    EXPECT_EQ(test::error_of([&] { inspect_performance_capture(folder / "good.bin", folder / "used"); }),
              "Use a fresh performance report directory");
    // An existing file in the directory's place gets the same refusal as a directory in use.
    EXPECT_EQ(test::error_of([&] { inspect_performance_capture(folder / "good.bin", folder / "good.bin"); }),
              "Use a fresh performance report directory");
    EXPECT_EQ(std::filesystem::directory_iterator(folder / "used")->path().filename(), "keep.txt");
    EXPECT_EQ(test::error_of([&] { inspect_performance_capture(folder / "missing.bin", folder / "new"); }),
              "Cannot open performance capture");
    // A path below a file is as absent as a missing one.
    EXPECT_EQ(test::error_of([&] { inspect_performance_capture(folder / "good.bin", folder / "good.bin" / "sub"); }),
              "Cannot create the folder " + (folder / "good.bin" / "sub").string() + " (Not a directory).");

    // Longer than the largest recording, without writing that much: the length is judged first.
    const std::filesystem::path huge = folder / "huge.bin";
    test::write_file(huge, sample_recording().bytes);
    // Growing the file adds zeros up to 13,451,689 bytes, one more than the largest recording of
    // 424 + 0xCD4000.
    std::filesystem::resize_file(huge, 424 + 0xCD4000 + 1);
    EXPECT_EQ(test::error_of([&] { inspect_performance_capture(huge, folder / "huge"); }),
              "Performance capture exceeds its bounds");
}

// While it lives, no file of this process may grow beyond `bytes`, as on a disk that is full
// from there on: a write past the limit fails (EFBIG), since the signal it raises is ignored.
class FileSizeLimit {
public:
    // The limit and the signal's handling belong to the whole process, so while this object lives
    // they affect every file the process writes.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered. An unprivileged process cannot raise a lowered hard
        // limit again, and the destructor has to restore the old one.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        // By default this signal ends the process, and the test would never see the failed write.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // A copy would restore the saved limit a second time, perhaps while another object still
    // relies on its own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The limit goes back first, so the signal's old handling does not return while writes can
    // still hit the low limit.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// A command that makes a new output directory leaves it whole or not at all: when a write fails
// part way, what it made goes, the missing folders above it too, so that it can be run again.
TEST(PerformanceInspection, AnOutputDirectoryIsLeftWholeOrNotAtAll)
{
    test::TempDirectory folder;
    test::write_file(folder / "good.bin", sample_recording().bytes);
    // This run without a limit gives the size of the first report, which one of the cases uses as
    // its limit.
    inspect_performance_capture(folder / "good.bin", folder / "whole");
    const auto first_report = static_cast<rlim_t>(std::filesystem::file_size(folder / "whole" / "performance.txt"));
    const struct {
        const char* name;
        // Kept as a function because each case runs its command twice, under the limit and again
        // without it.
        std::function<std::string(const std::filesystem::path&)> command;
        // A limit of 0 fails the first byte written to any file. A limit of the first report's
        // size lets that report through whole, so the failure falls on the second, which has to be
        // longer for this to work.
        rlim_t limit;
        const char* error;
    } cases[] = {
        {"inspection, first report", [&](const auto& out) { return inspect_performance_capture(folder / "good.bin", out); },
         0, "Performance report write failed"},
        {"inspection, second report",
         [&](const auto& out) { return inspect_performance_capture(folder / "good.bin", out); }, first_report,
         "Performance report write failed"},
        {"check", [](const auto& out) { return run_performance_check(out); }, 0, "Performance capture write failed"},
    };
    for (const auto& c : cases) {
        // Neither parent folder exists, so the command has to create three levels and remove all
        // three on failure.
        const std::filesystem::path out = folder / "new" / "deeper" / "out";
        {
            // The inner block ends the limit before the checks below, so the rerun can write
            // freely.
            const FileSizeLimit full(c.limit);
            EXPECT_EQ(test::error_of([&] { c.command(out); }), c.error) << c.name;
        }
        // Testing the topmost folder covers the two below it.
        EXPECT_FALSE(std::filesystem::exists(folder / "new")) << c.name;
        EXPECT_EQ(test::error_of([&] { c.command(out); }), "") << c.name << ": the rerun is not refused";
        // The next case uses the same path and needs its parents missing again.
        std::filesystem::remove_all(folder / "new");
    }
}

} // namespace
} // namespace qorn::checks
