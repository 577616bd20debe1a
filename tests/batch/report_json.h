#pragma once
// Reading the batch report in tests.
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qorn::test {

inline std::string address_text(std::uint32_t address)
{
    return fmt::format("0x{:08X}", address);
}

// The report object of one function, or null.
inline nlohmann::json function_of(const nlohmann::json& report, std::uint32_t entry)
{
    for (const nlohmann::json& function : report.at("functions"))
        if (function.at("entry") == address_text(entry))
            return function;
    return nullptr;
}

inline nlohmann::json addresses(std::initializer_list<std::uint32_t> values)
{
    nlohmann::json list = nlohmann::json::array();
    for (const std::uint32_t value : values)
        list.push_back(address_text(value));
    return list;
}

} // namespace qorn::test
