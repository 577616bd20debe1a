/*
 * Turns the command line into one run of the setup and the result into an exit code. The arguments
 * are tried in a fixed order: preview, silent install, uninstall, and at last the plain window.
 * Values that the window or the progress reports need are written into the shared SetupUiState
 * before the job or window starts. A failure inside a mode is thrown up to the end of setup_main,
 * which logs it, prints it and returns 1; an UnknownForm also brings out the usage lines.
 */
#include "setup_main.h"

#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/message_box.h"
#include "host/process.h"
#include "io/failure_text.h"
#include "install/folder_safety.h"
#include "install/install_manifest.h"
#include "install/install_sequence.h"
#include "install/shortcuts.h"
#include "install/uninstall.h"
#include "io/decimal_text.h"
#include "io/output_file.h"
#include "io/text.h"
#include "setup_log.h"
#include "setup_ui_state.h"
#include "window/setup_window.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// Ten seconds, the limit passed on when --wait names a process.
constexpr std::uint32_t longest_wait_ms = 10000;

// A command line that the forms do not take: its reason is followed by the forms.
class UnknownForm : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse_form(const char* message)
{
    throw UnknownForm(message);
}

// A value that its place in a form does not take, named by the option (or the form and the
// argument's name).
[[noreturn]] void refuse_value(std::string_view message, std::string_view option, std::string_view value)
{
    throw UnknownForm(refused_value_text(message, option, value));
}

std::uint32_t option_number(std::string_view option, const std::string& value)
{
    // The parser knows just the text, so its error is thrown again as an UnknownForm that names
    // the option and the value and so also brings out the usage lines.
    try {
        return parse_option_number(value);
    } catch (const std::runtime_error& error) {
        refuse_value(error.what(), option, value);
    }
}

// Whether the program is the uninstaller that an installation keeps beside its manifest.
bool is_kept_uninstaller(const fs::path& program)
{
    // Both conditions are needed: the name alone would match a setup renamed that way, the
    // manifest alone a setup that was saved into an installation folder.
    return program.filename() == uninstaller_name && path_exists(program.parent_path() / install_manifest_name);
}

// The kept uninstaller tells only its own forms: an installation is installed and updated by
// the setup that the player downloads, which the install says when it is started from one.
void tell_forms(const std::string& program, bool kept_uninstaller)
{
    static constexpr std::string_view setup_forms[] = {
        "", " --silent-install IMAGE FOLDER [--no-register] [--reference-disc] [--cancel-after-percent N]",
        " --uninstall FOLDER [--silent]", " --preview OUT.bmp [--dpi N]", " --preview-progress OUT.bmp [--dpi N]"};
    static constexpr std::string_view uninstaller_forms[] = {"", " --uninstall FOLDER [--silent]"};
    // The two arrays differ in length and so in type; the explicit span gives both branches of the
    // conditional one type.
    const std::span<const std::string_view> forms =
        kept_uninstaller ? std::span<const std::string_view>(uninstaller_forms) : setup_forms;
    std::string text;
    // The first line starts with "Usage: " and later ones with seven spaces, so the forms line up.
    // The program name is outside text and is made terminal-safe; the forms are constants.
    for (const std::string_view form : forms)
        text += (text.empty() ? "Usage: " : "\n       ") + terminal_text(program) + std::string(form);
    tell_own_lines(text);
}

// The preview forms: "--preview" or "--preview-progress", the picture's path, and optionally
// "--dpi" with its number.
bool run_preview_form(const std::vector<std::string>& arguments, SetupContext& context)
{
    const std::size_t count = arguments.size();
    // A wrong shape returns false instead of throwing: "--preview OUT.bmp --dpi" has three
    // arguments, matches no other form either, and ends in setup_main as "Unknown installer
    // arguments".
    if (!(count == 2 || (count == 4 && arguments[2] == "--dpi")) ||
        (arguments[0] != "--preview" && arguments[0] != "--preview-progress"))
        return false;
    SetupUiState& state = *context.state;
    if (count == 4) {
        const std::uint32_t dpi = option_number("--dpi", arguments[3]);
        if (dpi < 96 || dpi > 384)
            refuse_value("Preview DPI must be 96..384", "--dpi", arguments[3]);
        state.preview_dpi = dpi;
    }
    if (arguments[0] == "--preview-progress") {
        // Sample values for a picture of a running installation. Setting busy also makes
        // capture_setup_preview skip its idle repaint check, and the new generation keeps the rule
        // for writers of the guarded fields.
        std::lock_guard guard(state.lock);
        state.busy = true;
        state.percent = 47;
        state.stage = 3;
        state.phase = "Copying your game image";
        state.start_tick = current_tick();
        ++state.generation;
    }
    run_setup_window(arguments[1], context);
    return true;
}

