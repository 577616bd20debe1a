// The overlay's event rules without a window or the interface library: which events toggle
// the window or are consumed, binding capture and the release that follows it, the activity
// list, the game files report, restoring defaults and the answers of the file dialog.
#include "overlay/settings_overlay.h"

#include <gtest/gtest.h>

#include "support/session_log_capture.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

using host::Event;
using host::EventKind;

// The defaults describe a fresh press; tests pass the repeat flag or the key_up kind only where
// that matters.
Event key(int scancode, bool repeat = false, EventKind kind = EventKind::key_down)
{
    Event e;
    e.kind = kind;
    e.scancode = scancode;
    e.repeat = repeat;
    return e;
}

// Pad 7 is the default device, so a press and a release built without a pad match each other.
Event button(int number, std::uint32_t pad = 7, EventKind kind = EventKind::gamepad_button_down)
{
    Event e;
    e.kind = kind;
    e.button = number;
    e.device = pad;
    return e;
}

Event axis(int number, int value, std::uint32_t pad = 7)
{
    Event e;
    e.kind = EventKind::gamepad_axis_motion;
    e.axis = number;
    e.value = value;
    e.device = pad;
    return e;
}

Event of_kind(EventKind kind, std::uint32_t device = 0)
{
    Event e;
    e.kind = kind;
    e.device = device;
    return e;
}

class OverlayEvents : public ::testing::Test {
protected:
    // No interface is started: the event rules need only the settings pointer and a path to save
    // to.
    void SetUp() override
    {
        default_settings(settings, folder.path());
        overlay.settings = &settings;
        overlay.settings_path = folder / "data/local/settings.cfg";
    }
    // Starts capturing `row` in the given column.
    void capture(int row, bool controller)
    {
        // Sets the capture state directly instead of clicking a cell; false selects the keyboard
        // column and true the controller column.
        overlay.capture_row = row;
        overlay.capture_column = controller;
    }
    // Reads the file back over fresh defaults, so a change that stayed in memory only shows up as
    // the default value.
    Settings saved()
    {
        Settings s;
        default_settings(s, folder.path());
        read_settings(s, overlay.settings_path);
        return s;
    }

    // Members are destroyed in reverse order, so the overlay, which points at the settings, goes
    // first and the directory holding the saved file goes last.
    test::TempDirectory folder;
    Settings settings;
    SettingsOverlay overlay;
};

TEST_F(OverlayEvents, TogglesOnlyWhileTheGameRuns)
{
    // The result says whether the overlay consumed the event; it is separate from whether the
    // window changed.
    EXPECT_TRUE(handle_overlay_event(overlay, key(escape_key)));
    EXPECT_TRUE(overlay.open) << "before Play game the window stays open, the key is still consumed";

    overlay.game_running = true;
    EXPECT_TRUE(handle_overlay_event(overlay, key(escape_key)));
    EXPECT_FALSE(overlay.open);
    EXPECT_TRUE(handle_overlay_event(overlay, key(f1_key)));
    EXPECT_TRUE(overlay.open);
    EXPECT_FALSE(handle_overlay_event(overlay, key(f1_key, true))) << "a held key's repeats never toggle";
    EXPECT_TRUE(overlay.open);
    EXPECT_TRUE(handle_overlay_event(overlay, button(back_button)));
    EXPECT_FALSE(overlay.open);
    // Releases, other keys and other buttons are not consumed, even with the window closed.
    EXPECT_FALSE(handle_overlay_event(overlay, key(escape_key, false, EventKind::key_up)));
    EXPECT_FALSE(handle_overlay_event(overlay, key(44)));
    EXPECT_FALSE(handle_overlay_event(overlay, button(0)));

    // Closing the window ends a capture.
    overlay.open = true;
    capture(3, false);
    overlay.capture_row = 3;
    EXPECT_TRUE(handle_overlay_event(overlay, button(back_button)));
    EXPECT_EQ(overlay.capture_row, -1) << "Back cancels the capture first";
    EXPECT_TRUE(overlay.open);

    // A close request is recorded for the caller to act on, but the event itself is not consumed.
    EXPECT_FALSE(handle_overlay_event(overlay, of_kind(EventKind::window_close_requested)));
    EXPECT_TRUE(overlay.exit_requested);
}

