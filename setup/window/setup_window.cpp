/*
 * Holds the logic of the setup window and the loop that runs it. Commands from the view reach
 * SetupWindow, which checks the controls, copies them into a job and starts a worker thread that
 * installs or uninstalls. Worker and window meet in SetupUiState: its fields are guarded by a
 * lock, and a generation number that rises with changes tells the timer when to refresh the
 * controls. run_setup_window either captures a picture for a preview or waits for events, ticks
 * and draws until the window is closed, and then joins the worker.
 */
#include "window/setup_window.h"

#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/file_dialog.h"
#include "host/process.h"
#include "host/window.h"
#include "io/failure_text.h"
#include "install/folder_safety.h"
#include "install/install_manifest.h"
#include "install/install_sequence.h"
#include "install/installed_image.h"
#include "install/shortcuts.h"
#include "install/uninstall.h"
#include "io/output_file.h"
#include "io/text.h"
#include "setup_log.h"
#include "setup_ui_state.h"
#include "window/preview_capture.h"
#include "window/setup_view.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// Also the longest that the loop waits for an event, and so about how late the controls may follow
// the worker.
constexpr int timer_period_ms = 100;

// A copy of the controls taken at the press, so that the worker never reads the controls while the
// window's thread changes them.
struct SetupJob {
    std::string image;
    std::string folder;
    bool keep_copy = true;
    bool desktop_shortcut = false;
};

