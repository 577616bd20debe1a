// Every file the system publishes, written by a child process that is killed with SIGKILL at
// many points of the write: afterwards the file that stands is the previous one or the new
// one, whole, and whatever the killed writer left behind never stops the next write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_command.h"
#include "batch/batch_state.h"
#include "io/publish.h"
#include "render/image.h"
#include "runtime/diagnostics.h"
#include "settings/settings.h"
#include "support/kernel_state_fixture.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs `write` in a child; kills it after `delay` unless it ended before. True when the child
// finished its write; a child that ended with a failure fails the test.
bool run_killed_after(const std::function<void()>& write, Clock::duration delay)
{
    const pid_t child = fork();
    if (child == 0) {
        try {
            write();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the writer failed: %s\n", error.what());
            _exit(1);
        }
        _exit(0);
    }
    EXPECT_GT(child, 0);
    const Clock::time_point end = Clock::now() + delay;
    int status = 0;
    while (Clock::now() < end) {
        if (waitpid(child, &status, WNOHANG) == child) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
            return true;
        }
    }
    kill(child, SIGKILL);
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer failed";
        return true;
    }
    return false;
}

// How long one whole write takes in a child, the longest of a few.
Clock::duration time_of_write(const std::function<void()>& write)
{
    Clock::duration longest{};
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(run_killed_after(write, std::chrono::seconds(60)));
        longest = std::max(longest, Clock::now() - start);
    }
    return longest;
}

