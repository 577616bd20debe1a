#pragma once
// The Xbox kernel's published export names, which reports print beside ordinals.
#include <cstdint>
#include <string_view>

namespace qorn {

// The name of an ordinal; empty for every ordinal it does not name (also ordinals the kernel
// state serves).
std::string_view kernel_ordinal_name(std::uint32_t ordinal);

} // namespace qorn
