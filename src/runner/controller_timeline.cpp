/*
 * Parses an automated run's controller script into entries and plays them against the game loop's
 * ticks. Loading bounds the size, splits the text into lines and turns each into a wait or a step;
 * a fault throws, so a caller gets the whole timeline or nothing. Playback keeps its position in
 * the ControllerTimeline passed to every call: the cursor, the tick from which steps count and the
 * button now held. Ticks must not run backwards between calls, because elapsed time is an unsigned
 * difference.
 */
#include "runner/controller_timeline.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/file.h"
#include "io/decimal_text.h"
#include "io/file_reader.h"
#include "io/text.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

struct ButtonWord {
    std::string_view word;
    std::int32_t index;
};

constexpr ButtonWord button_words[] = {
    {"a", 0},     {"b", 1},   {"x", 2},    {"y", 3},     {"back", 4}, {"start", 6},
    {"up", 11},   {"down", 12}, {"left", 13}, {"right", 14}, {"none", -1},
};

// The result tells whether the word is known; the index cannot, since "none" is a valid word that
// yields -1. An unknown word leaves `index` as it was.
bool find_button(std::string_view word, std::int32_t& index)
{
    for (const ButtonWord& button : button_words)
        if (button.word == word) {
            index = button.index;
            return true;
        }
    return false;
}


// Hexadecimal, with or without a 0x prefix, within 32 bits.
bool read_hex32(std::string_view text, std::uint32_t& value)
{
    // A bare "0x" keeps its prefix and is refused below, because the number then ends at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The end check refuses trailing characters such as "12G"; more than 32 bits, as in
    // "1FFFFFFFF", comes back as an error.
    return error == std::errc() && end == text.data() + text.size();
}

bool read_tick(std::string_view text, std::uint64_t& value)
{
    switch (read_decimal_text(text, value)) {
    case DecimalText::number: return true;
    // A tick too large for 64 bits is read as too large for the timeline.
    case DecimalText::too_large: value = ~std::uint64_t{0}; return true;
    case DecimalText::malformed: break;
    }
    return false;
}

bool read_stick(std::string_view text, double& value)
{
    // strtod needs a terminated string, which a view into the line is not.
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use and also accepts "inf" and "nan"; all of
    // these are refused here. The range keeps the scaling in parse_step within 16 bits.
    return end == copy.c_str() + copy.size() && std::isfinite(value) && value >= -1.0 && value <= 1.0;
}

[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

TimelineEntry parse_wait(const std::vector<std::string_view>& words, std::size_t held)
{
    TimelineEntry entry;
    entry.is_wait = 1;
    // The word count is tested first, as the reads after it index up to words[3]. A value bit
    // outside the mask could never match: mask FF with value 1FF would wait forever.
    if (words.size() < 4 || !read_hex32(words[1], entry.address) || !read_hex32(words[2], entry.mask) ||
        !read_hex32(words[3], entry.value) || entry.mask == 0 || (entry.value & ~entry.mask) != 0)
        refuse("Invalid controller wait address, mask or value");
    if (words.size() > 4 && !find_button(words[4], entry.button))
        refuse("Invalid controller wait button or size");
    if (words.size() > 5 || held >= timeline_entry_limit)
        refuse("Invalid controller wait button or size");
    return entry;
}

TimelineEntry parse_step(const std::vector<std::string_view>& words, const std::vector<TimelineEntry>& entries)
{
    constexpr const char* order_message = "Invalid controller timeline order, size or stick values";
    TimelineEntry entry;
    if (words.size() < 2 || !read_tick(words[0], entry.tick))
        refuse("Invalid controller timeline line");
    if (words.size() == 3)
        refuse("Controller timeline sticks require X and Y");
    // A step without X and Y keeps 0, 0, so playing it centres the stick.
    double x = 0.0, y = 0.0;
    // Ticks must rise strictly from step to step, but start afresh after a wait, since playback
    // then counts from the tick that met it: "100 a", a wait and "5 b" is a valid order.
    if (words.size() > 4 || entry.tick > 0xFFFFFFFFu || entries.size() >= timeline_entry_limit ||
        (words.size() == 4 && (!read_stick(words[2], x) || !read_stick(words[3], y))) ||
        (!entries.empty() && !entries.back().is_wait && entry.tick <= entries.back().tick))
        refuse(order_message);
    if (!find_button(words[1], entry.button))
        refuse("Unknown controller timeline button");
    // Halves round away from zero and Y changes sign: 0.5 and 0.5 become 16384 and -16384, 1 and 1
    // become 32767 and -32767.
    entry.stick_x = static_cast<std::int16_t>(std::lround(x * 32767.0));
    entry.stick_y = static_cast<std::int16_t>(std::lround(y * -32767.0));
    return entry;
}

} // namespace

