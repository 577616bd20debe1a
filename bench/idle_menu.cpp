// The runner's window while no game runs, as a player on a virtual machine or a remote
// desktop meets it: the real runner on a private X server, drawing with Mesa's software
// rasterizer, waiting on its Game Files page with no game chosen and nothing happening. The
// runner is started in a folder of its own, with a settings file that shows the frame rate or
// not (the second argument), reaches the page and settles (its fade, the frames after its
// first events); then its processor time (user and system, from /proc) is read over the
// first argument's seconds. Counters: "cores", processor time over wall time, and
// "rasterizer_wakes", the times per second the rasterizer's threads woke (their voluntary
// context switches). QORN_IDLE_MENU_RUNNER names another runner program, to compare builds.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "runner_process.h"
#include "support/private_display.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

std::filesystem::path runner_program()
{
    const char* chosen = std::getenv("QORN_IDLE_MENU_RUNNER");
    return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : QORN_RUNNER_PATH;
}

// Fields 14 and 15 of /proc/PID/stat, after the command in brackets.
double processor_seconds(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t rasterizer_wakes(int pid)
{
    std::uint64_t wakes = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("llvmpipe"))
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                wakes += std::stoull(line.substr(line.find(':') + 1));
    }
    return wakes;
}

void idle_menu(benchmark::State& state)
{
    if (!test::ensure_x_display(1920, 1080)) {
        state.SkipWithError(test::no_private_display);
        return;
    }
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    test::RunnerInstall install(runner_program());
    std::filesystem::create_directories(install.application() / "data" / "local");
    test::write_file(install.application() / "data" / "local" / "settings.cfg",
                     "show_fps=" + std::to_string(state.range(1)) + "\n");
    test::RunnerChild child(install, {}, test::Display::x11);
    if (!child.wait_for_log("default.xbe", std::chrono::seconds(120))) {
        state.SkipWithError("the runner did not reach its Game Files page");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto seconds = std::chrono::seconds(state.range(0));
    double processor = 0, wall = 0;
    std::uint64_t wakes = 0;
    for (auto _ : state) {
        const double processor_before = processor_seconds(child.pid());
        const std::uint64_t wakes_before = rasterizer_wakes(child.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(seconds);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor += processor_seconds(child.pid()) - processor_before;
        wakes += rasterizer_wakes(child.pid()) - wakes_before;
        wall += elapsed;
        state.SetIterationTime(elapsed);
    }
    child.signal(SIGTERM);
    child.finish(std::chrono::seconds(60));
    state.counters["cores"] = processor / wall;
    state.counters["rasterizer_wakes"] = static_cast<double>(wakes) / wall;
}

BENCHMARK(idle_menu)
    ->ArgNames({"seconds", "show_fps"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace qorn