void run_silent_install(const std::vector<std::string>& arguments, SetupContext& context)
{
    InstallRequest request;
    request.game_image = arguments[1];
    request.install_folder = arguments[2];
    // Options start at index 3, after the form's name, the image and the folder.
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--no-register") {
            request.register_installation = false;
        } else if (option == "--reference-disc") {
            request.copy_game_image = false;
        } else if (option == "--cancel-after-percent" && i + 1 < arguments.size()) {
            // The increment consumes the value. When --cancel-after-percent comes last without
            // one, the condition above fails and it is refused as an unknown option.
            const std::string& value = arguments[++i];
            const std::uint32_t percent = option_number(option, value);
            if (percent > 100)
                refuse_value("Cancellation percentage must be 0..100", option, value);
            // report_install_progress compares against this during stage 3; 0 asks for
            // cancellation at that stage's first report.
            context.state->cancel_after_percent = percent;
        } else {
            refuse_form("Unknown installer option");
        }
    }
    if (request.game_image.empty())
        refuse_value("The game image argument is empty.", "--silent-install IMAGE", "");
    if (request.install_folder.empty())
        refuse_value("The installation folder argument is empty.", "--silent-install FOLDER", "");
    install(request, context);
}

} // namespace

std::uint32_t parse_option_number(const std::string& text)
{
    std::uint64_t value = 0;
    // The 64-bit value lets 4294967296 be seen as too large; narrowed first, it would have become
    // 0 and passed.
    if (read_decimal_text(text, value) != DecimalText::number || value > 0xFFFFFFFF)
        throw std::runtime_error("Invalid numeric installer option");
    return static_cast<std::uint32_t>(value);
}

int setup_main(int argc, char** argv, const SetupResources& resources, const TargetKnowledge& knowledge)
{
    if (const fs::path logs = setup_log_folder(); !logs.empty())
        open_setup_log(logs);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Taken before the kept uninstaller's arguments are filled in below, so a start without
    // arguments still shows its errors in a box.
    bool interactive = arguments.empty();
    SetupContext context{resources, &knowledge, {}, &setup_ui_state()};
    try {
        // Previews come before the program's path is looked up, so they run with context.program
        // empty.
        if (run_preview_form(arguments, context))
            return 0;
        if (arguments.size() >= 3 && arguments[0] == "--silent-install") {
            context.program = host::executable_path();
            run_silent_install(arguments, context);
            return 0;
        }

        context.program = host::executable_path();
        check_host_call(!context.program.empty(), "Cannot locate Setup");
        // The uninstaller that an installation keeps, started from the desktop without a word.
        if (arguments.empty() && is_kept_uninstaller(context.program))
            arguments = {"--uninstall", context.program.parent_path().string()};

        if (arguments.size() >= 2 && arguments[0] == "--uninstall") {
            SetupUiState& state = *context.state;
            if (arguments[1].empty())
                refuse_value("The installation folder argument is empty.", "--uninstall FOLDER", "");
            state.uninstall_target = normalize_install_folder(arguments[1]);
            bool silent = false;
            std::uint32_t wait_for = 0;
            for (std::size_t i = 2; i < arguments.size(); ++i) {
                if (arguments[i] == "--silent")
                    silent = true;
                else if (arguments[i] == "--wait" && i + 1 < arguments.size())
                    wait_for = option_number("--wait", arguments[++i]);
                else
                    refuse_form("Unknown uninstaller option");
            }
            // Set once all options have parsed; a refused option on a typed command line therefore
            // reports on standard error without a box.
            interactive = !silent;
            // Zero stands for no wait, so "--wait 0" equals leaving it out. The wait comes before
            // either kind of uninstall begins.
            if (wait_for != 0)
                host::wait_for_process_end(wait_for, longest_wait_ms);
            if (silent) {
                uninstall(state.uninstall_target, context);
            } else {
                state.uninstall_mode = true;
                run_setup_window({}, context);
            }
            return 0;
        }
        if (!arguments.empty())
            refuse_form("Unknown installer arguments");
        run_setup_window({}, context);
        return 0;
    } catch (const std::exception& error) {
        const std::string message = failure_text(error);
        // A script or a terminal reads the reason where it reads every other program's.
        tell_failure(message);
        // Usage lines help with a mistyped command, not with a failed installation, so other
        // errors print their message alone.
        if (dynamic_cast<const UnknownForm*>(&error) != nullptr) {
            bool kept_uninstaller = false;
            try {
                // The path is still empty when a preview option was refused, for example "--dpi
                // 90", so it is looked up here.
                kept_uninstaller =
                    is_kept_uninstaller(context.program.empty() ? host::executable_path() : context.program);
            } catch (const std::exception&) {
                // A program that cannot tell where it is tells the setup's forms.
            }
            tell_forms(argc > 0 && argv[0] != nullptr && *argv[0] != '\0' ? fs::path(argv[0]).filename().string()
                                                                            : std::string("qorn-setup"),
                       kept_uninstaller);
        }
        if (interactive)
            host::show_error_box(game_title, message);
        return 1;
    }
}

} // namespace qorn::setup
