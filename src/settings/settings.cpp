/*
 * Moves the settings record between memory and its text file, and derives paths, volume and aspect
 * ratio from it. A caller fills the record with default_settings first, because reading only
 * overlays the keys that the file names. read_settings bounds and loads the bytes, then
 * parse_settings_text applies them line by line, so a fault leaves the earlier lines in effect.
 * write_settings goes the other way through format_settings_text and replaces the file by way of a
 * staged copy.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "host/file.h"
#include "io/file_reader.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
#include "io/text.h"
#include "recording/session_log.h"

namespace qorn {
namespace {

// Pairs a key with a pointer to its member, so one loop in apply_line serves all the flags.
struct BoolKey {
    std::string_view name;
    bool Settings::*field;
};

// In the writer's order, which interleaves them with the numbers below.
constexpr BoolKey bool_keys[] = {
    {"show_fps", &Settings::show_fps},
    {"muted", &Settings::muted},
    {"mute_on_focus_loss", &Settings::mute_on_focus_loss},
    {"vsync", &Settings::vsync},
    {"fullscreen", &Settings::fullscreen},
    {"unlimited_render_distance", &Settings::unlimited_render_distance},
    {"upscaled_movies", &Settings::upscaled_movies},
    {"upscaled_hud", &Settings::upscaled_hud},
    {"corrected_subtitles", &Settings::corrected_subtitles},
    {"classic_rolling_sound", &Settings::classic_rolling_sound},
    {"discord_presence", &Settings::discord_presence},
};

// An optional '-', then one or more decimal digits, in the range of a 32-bit signed integer.
std::optional<std::int32_t> strict_integer(std::string_view text)
{
    // Only one '-' is skipped, so "--5", "+5", "5 " and "" all fail the digit test.
    std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int32_t value = 0;
    // The digit test does not bound the size: "2147483648" passes it, and from_chars then reports
    // it as out of range.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_missing_file_error(const std::error_code& error)
{
    // With these errors the path cannot lead to an existing file, so read_settings keeps the
    // defaults; other errors, such as denied access, are thrown.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::filename_too_long || error == std::errc::invalid_argument;
}

// One line, already split from its line feed and stripped of one carriage return.
void apply_line(Settings& settings, std::string_view line)
{
    // The split is at the first '=', so "disc=a=b.iso" keeps "a=b.iso" as its value. A line
    // without one is ignored.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    // Paths are stored NUL-terminated, so a zero byte inside one would silently cut it short. The
    // check comes before the name is looked at and so covers unknown keys too.
    if (value.find('\0') != std::string_view::npos)
        throw std::runtime_error("Settings contain an embedded zero byte");
    if (name == "executable") {
        store_settings_path(settings.executable, value);
        return;
    }
    if (name == "disc") {
        store_settings_path(settings.disc, value);
        return;
    }
    // Paths are dealt with above because the remaining keys take integers. A value that is not one
    // leaves the field as it was and does not stop the read.
    const std::optional<std::int32_t> number = strict_integer(value);
    if (!number)
        return;
    const std::int32_t n = *number;
    for (const BoolKey& key : bool_keys)
        if (name == key.name) {
            // Any non-zero number turns a flag on, 2 and -1 included.
            settings.*key.field = n != 0;
            return;
        }
    // These three are clamped, so "volume=250" becomes 100. The settings below have gaps in their
    // ranges or fixed choices, and an unsuitable number there is ignored: "refresh_rate=20" keeps
    // the previous rate.
    if (name == "volume")
        settings.volume = std::clamp(n, 0, 100);
    else if (name == "aspect")
        settings.aspect = std::clamp(n, 0, 2);
    else if (name == "resolution")
        settings.resolution = std::clamp(n, 1, 4);
    else if (name == "refresh_rate") {
        if (n == 0 || (n >= 30 && n <= 1000))
            settings.refresh_rate = n;
    } else if (name == "antialiasing") {
        if (n >= 0 && n <= 6)
            settings.antialiasing = n;
    } else if (name == "anisotropy") {
        if (n == 0 || n == 1 || n == 2 || n == 4 || n == 8 || n == 16)
            settings.anisotropy = n;
    } else if (name.starts_with("key_") || name.starts_with("pad_")) {
        const bool pad = name.starts_with("pad_");
        // Both prefixes are four characters long: "pad_left_trigger" leaves "left_trigger", which
        // is looked up among the actions.
        const std::string_view action = name.substr(4);
        for (std::size_t i = 0; i < action_count; ++i)
            if (game_actions[i].name == action) {
                // A code that fails its check leaves the binding alone. Nothing here compares
                // actions, so two of them may share one code.
                if (pad && is_valid_pad_code(n))
                    settings.bindings[i].pad = n;
                else if (!pad && is_bindable_key(n))
                    settings.bindings[i].key = n;
                return;
            }
    }
}

} // namespace

void default_settings(Settings& settings, std::filesystem::path application_folder)
{
    // The fresh record has every binding at 0, so the default bindings must be set after this. The
    // folder was taken by value, so a caller may pass the record's own folder even though this
    // line clears it.
    settings = Settings{};
    store_settings_path(settings.executable, "data/local/default.xbe");
    store_settings_path(settings.disc, "Tumblewick/Tumblewick (USA).xiso.iso");
    reset_default_bindings(settings.bindings);
    settings.application_folder = std::move(application_folder);
}

void store_settings_path(char (&field)[settings_path_capacity], std::string_view text)
{
    // The test is >= to leave room for the terminator: 2047 bytes fit, 2048 do not. It precedes
    // the copy, so a failure changes nothing.
    if (text.size() >= settings_path_capacity)
        throw std::runtime_error("Text exceeds destination capacity");
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

void parse_settings_text(Settings& settings, std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool applied = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a line feed; start then becomes size + 1, which ends the loop.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.back() == '\r')
            line.remove_suffix(1);
        // A line holding only a carriage return passes the first test and is empty only now.
        if (line.empty())
            continue;
        try {
            apply_line(settings, line);
        } catch (const std::runtime_error& error) {
            // The message is passed on, together with whether an earlier line got through, which
            // settings_read_notice needs to choose its wording.
            throw SettingsReadError(error.what(), applied);
        }
        // Blank lines and comments do not reach this point, so a fault after nothing but those
        // still counts as nothing read.
        applied = true;
    }
}

void read_settings(Settings& settings, const std::filesystem::path& file)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    if (error && !is_missing_file_error(error))
        throw std::filesystem::filesystem_error("exists", file, error);
    if (!exists)
        return;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        throw std::filesystem::filesystem_error("file_size", file, error);
    // Checked before opening, so an oversized file is refused without being read.
    if (size > settings_file_limit)
        throw SettingsReadError("Settings file exceeds 16 KiB", false);

    std::vector<std::uint8_t> bytes;
    try {
        const FileReader reader = open_regular_file_reader(file);
        // The file may have changed since it was measured; the bound holds for what is read.
        if (reader.size > settings_file_limit)
            throw SettingsReadError("Settings file exceeds 16 KiB", false);
        bytes = read_file_range(reader, 0, reader.size);
    } catch (const SettingsReadError&) {
        // SettingsReadError is itself a std::exception; without this handler the next one would
        // replace the size message with the general one.
        throw;
    } catch (const std::exception&) {
        throw SettingsReadError("Cannot read settings", false);
    }
    parse_settings_text(settings, bytes);
}

std::string format_settings_text(const Settings& s)
{
    // Flags are written as 1 or 0 because strict_integer would refuse "true" and "false" on the
    // next read.
    auto flag = [](bool value) { return value ? 1 : 0; };
    std::string text = fmt::format(
        "executable={}\ndisc={}\nshow_fps={}\nvolume={}\nmuted={}\nmute_on_focus_loss={}\naspect={}\nvsync={}\n"
        "fullscreen={}\nresolution={}\nrefresh_rate={}\nantialiasing={}\nanisotropy={}\n"
        "unlimited_render_distance={}\nupscaled_movies={}\nupscaled_hud={}\ncorrected_subtitles={}\n"
        "classic_rolling_sound={}\ndiscord_presence={}\n",
        s.executable, s.disc, flag(s.show_fps), s.volume, flag(s.muted), flag(s.mute_on_focus_loss), s.aspect,
        flag(s.vsync), flag(s.fullscreen), s.resolution, s.refresh_rate, s.antialiasing, s.anisotropy,
        flag(s.unlimited_render_distance), flag(s.upscaled_movies), flag(s.upscaled_hud),
        flag(s.corrected_subtitles), flag(s.classic_rolling_sound), flag(s.discord_presence));
    // The name is used twice per action; the first default gives "key_up=82" and "pad_up=12".
    for (std::size_t i = 0; i < action_count; ++i)
        text += fmt::format("key_{0}={1}\npad_{0}={2}\n", game_actions[i].name, s.bindings[i].key,
                            s.bindings[i].pad);
    return text;
}

void write_settings(const Settings& settings, const std::filesystem::path& file)
{
    const std::string text = format_settings_text(settings);
    // A line feed in a path would split it and turn the rest into a line of its own. The whole
    // text has line feeds by design, so the two paths are searched separately for them.
    const auto breaks = [](const char* field) { return std::strpbrk(field, "\r\n") != nullptr; };
    if (text.find('\r') != std::string::npos || breaks(settings.executable) || breaks(settings.disc))
        throw std::runtime_error("Game paths cannot contain line breaks");
    const std::filesystem::path folder = file.parent_path();
    // A bare file name has no parent, and there is then no folder to create.
    if (!folder.empty())
        std::filesystem::create_directories(folder);
    // The text is complete in a second file before it takes the real name, so a failed write does
    // not leave a half-written settings file in its place.
    const std::filesystem::path staged = settings_staging_path(file);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The player's choices must survive a crash right after the save: both moves reach storage.
    publish_output_file(staged, {bytes, text.size()}, true, true);
    if (!host::move_file(staged, file, true)) {
        // A failed clean-up is ignored so that the caller hears about the save itself.
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        throw std::runtime_error("Cannot save settings");
    }
    // The new file is in place and is what the next read finds; only its survival of a crash
    // right now is in doubt, which is no reason to tell the player that the save failed.
    if (!host::sync_directory(folder.empty() ? "." : folder))
        write_settings_activity_record("Settings saved, but their folder could not be synced to storage: "
                                       + std::error_code(errno, std::generic_category()).message());
}

std::string settings_read_notice(const std::exception& error)
{
    const auto* read = dynamic_cast<const SettingsReadError*>(&error);
    // Errors of other types did not come from reading the file, so they get no remark about what
    // was kept or will be overwritten.
    if (read == nullptr && dynamic_cast<const std::filesystem::filesystem_error*>(&error) == nullptr)
        return error.what();
    const std::string_view message = error.what();
    // Adds a full stop only where the message lacks one, since a sentence follows it.
    const std::string_view stop = message.ends_with('.') ? "" : ".";
    if (read != nullptr && read->partly_read)
        return fmt::format("{}{} The settings file was read only in part; settings after the faulty line keep "
                           "their defaults, and the next change saves over the whole file.",
                           message, stop);
    return fmt::format("{}{} No setting was read from the file; the next change saves the defaults over it.",
                       message, stop);
}

namespace {

// The file keeps a path's bytes as they were written; a player told which line to mend can
// mend it.
std::filesystem::path settings_game_path(const Settings& settings, std::string_view name, const char* value)
{
    if (!is_valid_utf8(value))
        throw std::runtime_error(fmt::format("The setting {} is not valid UTF-8 text", name));
    // The path operator drops the folder when the value is absolute, so both relative and absolute
    // game paths work.
    return settings.application_folder / utf8_to_path(value);
}

} // namespace

std::filesystem::path settings_executable_path(const Settings& settings)
{
    return settings_game_path(settings, "executable", settings.executable);
}

std::filesystem::path settings_disc_image_path(const Settings& settings)
{
    return settings_game_path(settings, "disc", settings.disc);
}

float effective_volume(const Settings& settings, bool window_focused)
{
    // Muting wins over focus; losing focus silences the game only if the player chose that.
    // Otherwise a volume of 35 gives 0.35.
    if (settings.muted || (!window_focused && settings.mute_on_focus_loss))
        return 0.0f;
    return static_cast<float>(settings.volume) / 100.0f;
}

float aspect_mode_ratio(std::int32_t aspect)
{
    // 21:9 reduces to 7:3, about 2.333.
    if (aspect == 2)
        return 7.0f / 3.0f;
    if (aspect == 1)
        return 16.0f / 9.0f;
    return 4.0f / 3.0f;
}

float settings_aspect_ratio(const Settings& settings)
{
    return aspect_mode_ratio(settings.aspect);
}

} // namespace qorn