TEST_F(OverlayEvents, KeysAreCapturedInTheKeyboardColumn)
{
    capture(4, false);
    EXPECT_TRUE(handle_overlay_event(overlay, key(f1_key)));
    EXPECT_EQ(overlay.capture_row, 4) << "F1 is swallowed and the capture goes on";
    EXPECT_TRUE(handle_overlay_event(overlay, key(f8_key)));
    EXPECT_TRUE(handle_overlay_event(overlay, key(22, true))) << "repeats are swallowed";
    EXPECT_EQ(overlay.capture_row, 4);
    EXPECT_TRUE(handle_overlay_event(overlay, button(0))) << "a button is ignored in the keyboard column";
    EXPECT_TRUE(handle_overlay_event(overlay, axis(0, 30000)));
    EXPECT_EQ(overlay.capture_row, 4);
    // Even during a capture a key release passes through, so a key held since before the capture
    // can still be let go.
    EXPECT_FALSE(handle_overlay_event(overlay, key(22, false, EventKind::key_up))) << "releases are not captured";

    EXPECT_TRUE(handle_overlay_event(overlay, key(22)));
    EXPECT_EQ(overlay.capture_row, -1);
    EXPECT_EQ(settings.bindings[4].key, 22);
    // Zero means that no release is awaited.
    EXPECT_EQ(overlay.pending_release_code, 0) << "keys leave no pending release";
    EXPECT_EQ(saved().bindings[4].key, 22) << "the capture saved the settings";

    capture(5, false);
    EXPECT_TRUE(handle_overlay_event(overlay, key(escape_key)));
    EXPECT_EQ(overlay.capture_row, -1);
    // 42 is this row's default key, untouched by the cancel.
    EXPECT_EQ(settings.bindings[5].key, 42) << "Escape cancels without binding";

    // The Back button cancels a keyboard capture too, and its own release is swallowed.
    capture(6, false);
    // Cancelling happens on the press, so the release is still to come. It is remembered together
    // with its pad, which is why pad 3's release below is not consumed and leaves the wait in
    // place.
    EXPECT_TRUE(handle_overlay_event(overlay, button(back_button, 9)));
    EXPECT_EQ(overlay.capture_row, -1);
    EXPECT_FALSE(handle_overlay_event(overlay, button(back_button, 3, EventKind::gamepad_button_up)))
        << "another pad's release";
    EXPECT_TRUE(handle_overlay_event(overlay, button(back_button, 9, EventKind::gamepad_button_up)));
    EXPECT_EQ(overlay.pending_release_code, 0);

    // Nothing is captured while the window is hidden.
    overlay.game_running = true;
    overlay.open = false;
    // A capture row is set, yet the hidden window neither consumes the key nor changes the row's
    // default, 228.
    capture(7, false);
    EXPECT_FALSE(handle_overlay_event(overlay, key(30)));
    EXPECT_EQ(settings.bindings[7].key, 228);
}

