// The real setup window's title as the window system's title bars and task lists read it (the
// window's X properties, read with xprop): the UTF-8 name and the old-style one both hold the
// title's text as it is, dash and all, although the setup runs in the C library's "C" locale.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "setup_on_screen.h"
#include "support/program_run.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* xprop = "/usr/bin/xprop";

TEST(SetupWindowTitle, TheWindowSystemReadsTheTitleAsItIs)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    if (::access(xprop, X_OK) != 0)
        GTEST_SKIP() << "no " << xprop << " (x11-utils)";
    const struct {
        bool uninstalling;
        const char* title;
    } cases[] = {
        {false, "Tumblewick \u2014 Setup"},
        {true, "Tumblewick \u2014 Uninstall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::SetupOnScreen setup;
        const fs::path folder = setup.bench.work() / "Tumblewick";
        setup.start(false, c.uninstalling ? std::vector<std::string>{"--uninstall", folder.string()}
                                          : std::vector<std::string>{});
        ASSERT_TRUE(setup.show()) << setup.error_output();
        // xprop writes the text as UTF-8 only in a locale of UTF-8.
        const test::ProgramOutcome read = test::run_program(
            xprop, {"-id", fmt::format("{:#x}", setup.window->window), "_NET_WM_NAME", "WM_NAME"},
            {{"LC_ALL", "C.UTF-8"}}, setup.bench.work());
        EXPECT_EQ(read.exit_code, 0);
        EXPECT_EQ(read.out,
                  fmt::format("_NET_WM_NAME(UTF8_STRING) = \"{0}\"\nWM_NAME(UTF8_STRING) = \"{0}\"\n", c.title));
        ::kill(setup.pid, SIGTERM);
        EXPECT_EQ(setup.finish(), 0) << setup.error_output();
    }
}

} // namespace
} // namespace qorn::setup
