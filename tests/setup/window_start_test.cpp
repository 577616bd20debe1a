// The real setup and uninstall windows started as from an X desktop whose session chooses no
// video driver and names no folder for its runtime files (XDG_RUNTIME_DIR): the window shows,
// and no library of the window system complains on standard error of a display that is not
// there.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "setup_on_screen.h"

namespace qorn::setup {
namespace {

TEST(SetupWindowStart, AnXDesktopWithoutARuntimeFolderGetsTheWindowWithoutComplaints)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    for (const bool uninstalling : {false, true}) {
        SCOPED_TRACE(uninstalling ? "uninstall" : "install");
        test::SetupOnScreen setup;
        setup.left_out = {"SDL_VIDEO_DRIVER", "XDG_RUNTIME_DIR"};
        setup.start(false, uninstalling ? std::vector<std::string>{"--uninstall",
                                                                   (setup.bench.work() / "Tumblewick").string()}
                                        : std::vector<std::string>{});
        ASSERT_TRUE(setup.show()) << setup.error_output();
        ::kill(setup.pid, SIGTERM);
        EXPECT_EQ(setup.finish(), 0);
        EXPECT_EQ(setup.error_output(), "");
    }
}

} // namespace
} // namespace qorn::setup
