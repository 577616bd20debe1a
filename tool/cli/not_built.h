#pragma once
// The failure of a command whose operation belongs to a part of the tool that is not built
// yet. The entry reports it like any failure, with its own exit status.
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorn::cli {

inline constexpr int not_built_status = 2;

class NotBuiltYet : public std::runtime_error {
public:
    // `what` names the missing piece, for example "disc preparation and installation".
    explicit NotBuiltYet(std::string_view what)
        : std::runtime_error("Not built yet: " + std::string(what))
    {
    }
};

} // namespace qorn::cli
