#pragma once
// Where the kernel's event lines go: the session log once the runner's diagnostics install
// their writer; nowhere before.
#include <functional>
#include <string_view>

namespace qorn::Xbox {

using EventLineWriter = std::function<void(std::string_view line)>;

// Process-wide; the previous writer is returned so that a scope can put it back.
EventLineWriter set_event_line_writer(EventLineWriter writer);
// One JSON object, without its line break.
void write_event_line(std::string_view line);

} // namespace qorn::Xbox