std::string text_of(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return "<absent>";
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two versions of a large text, so that a write takes long enough to be killed inside.
std::string version(char letter, std::size_t size)
{
    std::string text(size, letter);
    for (std::size_t at = 4095; at < size; at += 4096)
        text[at] = '\n';
    return text;
}

// What killed writers left in `folder`: temporary and staged files.
std::vector<std::string> leftovers(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".tmp" || extension == ".staged")
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// When the writer is killed at `point` of `points` evenly through one write of `whole`, then
// well past its end: four and eight times its length, and at the last point not before it has
// ended on its own, however much slower than its measure the machine runs it then.
Clock::duration kill_point(int point, int points, Clock::duration whole)
{
    if (point <= points)
        return whole * point / points;
    if (point < points + 3)
        return whole * (2 << (point - points));
    return std::chrono::seconds(60);
}

// What one case publishes: its files and the writer of version `round` of them.
struct Publisher {
    std::vector<fs::path> files;
    // The text of the file at `index` in version `round`.
    std::function<std::string(std::size_t index, int round)> expected;
    std::function<void(int round)> write;
    // The last file is moved into place last: once it is new, all are.
    bool last_completes_set = false;
};

// Kills the writer at evenly spread points of one write and a few past its end, each time
// checking that every file holds a whole version, then writes once more to the end.
void kill_throughout(const Publisher& publisher)
{
    const Clock::duration whole = time_of_write([&] { publisher.write(1); });
    std::mt19937 random(0x5EED);
    int current = 1;
    int finished_rounds = 0, interrupted_rounds = 0;
    constexpr int points = 40;
    for (int point = 0; point <= points + 3; ++point) {
        const int next = current + 1;
        const auto delay = kill_point(point, points, whole) + std::chrono::microseconds(random() % 50);
        const bool finished = run_killed_after([&] { publisher.write(next); }, delay);
        bool all_new = true, last_new = false;
        for (std::size_t index = 0; index < publisher.files.size(); ++index) {
            const std::string found = text_of(publisher.files[index]);
            const bool is_new = found == publisher.expected(index, next);
            ASSERT_TRUE(is_new || found == publisher.expected(index, current))
                << publisher.files[index] << " after a kill at point " << point << " is neither version whole ("
                << found.size() << " bytes)";
            all_new = all_new && is_new;
            last_new = is_new;
        }
        ASSERT_TRUE(!finished || all_new) << "a finished write left an old file";
        if (publisher.last_completes_set) {
            ASSERT_TRUE(!last_new || all_new) << "the last file is new before all others are";
        }
        const bool left = !leftovers(publisher.files.front().parent_path()).empty();
        finished_rounds += finished;
        interrupted_rounds += !finished && (left || !all_new);
        if (all_new)
            current = next;
    }
    // Everything a killed writer left is in the way of this write, which must still succeed.
    ASSERT_TRUE(run_killed_after([&] { publisher.write(current + 1); }, std::chrono::seconds(60)));
    for (std::size_t index = 0; index < publisher.files.size(); ++index)
        EXPECT_EQ(text_of(publisher.files[index]), publisher.expected(index, current + 1));
    // The kills landed inside writes as well as after them.
    EXPECT_GT(finished_rounds, 0);
    EXPECT_GT(interrupted_rounds, 0);
}

TEST(PublishingUnderKill, AReportIsTheOldOrTheNewOneWhole)
{
    test::TempDirectory folder;
    const fs::path report = folder / "report.json";
    const std::string texts[2] = {version('a', 2 << 20), version('b', 2 << 20)};
    publish_output_file(report, bytes_of(texts[1]), false);
    kill_throughout({{report},
                     [&](std::size_t, int round) { return texts[round % 2]; },
                     [&](int round) { publish_output_file(report, bytes_of(texts[round % 2]), true); }});
}

TEST(PublishingUnderKill, AnImageIsTheOldOrTheNewOneWhole)
{
    test::TempDirectory folder;
    const fs::path file = folder / "frame.png";
    // Noise, so that the encoded file stays large.
    RgbaImage images[2];
    std::mt19937 random(7);
    for (RgbaImage& image : images) {
        image = {512, 512, std::vector<std::uint8_t>(512 * 512 * 4)};
        for (std::uint8_t& byte : image.pixels)
            byte = static_cast<std::uint8_t>(random());
    }
    std::string texts[2];
    for (int v = 0; v < 2; ++v) {
        encode_png(images[v], folder / "version.png", true);
        texts[v] = text_of(folder / "version.png");
    }
    fs::remove(folder / "version.png");
    encode_png(images[1], file, false);
    kill_throughout({{file},
                     [&](std::size_t, int round) { return texts[round % 2]; },
                     [&](int round) { encode_png(images[round % 2], file, true); }});
}

TEST(PublishingUnderKill, TheSettingsFileIsTheOldOrTheNewOneWhole)
{
    test::TempDirectory folder;
    const fs::path file = folder / "data/local/settings.cfg";
    Settings versions[2];
    std::string texts[2];
    for (int v = 0; v < 2; ++v) {
        default_settings(versions[v], folder.path());
        versions[v].volume = 20 + v;
        // Long paths, so that the file is more than a few bytes.
        store_settings_path(versions[v].executable, std::string(2000, static_cast<char>('a' + v)));
        texts[v] = format_settings_text(versions[v]);
    }
    write_settings(versions[1], file);
    kill_throughout({{file},
                     [&](std::size_t, int round) { return texts[round % 2]; },
                     [&](int round) { write_settings(versions[round % 2], file); }});
}

TEST(PublishingUnderKill, TheCallTraceIsTheOldOrTheNewOneWhole)
{
    test::TempDirectory folder;
    const fs::path trace = folder / "calls.json";
    reset_call_trace();
    for (std::uint32_t site = 0; site < CallTrace::capacity / 4; ++site)
        call_trace.records[{0x11000 + site, 0x20000 + site}].visits = site;
    const std::string digests[2] = {std::string(64, 'A'), std::string(64, 'B')};
    const std::string texts[2] = {write_call_trace(digests[0]) + "\n", write_call_trace(digests[1]) + "\n"};
    publish_call_trace(trace, digests[1]);
    kill_throughout({{trace},
                     [&](std::size_t, int round) { return texts[round % 2]; },
                     [&](int round) { publish_call_trace(trace, digests[round % 2]); }});
    call_trace.records.clear();
}

TEST(PublishingUnderKill, EveryBatchFileIsTheOldOrTheNewOneWholeAndTheSourceComesLast)
{
    test::TempDirectory folder;
    const fs::path output = folder / "batch.cpp";
    constexpr std::uint32_t shards = 3;
    std::vector<fs::path> paths = {fs::path(output.string() + ".asm"), fs::path(output.string() + ".h")};
    for (std::uint32_t shard = 0; shard < shards; ++shard)
        paths.push_back(output.string() + batch::shard_file_suffix(shard));
    paths.push_back(output);
    std::vector<std::string> texts[2];
    for (int v = 0; v < 2; ++v)
        for (std::size_t i = 0; i < paths.size(); ++i)
            texts[v].push_back(version(static_cast<char>('a' + 2 * i + v), 512 << 10));
    auto write = [&](int round) {
        std::vector<batch::BatchFile> files;
        for (std::size_t i = 0; i < paths.size(); ++i)
            files.push_back({paths[i], &texts[round % 2][i]});
        batch::publish_batch_files(files, true, output, shards);
    };
    write(1);
    kill_throughout({paths, [&](std::size_t index, int round) { return texts[round % 2][index]; }, write, true});
}

TEST(PublishingUnderKill, TheStorageKeyIsCreatedWholeOrNotAtAllAndThenKept)
{
    test::KernelFixture fixture;
    const fs::path key = fixture.storage / "storage.key";
    auto build = [&] {
        // A state maps its views into the guest memory it is given: each one needs a fresh one.
        fixture.memory = std::make_unique<Memory>(0, std::span(fixture.ram));
        fixture.build();
        fixture.state.reset();
    };
    const Clock::duration whole = time_of_write(build);
    int created = 0, interrupted = 0;
    constexpr int points = 40;
    for (int point = 0; point <= points + 3; ++point) {
        std::error_code ignored;
        fs::remove(key, ignored);
        const bool finished = run_killed_after(build, kill_point(point, points, whole));
        const std::string found = text_of(key);
        ASSERT_TRUE(found == "<absent>" || found.size() == 32) << found.size() << " bytes after a kill";
        ASSERT_TRUE(!finished || found.size() == 32);
        created += found.size() == 32;
        interrupted += !finished && (found == "<absent>" || !leftovers(fixture.storage).empty());
    }
    EXPECT_GT(created, 0);
    EXPECT_GT(interrupted, 0);
    // What the killed builds left never stops the key's creation, and a key once made stays.
    fs::remove(key);
    build();
    const std::string made = text_of(key);
    EXPECT_EQ(made.size(), 32u);
    build();
    EXPECT_EQ(text_of(key), made);
}

} // namespace
} // namespace qorn