TEST_F(OverlayEvents, ButtonsAndAxesAreCapturedInTheControllerColumn)
{
    capture(8, true);
    EXPECT_TRUE(handle_overlay_event(overlay, key(30))) << "keys are swallowed";
    // An axis must go beyond 18000 in either direction to bind; exactly 18000 is swallowed but
    // does not count.
    EXPECT_TRUE(handle_overlay_event(overlay, axis(0, 18000))) << "a wiggle";
    EXPECT_TRUE(handle_overlay_event(overlay, axis(0, -18000)));
    EXPECT_EQ(overlay.capture_row, 8);
    EXPECT_TRUE(handle_overlay_event(overlay, axis(0, -18001)));
    // Axis halves are stored as negative codes, -(2 * axis + 1) for the negative half and one
    // lower for the positive. Axis 0 negative gives -1, and axis 4 positive gives -10 further
    // down.
    EXPECT_EQ(settings.bindings[8].pad, -1);
    EXPECT_EQ(overlay.pending_release_code, -1);
    EXPECT_EQ(overlay.pending_release_pad, 7u);
    // The stick coming back is swallowed once it is near the centre.
    EXPECT_FALSE(handle_overlay_event(overlay, axis(1, 0))) << "another axis";
    // The wait ends only when the value is strictly within 8000 of the centre. Until then the
    // motion is passed on and the wait continues.
    EXPECT_FALSE(handle_overlay_event(overlay, axis(0, -8000)));
    EXPECT_TRUE(handle_overlay_event(overlay, axis(0, -7999)));
    EXPECT_EQ(overlay.pending_release_code, 0);

    // A trigger binds its positive half, and its release is swallowed.
    capture(15, true);
    EXPECT_TRUE(handle_overlay_event(overlay, axis(4, 32767)));
    EXPECT_EQ(settings.bindings[15].pad, -10);
    EXPECT_TRUE(handle_overlay_event(overlay, axis(4, 7999)));

    capture(9, true);
    EXPECT_TRUE(handle_overlay_event(overlay, button(3)));
    // Buttons are stored as number + 1, which keeps button 0 apart from the code 0.
    EXPECT_EQ(settings.bindings[9].pad, 4);
    EXPECT_FALSE(handle_overlay_event(overlay, button(2, 7, EventKind::gamepad_button_up))) << "another button";
    EXPECT_TRUE(handle_overlay_event(overlay, button(3, 7, EventKind::gamepad_button_up)));
    EXPECT_EQ(saved().bindings[9].pad, 4);

    // Escape cancels a controller capture; removing the pad ends a pending release.
    capture(10, true);
    EXPECT_TRUE(handle_overlay_event(overlay, key(escape_key)));
    EXPECT_EQ(overlay.capture_row, -1);
    capture(10, true);
    EXPECT_TRUE(handle_overlay_event(overlay, button(11, 5)));
    EXPECT_EQ(overlay.pending_release_code, 12);
    // A removed pad can no longer send its release, so the wait is dropped; the removal itself is
    // not consumed.
    EXPECT_FALSE(handle_overlay_event(overlay, of_kind(EventKind::gamepad_removed, 5)));
    EXPECT_EQ(overlay.pending_release_code, 0);
}

TEST_F(OverlayEvents, TheActivityListKeepsTheNewest24AndIsLogged)
{
    test::SessionLogCapture log;
    // One message more than the limit of 24, so exactly the oldest, "message 1", has to fall out.
    for (int i = 1; i <= 25; ++i)
        log_settings_activity(overlay, "message " + std::to_string(i));
    ASSERT_EQ(overlay.activity.size(), activity_limit);
    EXPECT_EQ(overlay.activity.front(), "message 2");
    EXPECT_EQ(overlay.activity.back(), "message 25");
    // The log text is checked only if the capture works here; the list checks above hold either
    // way.
    if (log.usable()) {
        EXPECT_NE(log.text().find("{\"type\":\"settings_activity\",\"message\":\"message 25\"}\n"), std::string::npos);
    }

    overlay.page = 4;
    // A status does three things: it is kept for the page, brings page 0 to the front and joins
    // the activity list.
    show_game_files_status(overlay, "Game files are missing \"x\"");
    EXPECT_EQ(overlay.game_files_status, "Game files are missing \"x\"");
    EXPECT_EQ(overlay.page, 0);
    EXPECT_EQ(overlay.activity.back(), "Game files are missing \"x\"");
}