bool holds_text(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Whether the manifest of an existing installation lists its own copy of the image; nothing
// when the manifest is not one that the window reads.
std::optional<bool> manifest_lists_copy(const fs::path& folder)
{
    const fs::path manifest = folder / install_manifest_name;
    if (!path_exists(manifest))
        return std::nullopt;
    std::string text;
    try {
        // An unreadable manifest must not keep the window from opening, so it counts as none and
        // the default choices stand.
        text = read_manifest_file(manifest, "Invalid installation manifest.", "Cannot read the installation manifest.");
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    // The window reads one byte less than an install does.
    if (text.size() >= install_manifest_limit - 1)
        return std::nullopt;
    // The lines are views into `text`, which has to stay alive and unchanged while they are used.
    const std::vector<std::string_view> lines = manifest_lines(text);
    if (lines.empty() || lines.front() != install_manifest_magic)
        return std::nullopt;
    // Starts after the first line, which is the magic just checked, and accepts the path with
    // either kind of slash.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i] == "data/local/game.iso" || lines[i] == "data\\local\\game.iso")
            return true;
    return false;
}

// A path as the text of a box, which holds UTF-8 alone: a path that is not is left out, for
// the player to choose another.
std::string box_text(const fs::path& path)
{
    return is_valid_utf8(path.native()) ? path.native() : std::string();
}

// The body of the worker thread. Success sets `done`, a standard exception sets the error, and
// both paths then clear `busy`. Each change raises the generation, since timer_tick otherwise
// takes the state as unchanged.
void setup_job_thread(const SetupJob& job, SetupContext& context)
{
    SetupUiState& state = *context.state;
    try {
        if (state.uninstall_mode) {
            uninstall(job.folder, context);
        } else {
            InstallRequest request;
            request.game_image = job.image;
            request.install_folder = job.folder;
            request.copy_game_image = job.keep_copy;
            request.desktop_shortcut = job.desktop_shortcut;
            request.register_installation = true;
            install(request, context);
        }
        {
            std::lock_guard guard(state.lock);
            state.done = true;
            ++state.generation;
        }
    } catch (const std::exception& error) {
        const std::string message = failure_text(error);
        log_install_error(message);
        std::lock_guard guard(state.lock);
        state.error = message;
        state.phase = "Setup did not finish. You can correct the problem and try again.";
        ++state.generation;
    }
    // The guards above end with their blocks, so this thread does not lock twice. As `busy` falls
    // last, a reader that sees the job ended also finds its result; for a moment `done` and `busy`
    // may both be true, and the primary button stays disabled meanwhile.
    std::lock_guard guard(state.lock);
    state.busy = false;
    ++state.generation;
}

// Where a picker opens for the text of its box; a relative path is taken from the working
// folder, as the install takes it.
std::string picker_start(host::FileDialogKind kind, const std::string& text)
{
    // Text that names no path, or a path that cannot be made absolute, gives an empty start.
    if (text.empty() || !names_a_path(text))
        return {};
    std::error_code error;
    const fs::path path = fs::absolute(utf8_to_path(text), error);
    return error ? std::string() : host::file_dialog_start(kind, path);
}

std::uint32_t window_dpi(const host::InterfaceSurface& surface)
{
    // A display scale of 1 is 96 DPI and 1.25 is 120; rounding takes up the small errors of the
    // float.
    return static_cast<std::uint32_t>(std::lround(96.0f * surface.display_scale()));
}

} // namespace

SetupWindow::SetupWindow(SetupContext& context) : context_(context), state_(*context.state)
{
    // A replaceable hook, which by default puts the thread into the shared state. Assigning to a
    // std::thread that is still joinable ends the program, so start_setup_job joins the previous
    // one first. The lambda holds `this`, so the window must stay at its address.
    start_thread = [this](std::function<void()> body) { state_.worker = std::thread(std::move(body)); };
}

bool SetupWindow::uninstall_window() const
{
    return state_.uninstall_mode;
}

// Fills the controls before the first frame. Uninstalling shows only the target folder. Otherwise
// the folder starts as the default one, gives way to a registered one that still holds a manifest,
// and then decides the check boxes and the image.
void SetupWindow::load_initial_values()
{
    if (uninstall_window()) {
        controls.folder_text = path_to_readable_utf8(state_.uninstall_target);
        controls.keep_copy = true;
        controls.desktop_shortcut = false;
        controls.inputs_visible = false;
        std::lock_guard guard(state_.lock);
        state_.phase = "Press Uninstall to remove this installation.";
        ++state_.generation;
        return;
    }
    // From the file system's own form of the data folder, so that a home folder reached
    // through a link does not make the default folder one that the install refuses.
    const fs::path data = known_folder_path(KnownFolder::data);
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(data, error);
    // When the path cannot be resolved, the data folder is used as it was given.
    fs::path folder = (error ? data : canonical) / game_title;
    bool keep = true;
    bool shortcut = false;
    const std::optional<std::map<std::string, std::string>> registration = read_registration();
    if (registration) {
        if (const auto location = registration->find("InstallLocation"); location != registration->end()) {
            // A location that is no UTF-8, or that holds a NUL (of which the host would read only
            // what comes before it), names no folder that the setup registered.
            const std::string& text = location->second;
            if (names_a_path(text)) {
                const fs::path registered = utf8_to_path(text);
                if (registered.is_absolute() && path_exists(registered / install_manifest_name))
                    folder = registered;
            }
        }
    }
    // Both choices of an earlier installation count only if its manifest can be read. The
    // shortcut's value is text: "0" clears the box, other text ticks it, and a missing value
    // leaves it clear.
    if (const std::optional<bool> lists_copy = manifest_lists_copy(folder)) {
        keep = *lists_copy;
        if (registration)
            if (const auto value = registration->find("DesktopShortcut"); value != registration->end())
                shortcut = value->second != "0";
    }
    const fs::path image = find_installed_game_image(folder, keep);
    controls.image_text = box_text(image);
    controls.folder_text = box_text(folder);
    controls.keep_copy = keep;
    controls.desktop_shortcut = shortcut;
}

bool SetupWindow::setup_inputs_ready() const
{
    // Uninstalling needs no input. Otherwise both boxes must hold something besides spaces, tabs
    // and line ends; whether the paths exist is not asked here.
    return uninstall_window() || (holds_text(controls.image_text) && holds_text(controls.folder_text));
}

void SetupWindow::update_primary_button()
{
    bool busy, done;
    {
        std::lock_guard guard(state_.lock);
        busy = state_.busy;
        done = state_.done;
    }
    // Disabled during a job. After a finished install it stays enabled, to play; after a finished
    // uninstall it is disabled. In the remaining case the inputs decide.
    controls.primary_enabled = !busy && (done ? !uninstall_window() : setup_inputs_ready());
}

void SetupWindow::invalidate_progress_area()
{
    ++repaint_count_;
    progress_invalid_ = true;
}

// Brings the controls in line with what the worker has reported. The fields are copied under the
// lock and acted on after it is released, because update_primary_button takes the same lock.
void SetupWindow::timer_tick()
{
    bool busy, done;
    std::uint32_t percent, stage;
    std::uint64_t generation;
    {
        std::lock_guard guard(state_.lock);
        busy = state_.busy;
        done = state_.done;
        percent = state_.percent;
        stage = state_.stage;
        generation = state_.generation;
    }
    // After a stop request the window closes here, at the first tick that finds no job running.
    if (stopping_ && !busy) {
        closed_ = true;
        return;
    }
    // Whole seconds, so 12345 ms count as 12. A running job thus refreshes the window about once a
    // second even when it reports nothing new, and an idle window is not redrawn.
    const std::uint64_t elapsed = busy ? (current_tick() - state_.start_tick) / 1000 : 0;
    if (generation == last_generation_ && elapsed == last_elapsed_)
        return;
    last_generation_ = generation;
    last_elapsed_ = elapsed;
    controls.progress_position = percent;
    if (busy) {
        // During a job the close button means cancel. It is offered for an install up to stage 3
        // and until a cancel has been asked for; a running uninstall cannot be cancelled.
        controls.close_enabled = !uninstall_window() && stage <= 3 && !state_.cancel_requested.load();
    } else {
        // Also undoes the disabled inputs and the cancelling text that a job leaves behind. After
        // success the inputs stay disabled.
        controls.close_enabled = true;
        controls.inputs_enabled = !done;
        update_primary_button();
        controls.primary_text = uninstall_window() ? "Uninstall" : done ? "Play game" : "Install";
        controls.close_text = "Close";
    }
    invalidate_progress_area();
}

void SetupWindow::command(SetupCommand command)
{
    switch (command) {
    case SetupCommand::browse_image:
    case SetupCommand::browse_folder:
        // The picker is set only by the interactive loop; without one, browsing does nothing.
        if (pick_setup_path)
            pick_setup_path(command == SetupCommand::browse_folder);
        break;
    case SetupCommand::primary: {
        bool done;
        {
            std::lock_guard guard(state_.lock);
            done = state_.done;
        }
        // Exceptions from either call go up to draw_frame, which shows them in the window.
        if (done && !uninstall_window())
            play();
        else
            start_setup_job();
        break;
    }
    case SetupCommand::close: close_request(); break;
    }
}

void SetupWindow::choose_path(bool folder, const std::string& path)
{
    (folder ? controls.folder_text : controls.image_text) = path;
    update_primary_button();
}

void SetupWindow::close_request()
{
    bool busy;
    {
        std::lock_guard guard(state_.lock);
        busy = state_.busy;
    }
    // Idle, the window closes at once. During an install the request only asks the worker to
    // cancel, and the window stays open. During an uninstall it has no effect.
    if (!busy) {
        closed_ = true;
    } else if (!uninstall_window()) {
        state_.cancel_requested.exchange(true);
        controls.close_text = "Cancelling\u2026";
        controls.close_enabled = false;
    }
}

void SetupWindow::stop_request()
{
    // Set before the close request, so that a job still running is followed by closing the window
    // in timer_tick. A plain close request only cancels.
    stopping_ = true;
    close_request();
}

void SetupWindow::show_error(const std::string& message)
{
    {
        std::lock_guard guard(state_.lock);
        // A painting failure that repeats while its error is shown would otherwise repaint
        // without end.
        if (state_.error == message)
            return;
        state_.error = message;
        ++state_.generation;
    }
    invalidate_progress_area();
}

void SetupWindow::play()
{
    // Takes the folder from the box, and leaves the setup window open after the launch.
    const fs::path runner = utf8_to_path(controls.folder_text) / "qorn";
    check_host_call(host::start_detached_program(runner, {}), "Cannot launch the game");
}

void SetupWindow::start_setup_job()
{
    // The previous job's thread may have ended but still needs joining before start_thread can
    // assign a new one.
    if (state_.worker.joinable())
        state_.worker.join();
    SetupJob job;
    job.image = controls.image_text;
    // The folder box of the uninstall window only shows the folder, which need not be UTF-8.
    job.folder = uninstall_window() ? state_.uninstall_target.native() : controls.folder_text;
    job.keep_copy = controls.keep_copy;
    job.desktop_shortcut = controls.desktop_shortcut;
    // Checked before any shared state changes, so a refused press leaves the window as it was.
    if (!setup_inputs_ready())
        throw std::runtime_error("Choose your game image and installation folder first.");
    {
        // Set before the thread exists, so that the worker's own reports cannot be overwritten by
        // this reset and the next frame already sees a running job.
        std::lock_guard guard(state_.lock);
        state_.busy = true;
        state_.done = false;
        state_.error.clear();
        state_.percent = 0;
        state_.stage = 0;
        ++state_.generation;
    }
    // A cancel left over from an earlier job would otherwise still stand for the new one.
    state_.cancel_requested.exchange(false);
    state_.start_tick = current_tick();
    controls.inputs_enabled = false;
    controls.primary_enabled = false;
    controls.close_text = "Cancel";
    try {
        // The job is copied into the thread. The context is captured by reference and so has to
        // outlive the worker, which run_setup_window ensures by joining before it returns.
        start_thread([job, &context = context_] { setup_job_thread(job, context); });
    } catch (const std::exception&) {
        // No job runs, so the window goes back to where it was before the press.
        {
            std::lock_guard guard(state_.lock);
            state_.busy = false;
            ++state_.generation;
        }
        controls.inputs_enabled = true;
        controls.close_text = "Close";
        controls.close_enabled = true;
        update_primary_button();
        throw;
    }
}

void run_setup_window(const fs::path& preview, SetupContext& context)
{
    SetupUiState& state = *context.state;
    SetupWindow window(context);
    window.load_initial_values();

    SetupView view;
    std::string error;
    const bool uninstalling = state.uninstall_mode;
    if (!preview.empty()) {
        // A preview DPI of 0 means none was given and falls back to 96.
        const std::uint32_t dpi = state.preview_dpi != 0 ? state.preview_dpi : 96;
        const WindowScale scale{dpi, 1.0f};
        std::unique_ptr<host::InterfaceSurface> picture =
            host::InterfaceSurface::open_picture(scale.pixels(client_width), scale.pixels(client_height), error);
        if (!picture)
            throw std::runtime_error("Cannot open the installer (" + error + ").");
        view.attach(std::move(picture), context.resources.icon_png, dpi);
        state.dpi = dpi;
        window.update_primary_button();
        capture_setup_preview(window, view, state, preview);
        return;
    }

    std::unique_ptr<host::InterfaceSurface> surface = host::InterfaceSurface::open_window(
        uninstalling ? "Tumblewick \u2014 Uninstall" : "Tumblewick \u2014 Setup", client_width, client_height, error);
    if (!surface)
        throw std::runtime_error("Cannot open the installer (" + error + ").");
    const std::uint32_t dpi = window_dpi(*surface);
    view.attach(std::move(surface), context.resources.icon_png, dpi);
    state.dpi = dpi;
    window.update_primary_button();
    if (const SetupIcon& icon = view.icon(); !icon.rgba.empty())
        host::set_window_icon(view.surface().window(), static_cast<std::uint32_t>(icon.size),
                              static_cast<std::uint32_t>(icon.size), icon.rgba);

    // The desktop's dialogs answer on a thread of their own; the answer is taken by the loop.
    std::shared_ptr<host::FileDialogRequest> dialog;
    bool dialog_for_folder = false;
    window.pick_setup_path = [&](bool folder) {
        // Only one picker is open at a time; a press while it waits for an answer is ignored.
        if (dialog && dialog->state() == host::FileDialogRequest::State::pending)
            return;
        // The answer holds just the text, so the box it belongs to is remembered here.
        dialog_for_folder = folder;
        std::vector<host::FileFilter> filters;
        if (!folder)
            filters = {{"Xbox disc images (*.iso)", "iso"}, {"All files", "*"}};
        const host::FileDialogKind kind = folder ? host::FileDialogKind::open_folder : host::FileDialogKind::open_file;
        dialog = host::show_file_dialog(view.surface().window(), kind,
                                        folder ? "Choose an installation folder" : "Select your Tumblewick ISO",
                                        std::move(filters), picker_start(kind, folder ? window.controls.folder_text
                                                                                      : window.controls.image_text));
    };
    // True when an answer came, which the window then shows. Taken on the answer's own event.
    auto take_dialog_answer = [&] {
        if (!dialog)
            return false;
        const host::FileDialogRequest::State answer = dialog->state();
        if (answer == host::FileDialogRequest::State::pending)
            return false;
        // An answer that is neither a choice nor a failure changes no control. The request is
        // dropped in every case, which lets the next press open a picker.
        if (answer == host::FileDialogRequest::State::chosen)
            window.choose_path(dialog_for_folder, dialog->text());
        else if (answer == host::FileDialogRequest::State::failed)
            window.show_error(host::no_file_picker_message);
        dialog.reset();
        return true;
    };

    // Painting and the timer report their failures in the window, as its commands do.
    auto guarded = [&window](auto&& work) {
        // Stops only exceptions derived from std::exception; others leave the loop.
        try {
            work();
        } catch (const std::exception& failure) {
            window.show_error(failure_text(failure));
        }
    };
    view.surface().show();
    guarded([&] { view.draw_frame(window, state); });
    std::uint64_t next_tick = current_tick() + timer_period_ms;
    int frames_wanted = 1;
    while (!window.closed()) {
        const std::uint64_t now = current_tick();
        // With the next tick at 1100 and the time at 1030 the wait is 70 ms. An overdue tick waits
        // 0, since the unsigned subtraction would wrap round to a huge number.
        const int wait = now >= next_tick ? 0 : static_cast<int>(next_tick - now);
        host::Event event;
        const bool woken = view.surface().wait_event(event, wait);
        if (woken && event.kind == host::EventKind::file_dialog_answered) {
            // Nothing else draws the answer: no input comes with it.
            guarded([&] {
                if (take_dialog_answer())
                    frames_wanted = 2;
            });
        } else if (woken) {
            view.forward_event(event);
            // A quit caused by a stop signal has to end the window even if a job must finish
            // first; other quits act like the close button.
            if (event.kind == host::EventKind::quit && event.stop_signal) {
                window.stop_request();
            } else if (event.kind == host::EventKind::window_close_requested || event.kind == host::EventKind::quit) {
                window.close_request();
            } else if (event.kind == host::EventKind::window_display_scale_changed) {
                guarded([&] {
                    const std::uint32_t changed = window_dpi(view.surface());
                    view.change_dpi(context.resources.icon_png, changed);
                    state.dpi = changed;
                });
            }
            // The interface library settles an input over two frames.
            frames_wanted = 2;
        }
        if (current_tick() >= next_tick) {
            // Counted from now and not from the missed tick, so a slow frame is not followed by a
            // burst of ticks.
            next_tick = current_tick() + timer_period_ms;
            guarded([&] { window.timer_tick(); });
        }
        // Either an event or the tick may have closed the window, and then no further frame is
        // drawn.
        if (window.closed())
            break;
        if (frames_wanted > 0 || window.progress_invalid() || view.wants_frame()) {
            // Cleared before drawing, so that an error raised during the frame marks the window
            // again and gets a frame of its own.
            window.validate();
            guarded([&] { view.draw_frame(window, state); });
            if (frames_wanted > 0)
                --frames_wanted;
        }
    }
    // A std::thread destroyed while joinable ends the program. `busy` falls slightly before the
    // thread's function returns, so even a window closed when idle may have to wait here briefly.
    if (state.worker.joinable())
        state.worker.join();
}

} // namespace qorn::setup
