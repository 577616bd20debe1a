#pragma once
// Helpers shared by the runtime tests: zero-filled host blocks whose pages are touched only
// when a test uses them, and the text of an expected runtime error.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "support/error_text.h"

namespace qorn::test {

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
};

class HostBlock {
public:
    explicit HostBlock(std::size_t size)
        : bytes_(static_cast<std::uint8_t*>(std::calloc(size, 1))), size_(size)
    {
    }
    std::uint8_t* data() const { return bytes_.get(); }
    std::span<std::uint8_t> span() const { return {bytes_.get(), size_}; }
    std::span<std::uint8_t> span(std::size_t offset, std::size_t size) const
    {
        return {bytes_.get() + offset, size};
    }

private:
    std::unique_ptr<std::uint8_t, FreeBlock> bytes_;
    std::size_t size_;
};

inline constexpr std::size_t guest_ram_size = 0x4000000;

inline std::string fault_message(std::uint32_t address, std::uint64_t size)
{
    return fmt::format("Guest memory access at 0x{:08X}, {} bytes, outside the mapped regions",
                       address, size);
}

} // namespace qorn::test
