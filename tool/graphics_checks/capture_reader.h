#pragma once
// The lowest layer of reading a frame capture back: the JSON text of its manifest and trace
// records read in place, as views of the line that holds them, without building a document;
// the value forms the runner writes (plain strings, decimal numbers, "0x" addresses, arrays,
// hexadecimal state blocks), each checked; and the resource files that records name, read
// whole under a bound per file and for the whole replay. Every refusal is a runtime error with
// a fixed message.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qorn::graphics_checks {

// A resource, target or surface that the replay must hold.
template <class Map>
const typename Map::mapped_type& held(const Map& map, std::uint32_t key)
{
    const auto found = map.find(key);
    if (found == map.end())
        throw std::out_of_range("invalid map<K, T> key");
    return found->second;
}

// The position just after the value that begins at `position`. Values nested deeper than 32
// levels, or a value expected at the end of the text, are "Malformed capture JSON"; a string,
// array or object without its closer "Unterminated capture JSON value"; an empty scalar
// "Unexpected capture JSON delimiter". Scalars are not checked here.
std::size_t skip_capture_value(std::string_view text, std::size_t position, std::uint32_t depth = 0);

// The text of the value of the first top-level member named `name`. Absent, a required member
// fails with "Missing capture field: " and the name, an optional one gives an empty view.
std::string_view find_capture_field(std::string_view object, std::string_view name, bool optional = false);

// The content of a string written without escapes; "Expected a plain capture string" otherwise.
std::string_view plain_capture_string(std::string_view value);

// An unsigned 32-bit decimal ("Invalid capture number"), and a plain string "0x" followed by
// hexadecimal digits up to 0xFFFFFFFF ("Invalid capture address").
std::uint32_t parse_capture_number(std::string_view value);
std::uint32_t parse_capture_address(std::string_view value);
// Only the text true is true; false, null, strings and absent members are false.
bool capture_flag(std::string_view value);

// The texts of the array's elements, at most `bound` of them ("Capture array exceeds its
// bound").
std::vector<std::string_view> split_capture_array(std::string_view value, std::size_t bound);

// A state block: a plain string of exactly two hexadecimal digits per byte of `destination`.
void decode_capture_state(std::string_view value, std::span<std::uint8_t> destination);

// The resource files of one replay, with the bytes requested from them so far.
struct CaptureResourceReader {
    std::filesystem::path directory;
    std::uint64_t requested = 0;
};

// The file of the capture directory that `name` (a plain string; JSON null for a resource the
// capture left out is refused) names, exactly `size` bytes long. The size counts against the
// replay's 128 MiB from the start, also when the read then fails.
std::vector<std::uint8_t> read_capture_resource(CaptureResourceReader& reader, std::string_view name,
                                                std::uint32_t size);

} // namespace qorn::graphics_checks
