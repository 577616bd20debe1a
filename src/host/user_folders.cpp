#include "host/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace qorn::host {
namespace {

namespace fs = std::filesystem;

// The desktop's folder list is a few lines; a larger file is not that list.
constexpr std::streamsize folder_list_limit = 64 * 1024;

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

// The value of XDG_DESKTOP_DIR in the list: a quoted path, absolute or starting with
// "$HOME/"; anything else is not taken.
fs::path listed_desktop(const fs::path& list)
{
    std::ifstream file(list, std::ios::binary);
    std::string text(static_cast<std::size_t>(folder_list_limit), '\0');
    file.read(text.data(), folder_list_limit);
    text.resize(static_cast<std::size_t>(file.gcount()));
    fs::path found;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
        if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1)
            continue;
        std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.find_first_of("\"\\") != std::string_view::npos)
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
