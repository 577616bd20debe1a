#include "install/installed_image.h"

#include <optional>
#include <string_view>
#include <system_error>

#include "install/install_manifest.h"
#include "io/file_reader.h"
#include "io/runner_outputs.h"
#include "io/text.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t settings_limit = 16384;

// A candidate image: something that is neither a folder nor a link.
bool acceptable_image(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::exists(status) && status.type() != fs::file_type::directory &&
           status.type() != fs::file_type::symlink;
}

// The value of the settings' last "disc=" line; nothing without a readable settings file of
// at most 16 KiB, or without such a line.
std::optional<std::string> last_disc_value(const fs::path& settings)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(settings, error);
    if (error || size > settings_limit)
        return std::nullopt;
    std::string text;
    try {
        const FileReader reader = open_regular_file_reader(settings);
        if (reader.size > settings_limit)
            return std::nullopt;
        const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
        text.assign(bytes.begin(), bytes.end());
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.starts_with("disc="))
            continue;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        value = std::string(line.substr(5));
    }
    return value;
}

bool same_file(const fs::path& left, const fs::path& right)
{
    std::error_code error;
    return fs::equivalent(left, right, error) && !error;
}

} // namespace

fs::path find_installed_game_image(const fs::path& folder, bool& holds_copy)
{
    const fs::path copy = folder / game_image_entry;
    // A value that is no UTF-8, or that holds a NUL, names no file the runner could open
    // either: the copy is offered.
    const std::optional<std::string> value = last_disc_value(runner_output_path(folder, settings_output));
    if (value && names_a_path(*value)) {
        const fs::path image = folder / utf8_to_path(*value);
        if (acceptable_image(image)) {
            holds_copy = holds_copy && same_file(image, copy);
            return image;
        }
    }
    if (holds_copy && acceptable_image(copy))
        return copy;
    return {};
}

} // namespace qorn::setup
