#include "host/network_interfaces.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

namespace qorn::host {
namespace {

// Attribute files are a few bytes; a longer line is not one of them.
constexpr std::size_t longest_attribute = 64;

std::optional<std::string> read_attribute(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line) || line.size() > longest_attribute)
        return std::nullopt;
    return line;
}

std::optional<long long> read_number(const std::filesystem::path& file)
{
    std::optional<std::string> text = read_attribute(file);
    if (!text)
        return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

bool present(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

} // namespace

NetworkInterfaceTable read_network_interfaces(const std::filesystem::path& root)
{
    NetworkInterfaceTable table;
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    if (error) {
        table.error = error.value();
        return table;
    }

    std::vector<std::pair<long long, NetworkInterface>> found;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::filesystem::path& folder = entry.path();
        NetworkInterface row;
        row.name = folder.filename().string();
        constexpr long long ether_type = 1;
        row.ethernet = read_number(folder / "type") == ether_type && !present(folder / "wireless") &&
                       !present(folder / "phy80211");
        row.hardware = present(folder / "device");
        row.operational = read_attribute(folder / "operstate") == "up";
        row.connected = read_number(folder / "carrier") == 1;
        std::optional<long long> megabits = read_number(folder / "speed");
        if (megabits && *megabits > 0)
            row.transmit_speed = row.receive_speed = static_cast<std::uint64_t>(*megabits) * 1'000'000;
        found.emplace_back(read_number(folder / "ifindex").value_or(0), std::move(row));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    for (auto& [index, row] : found)
        table.rows.push_back(std::move(row));
    return table;
}

} // namespace qorn::host