TEST_F(OverlayEvents, RestoringDefaultsResetsPathsOptionsAndBindings)
{
    // Every value set here differs from its default, so each check below fails if the reset misses
    // it.
    store_settings_path(settings.disc, "/elsewhere/game.iso");
    settings.volume = 3;
    settings.bindings[0] = {0, 0};
    overlay.game_files_status = "old";
    capture(2, false);
    restore_default_settings(overlay);
    EXPECT_STREQ(settings.disc, "Tumblewick/Tumblewick (USA).xiso.iso");
    EXPECT_EQ(settings.volume, 100);
    EXPECT_EQ(settings.bindings[0].key, 82);
    // The application folder is not a preference; it has to survive the reset because the defaults
    // are built from it.
    EXPECT_EQ(settings.application_folder, folder.path());
    EXPECT_TRUE(overlay.game_files_status.empty());
    EXPECT_EQ(overlay.capture_row, -1);
    EXPECT_EQ(overlay.activity.back(), "Default settings restored.");
}

TEST_F(OverlayEvents, AFailedSaveBecomesActivity)
{
    // Puts a non-empty directory where the settings file belongs. Its parents now exist too, so
    // the save can fail only because of the directory. The call must not throw; the failure
    // appears as a message.
    std::filesystem::create_directories(overlay.settings_path / "in the way");
    save_overlay_settings(overlay);
    EXPECT_EQ(overlay.activity.back(), "Cannot save settings");
}

TEST_F(OverlayEvents, TheFileDialogsAnswerIsStoredOrReported)
{
    // Stages a finished dialog: the request is completed before it is polled, and picked_field
    // names the buffer that receives the path.
    auto answer = [&](host::FileDialogRequest::State state, std::string text) {
        overlay.file_picker = std::make_shared<host::FileDialogRequest>();
        overlay.picked_field = settings.disc;
        overlay.file_picker->complete(state, std::move(text));
        return finish_game_file_choice(overlay);
    };
    EXPECT_FALSE(finish_game_file_choice(overlay)) << "no dialog";
    overlay.file_picker = std::make_shared<host::FileDialogRequest>();
    overlay.picked_field = settings.disc;
    // An unanswered request is left in place so that a later poll can pick it up; an answered one
    // is released, as the check for null below shows.
    EXPECT_FALSE(finish_game_file_choice(overlay)) << "still open";
    EXPECT_NE(overlay.file_picker, nullptr);

    EXPECT_TRUE(answer(host::FileDialogRequest::State::chosen, "/discs/My Game.iso"));
    EXPECT_STREQ(settings.disc, "/discs/My Game.iso");
    EXPECT_EQ(overlay.file_picker, nullptr);

    // Only a stored path returns true; cancelling and both failures return false and leave the old
    // path.
    EXPECT_FALSE(answer(host::FileDialogRequest::State::cancelled, ""));
    EXPECT_STREQ(settings.disc, "/discs/My Game.iso");
    EXPECT_TRUE(overlay.activity.empty()) << "cancelling says nothing";

    // The slash and 2047 letters make 2048 characters before the terminator, too many for the
    // field. The path is refused whole rather than cut short.
    EXPECT_FALSE(answer(host::FileDialogRequest::State::chosen, "/" + std::string(2047, 'n')));
    EXPECT_STREQ(settings.disc, "/discs/My Game.iso");
    EXPECT_EQ(overlay.game_files_status, "Text exceeds destination capacity");

    overlay.page = 3;
    // The dialog's own error text is replaced by advice the player can follow, and page 0 is
    // shown, where that status belongs.
    EXPECT_FALSE(answer(host::FileDialogRequest::State::failed, "File dialog driver unsupported"));
    EXPECT_EQ(overlay.game_files_status, "No file picker is available on this system. Type the path instead.");
    EXPECT_EQ(overlay.page, 0);
}

} // namespace
} // namespace qorn
