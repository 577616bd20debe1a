#include "host/user_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/file.h"

namespace qorn::host {
namespace {

namespace fs = std::filesystem;

// The desktop's folder list is a few lines; a larger file is not that list.
constexpr std::uint64_t folder_list_limit = 64 * 1024;

fs::path absolute_variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? fs::path(value) : fs::path();
}

fs::path home_folder()
{
    return absolute_variable("HOME");
}

fs::path config_folder()
{
    fs::path config = absolute_variable("XDG_CONFIG_HOME");
    if (config.empty() && !home_folder().empty())
        config = home_folder() / ".config";
    return config;
}

[[noreturn]] void fail_reading(const fs::path& list)
{
    // A read that ends early leaves errno 0: the file was cut short while it was read.
    throw std::runtime_error("Cannot read " + list.native() + ": " +
                             (errno != 0 ? std::strerror(errno) : "the file became shorter"));
}

// The value of XDG_DESKTOP_DIR in the list: a quoted path, absolute or starting with
// "$HOME/"; anything else is not taken, nor a value holding a NUL, of which the host would
// read only what comes before it. The list is a file of the user's: a pipe or a device in its
// place is refused, never waited on.
fs::path listed_desktop(const fs::path& list)
{
    const File file = open_user_file(list);
    if (!file.is_open())
        return {};
    std::uint64_t size = 0;
    if (!file_size(file, size))
        fail_reading(list);
    std::string text(static_cast<std::size_t>(std::min(size, folder_list_limit)), '\0');
    if (!read_at(file, 0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}))
        fail_reading(list);
    fs::path found;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
        if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1)
            continue;
        std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.find_first_of(std::string_view("\"\\\0", 3)) != std::string_view::npos)
            continue;
        if (value.starts_with("$HOME/") && !home_folder().empty())
            found = home_folder() / value.substr(6);
        else if (value == "$HOME" && !home_folder().empty())
            found = home_folder();
        else if (value.starts_with('/'))
            found = fs::path(value);
    }
    return found;
}

} // namespace

fs::path user_data_folder()
{
    fs::path data = absolute_variable("XDG_DATA_HOME");
    if (data.empty() && !home_folder().empty())
        data = home_folder() / ".local/share";
    return data;
}

fs::path user_menu_folder()
{
    const fs::path data = user_data_folder();
    return data.empty() ? data : data / "applications";
}

fs::path user_desktop_folder()
{
    if (const fs::path config = config_folder(); !config.empty())
        if (fs::path listed = listed_desktop(config / "user-dirs.dirs"); !listed.empty())
            return listed;
    const fs::path home = home_folder();
    return home.empty() ? home : home / "Desktop";
}

} // namespace qorn::host
