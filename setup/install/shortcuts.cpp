#include "install/shortcuts.h"

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "host/window.h"
#include "install/folder_safety.h"
#include "install/install_manifest.h"
#include "install/install_sequence.h"
#include "io/file_reader.h"
#include "io/publish.h"
#include "io/text.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// A launcher is a few hundred bytes, the registration a few lines.
constexpr std::uint64_t shortcut_limit = 64 * 1024;
constexpr std::uint64_t registration_limit = 65536;

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> read_small_file(const fs::path& path, std::uint64_t limit)
{
    try {
        const FileReader reader = open_regular_file_reader(path);
        if (reader.size > limit)
            return std::nullopt;
        const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> unescape_desktop_string(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// The Exec key's words before the runner's path. A desktop's launcher may look the first word
// up as a program before it undoes the path's doubled "%" (GLib's do, and refuse an entry whose
// first word names none), so the first word is the shell, which every system has, and the
// runner's path its command name, which it starts as written ("exec" keeps the process that the
// desktop started the game's). env in its place would take a path holding "=" for a variable.
constexpr std::string_view runner_start = "sh -c \"exec \\\"\\$0\\\"\" ";

// The path of an Exec value that is exactly one quoted argument.
std::optional<std::string> quoted_program(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string program;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\\') {
            if (++i == inner.size() || std::string_view("\"`$\\").find(inner[i]) == std::string_view::npos)
                return std::nullopt;
            program += inner[i];
        } else if (c == '%') {
            if (++i == inner.size() || inner[i] != '%')
                return std::nullopt;
            program += '%';
        } else if (c == '"' || c == '`' || c == '$') {
            return std::nullopt;
        } else {
            program += c;
        }
    }
    return program;
}

// The runner of an Exec value as the launchers that this setup writes have it, or as those of
// earlier versions had it (the quoted path alone), which an uninstall or a reinstall replaces;
// nothing for any other value.
std::optional<std::string> exec_program(std::string_view value)
{
    const std::optional<std::string> text = unescape_desktop_string(value);
    if (!text)
        return std::nullopt;
    std::string_view exec = *text;
    if (exec.starts_with(runner_start))
        exec.remove_prefix(runner_start.size());
    return quoted_program(exec);
}

std::string runner_path(const fs::path& folder)
{
    return path_to_utf8(folder / "qorn");
}

// Quoted as a POSIX shell reads a double-quoted word, so that the text stays one word.
std::string shell_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The registration's lines, with whether the desktop has a launcher of the installation.
std::string registration_text(const fs::path& folder, bool desktop_launcher)
{
    const std::string location = path_to_utf8(folder);
    return fmt::format(
        "DisplayName={}\nDisplayVersion={}\nInstallLocation={}\nDisplayIcon={}\nUninstallString={} --uninstall {}\n"
        "NoModify=1\nNoRepair=1\nDesktopShortcut={}\n",
        game_title, game_version, location, runner_path(folder), shell_quoted(path_to_utf8(folder / uninstaller_name)),
        shell_quoted(location), desktop_launcher ? 1 : 0);
}

} // namespace

std::string escape_desktop_string(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += (i == 0 || i + 1 == text.size()) ? "\\s" : " "; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string desktop_exec_argument(std::string_view path)
{
    // The launcher's quoting is the shell's double quoting, and "%" starts a field code.
    std::string out;
    for (char c : shell_quoted(path)) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

std::string game_shortcut_text(const fs::path& folder)
{
    // Without a category the desktop's menu files the game under "Other"; without the window's
    // class its dock shows the running game apart from the entry, under the program's name.
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nComment=Play {}\nExec={}\nPath={}\nIcon={}\n"
                       "Terminal=false\nCategories=Game;\nStartupWMClass={}\n",
                       game_title, game_title,
                       escape_desktop_string(std::string(runner_start) + desktop_exec_argument(runner_path(folder))),
                       escape_desktop_string(path_to_utf8(folder)),
                       escape_desktop_string(path_to_utf8(folder / "resources" / "qorn.png")),
                       host::game_window_class);
}

void create_game_shortcut(const fs::path& shortcut, const fs::path& folder)
{
    const std::string text = game_shortcut_text(folder);
    try {
        publish_output_file(shortcut, bytes_of(text), true);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("Cannot save the game shortcut ({}).", inner_reason(error)));
    }
    // Desktops start only launchers that are marked executable.
    std::error_code ignored;
    fs::permissions(shortcut, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
}

bool shortcut_targets_installation(const fs::path& shortcut, const fs::path& folder) noexcept
{
    try {
        const std::optional<std::string> text = read_small_file(shortcut, shortcut_limit);
        if (!text)
            return false;
        bool in_entry = false;
        std::optional<std::string> program;
        for (std::string_view line : manifest_lines(*text)) {
            if (line.starts_with('['))
                in_entry = line == "[Desktop Entry]";
            else if (in_entry && line.starts_with("Exec="))
                program = exec_program(line.substr(5));
        }
        return program && fs::path(*program).lexically_normal() == fs::path(runner_path(folder)).lexically_normal();
    } catch (...) {
        return false;
    }
}

fs::path registration_path()
{
    return known_folder_path(KnownFolder::data) / "qorn" / "uninstall" / "QORNRecomp.cfg";
}

std::optional<std::map<std::string, std::string>> read_registration(const fs::path& file)
{
    const std::optional<std::string> text = read_small_file(file, registration_limit);
    if (!text)
        return std::nullopt;
    std::map<std::string, std::string> values;
    for (std::string_view line : manifest_lines(*text)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            values.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return values;
}

void register_installation(const fs::path& folder, std::optional<bool> desktop_shortcut)
{
    create_game_shortcut(known_folder_path(KnownFolder::menu) / shortcut_name, folder);

    const fs::path desktop = known_folder_path(KnownFolder::desktop) / shortcut_name;
    const bool points_here = shortcut_targets_installation(desktop, folder);
    const bool wanted = desktop_shortcut.value_or(points_here);
    if (wanted) {
        create_game_shortcut(desktop, folder);
    } else if (points_here) {
        std::error_code ignored;
        fs::remove(desktop, ignored);
    }

    const std::string text = registration_text(folder, wanted);
    try {
        publish_output_file(registration_path(), bytes_of(text), true);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("Cannot register the uninstaller ({}).", inner_reason(error)));
    }
}

std::vector<RegistrationFile> registration_files(const fs::path& folder, std::optional<bool> desktop_shortcut)
{
    const std::string launcher = game_shortcut_text(folder);
    std::vector<RegistrationFile> files = {{known_folder_path(KnownFolder::menu) / shortcut_name, launcher}};
    const fs::path desktop = known_folder_path(KnownFolder::desktop) / shortcut_name;
    const bool wanted = desktop_shortcut.value_or(shortcut_targets_installation(desktop, folder));
    if (wanted)
        files.push_back({desktop, launcher});
    files.push_back({registration_path(), registration_text(folder, wanted)});
    return files;
}

} // namespace qorn::setup
