/*
 * Gives the setup tests a home and a work folder of their own, a payload and a disc image to
 * install, and helpers to start programs and examine what they leave. The constructor points the
 * process's environment at those folders and fills the context with the knowledge, the state and
 * the payload, which can be replaced later. The launching helper builds on a separate set of
 * session variables, so that a menu entry starts apart from the real desktop. The waiting helpers
 * poll with a time limit, and the picture functions compare pixels within a tolerance.
 */
#include "setup_bench.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "host/file_lock.h"
#include "support/inspection_fixture.h"
#include "support/program_run.h"

namespace qorn::test {

namespace fs = std::filesystem;

// The context borrows the knowledge and the state by pointer, so it can be used only while they
// live. The environment variables belong to the whole process, replace existing values and are not
// restored here, so the bench made last decides them.
SetupBench::SetupBench(std::vector<PayloadMember> members)
    : knowledge_(inspection_fixture_knowledge()), state_(std::make_unique<setup::SetupUiState>())
{
    fs::create_directories(home());
    fs::create_directories(work());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_folder().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", state_folder().c_str(), 1);
    // The program's path holds a small text file, not something that can run. It is written after
    // the work folder has been made.
    const fs::path program = work() / "setup-program";
    write_file(program, std::string_view("the setup's own file\n"));
    context_.knowledge = &knowledge_;
    context_.program = program;
    context_.state = state_.get();
    use_payload(members);
}

// The cabinet and the manifest must come from the same build, so both resources are replaced
// together; changing one alone would leave a manifest that describes other bytes.
void SetupBench::use_payload(const std::vector<PayloadMember>& members)
{
    payload_ = build_payload(members);
    context_.resources.payload_cabinet = payload_.cabinet;
    context_.resources.payload_manifest = payload_.manifest;
}

fs::path SetupBench::write_image(const std::string& name) const
{
    const fs::path path = work() / name;
    inspection_fixture_disc().build().write(path);
    return path;
}

// The runner replaces the installed file, but the library is copied without leave to overwrite: a
// second call on the same folder throws unless libSDL3.so.0 was removed in between.
void put_the_release_runner(const fs::path& installation)
{
    fs::copy_file(QORN_RUNNER_PATH, installation / "qorn", fs::copy_options::overwrite_existing);
    fs::copy_file(QORN_SDL3_LIBRARY_PATH, installation / "libSDL3.so.0");
}

std::vector<std::pair<std::string, std::string>> desktop_session_variables(const SetupBench& bench)
{
    const fs::path runtime = bench.work() / "runtime";
    fs::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner alone, so the mode is set outright
    // instead of being left to the umask.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // Nothing here creates a socket at the bus address, which keeps the launched program off the
    // real session bus.
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bench.work() / "no-bus").string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"XDG_CACHE_HOME", (bench.home() / ".cache").string()},
            {"XDG_DATA_DIRS", (bench.work() / "data-dirs").string()},
            {"XDG_CONFIG_DIRS", (bench.work() / "config-dirs").string()}};
}

// The result is the exit code of gio, not of the program it launches. A caller has to find that
// program by other means, such as its window.
int launch_as_a_desktop(const SetupBench& bench, const fs::path& launcher,
                        std::vector<std::pair<std::string, std::string>> variables, const fs::path& err)
{
    std::vector<std::pair<std::string, std::string>> session = desktop_session_variables(bench);
    variables.insert(variables.begin(), session.begin(), session.end());
    return wait_for_program(
        start_program(QORN_GIO, {"launch", launcher.string()}, variables,
                      {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"},
                      bench.work() / "gio-stdout.txt", err));
}

std::vector<PayloadMember> stand_in_payload_members()
{
    const std::vector<std::uint8_t> program = read_file(QORN_STAND_IN_PATH);
    std::vector<PayloadMember> members = sample_payload_members();
    // The first two members keep their names and take the bytes of a program that can be run, so
    // the sample must have at least two members.
    members[0].bytes = program;
    members[1].bytes = program;
    return members;
}

// Line feeds are dropped but carriage returns stay. A final line feed adds no empty line:
// "a\n\nb\n" gives "a", "" and "b". A file that cannot be opened gives no lines, the same as an
// empty one.
std::vector<std::string> lines_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> read_key_values(const fs::path& path)
{
    std::map<std::string, std::string> values;
    for (const std::string& line : lines_of(path)) {
        // The first equals sign divides the line, so "a=b=c" gives the key "a" and the value
        // "b=c". Lines without one are skipped, and the last of several equal keys wins.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Success means only that the path exists; its writer may not have finished with it.
bool wait_for_file(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool wait_until_unused(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool in_use = true;;) {
        // A failed query ends the wait at once, so false can mean either that or ten seconds of
        // use.
        if (!host::query_file_in_use(path, in_use))
            return false;
        if (!in_use)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool is(Pixel p, Pixel expected)
{
    return p.red == expected.red && p.green == expected.green && p.blue == expected.blue;
}

Picture::Picture(const fs::path& path) : bytes_(read_file(path)) {}

namespace {

// The tolerance is inclusive and applies to each channel by itself: with 3, a channel of 100
// matches 97 to 103.
bool near(Pixel p, Pixel colour, int tolerance)
{
    return std::abs(p.red - colour.red) <= tolerance && std::abs(p.green - colour.green) <= tolerance &&
           std::abs(p.blue - colour.blue) <= tolerance;
}

} // namespace

// The right and bottom edges are outside the area: left 10 and right 13 test columns 10, 11 and
// 12. An empty area counts 0.
int Picture::count_near(int left, int top, int right, int bottom, Pixel colour, int tolerance) const
{
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            count += near(at(x, y), colour, tolerance);
    return count;
}

int Picture::rightmost_near(int left, int top, int right, int bottom, Pixel colour, int tolerance) const
{
    // Columns are searched from the right, so the first match is the answer, whatever its row.
    for (int x = right - 1; x >= left; --x)
        for (int y = top; y < bottom; ++y)
            if (near(at(x, y), colour, tolerance))
                return x;
    return -1;
}

std::size_t Picture::used_fourth_bytes() const
{
    std::size_t used = 0;
    // Reads offsets 57, 61, 65 and so on, the last byte of each group of four after the first 54
    // bytes. A file of 57 bytes or fewer gives 0.
    for (std::size_t at = 54 + 3; at < bytes_.size(); at += 4)
        used += bytes_[at] != 0;
    return used;
}

} // namespace qorn::test