std::vector<TimelineEntry> parse_controller_timeline(std::string_view text)
{
    std::vector<TimelineEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this lands one past the size, which ends the loop.
        at = end + 1;
        if (line.find('\0') != std::string_view::npos)
            refuse("Controller timeline could not be read");
        const std::vector<std::string_view> words = split_words(line);
        // An empty line has no words, so front() is not reached for it. Only a "#" in the first
        // column starts a comment.
        if (words.empty() || line.front() == '#')
            continue;
        entries.push_back(words[0] == "wait32" ? parse_wait(words, entries.size()) : parse_step(words, entries));
    }
    // A text with nothing but comments and blank lines is refused as well.
    if (entries.empty())
        refuse("Controller timeline could not be read");
    return entries;
}

std::vector<TimelineEntry> read_controller_timeline(const std::filesystem::path& path)
{
    // Opened first: a pipe or a device named as the timeline is refused, never waited on.
    FileReader reader;
    reader.file = host::open_user_file(path);
    reader.path = path;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        throw std::filesystem::filesystem_error("file_size", path, error);
    if (size > timeline_file_limit)
        refuse("Controller timeline exceeds 1 MiB");
    if (!reader.file.is_open() || !host::file_size(reader.file, reader.size))
        refuse("Cannot open controller timeline");
    // The file may have grown since its size was taken.
    if (reader.size > timeline_file_limit)
        refuse("Controller timeline exceeds 1 MiB");
    const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
    // The entries hold numbers only, so they may outlive `bytes`.
    return parse_controller_timeline(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void play_controller_timeline(ControllerTimeline& timeline, std::uint64_t tick, const Memory& memory,
                              const TimelineController& controller)
{
    bool changed = false;
    // Forwards a button only when it differs from the one held, so an unchanged tick causes no
    // push.
    const auto hold = [&](std::int32_t button) {
        if (button == timeline.held_button)
            return;
        controller.hold(button);
        timeline.held_button = button;
        changed = true;
    };
    // One call may play several entries, for instance a met wait and a step at tick 0 after it.
    // Once the last entry is played, its button and stick stay as they are.
    while (!timeline.complete()) {
        const TimelineEntry& entry = timeline.entries[timeline.cursor];
        if (entry.is_wait) {
            if (!timeline.in_wait) {
                timeline.in_wait = 1;
                timeline.wait_start = tick;
            }
            const std::uint32_t value = memory.load<std::uint32_t>(entry.address);
            if ((value & entry.mask) != entry.value) {
                // With a wait begun at tick 100, the button is down for ticks 100 to 111, up for
                // 112 to 159 and down again at 160. A wait without a button holds -1 throughout.
                hold((tick - timeline.wait_start) % wait_pulse_period < wait_pulse_held ? entry.button : -1);
                break;
            }
            // Ends a pulse that may still be down, and releases the button of an earlier step if
            // the wait is met at once.
            hold(-1);
            timeline.in_wait = 0;
            // Later steps count from here: if the wait is met at tick 500, a step at 30 plays at
            // tick 530.
            timeline.base_tick = tick;
            ++timeline.waits_done;
            ++timeline.cursor;
            continue;
        }
        if (tick - timeline.base_tick < entry.tick)
            break;
        ++timeline.cursor;
        hold(entry.button);
        controller.stick(entry.stick_x, entry.stick_y);
        changed = true;
    }
    // Pushed once after the loop, so the changes of all entries played in this tick go out
    // together.
    if (changed)
        controller.push();
}

} // namespace qorn
