/*
 * Runs the controller timeline reader on one arbitrary byte input and supplies a valid text to
 * mutate. The input goes through a real file: it is written out, read back as entries, and the
 * entries are tested against the rules an accepted timeline has to keep. An exception from reading
 * or checking goes to expect_refusal together with the messages the reader may give, while a
 * failed write leaves the function as it is.
 */
#include "support/runner_inputs.h"

#include <string_view>

#include "runner/controller_timeline.h"
#include "support/parser_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// What every accepted timeline keeps to: its size, waits whose value lies within their mask,
// steps in rising order up to the next wait, and sticks within the controller's range.
void check_timeline_rules(const std::vector<TimelineEntry>& entries)
{
    if (entries.empty() || entries.size() > timeline_entry_limit)
        throw ParserInputFault("an accepted timeline of " + std::to_string(entries.size()) + " entries");
    // Null until the first entry has passed, so that entry has no predecessor to be compared with.
    const TimelineEntry* previous = nullptr;
    for (const TimelineEntry& entry : entries) {
        if (entry.button < -1 || entry.button > 14)
            throw ParserInputFault("a button outside the controller");
        if (entry.is_wait) {
            // A masked read can only equal a value with no bits outside the mask: 0x02 under 0xFF
            // passes, 0x100 under 0xFF does not.
            if (entry.mask == 0 || (entry.value & ~entry.mask) != 0 || entry.tick != 0)
                throw ParserInputFault("a wait that can never be met");
        } else {
            // A wait restarts the count, so in the seed tick 0 may follow the wait after tick 10.
            // Between waits the ticks must rise strictly: a second 30 after 30 is a fault.
            if (entry.tick > 0xFFFFFFFFu || (previous != nullptr && !previous->is_wait && entry.tick <= previous->tick))
                throw ParserInputFault("steps out of order");
            if (entry.stick_x < -32767 || entry.stick_y < -32767)
                throw ParserInputFault("a stick past its range");
        }
        previous = &entry;
    }
}

} // namespace

std::string check_controller_timeline_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    try {
        check_timeline_rules(read_controller_timeline(file));
        return "";
    } catch (const std::exception& error) {
        return expect_refusal(error,
                              {"Controller timeline exceeds 1 MiB", "Cannot open controller timeline",
                               "Controller timeline could not be read", "Invalid controller wait address, mask or value",
                               "Invalid controller wait button or size",
                               "Invalid controller timeline line", "Controller timeline sticks require X and Y",
                               "Invalid controller timeline order, size or stick values",
                               "Unknown controller timeline button"},
                              {});
    }
}

std::vector<std::uint8_t> seed_controller_timeline()
{
    constexpr std::string_view text = "# title screen\n"
                                      "\n"
                                      "10 start\n"
                                      "wait32 0x006C9354 0x000000FF 0x00000002 a\r\n"
                                      "0 a 0.5 -1\n"
                                      "30 none\n"
                                      "wait32 0x00738DF0 0xFFFF0000 0x00010000\n"
                                      "5 right 1 1\n";
    return {text.begin(), text.end()};
}

} // namespace qorn::test
