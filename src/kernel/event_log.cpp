/*
 * Keeps one process-wide writer in a function-local static, built on first use; while it is empty,
 * lines are dropped without an error.
 */
#include "kernel/event_log.h"

#include <utility>

namespace qorn::Xbox {
namespace {

EventLineWriter& installed_writer()
{
    static EventLineWriter writer;
    return writer;
}

} // namespace

EventLineWriter set_event_line_writer(EventLineWriter writer)
{
    return std::exchange(installed_writer(), std::move(writer));
}

void write_event_line(std::string_view line)
{
    if (const EventLineWriter& writer = installed_writer())
        writer(line);
}

} // namespace qorn::Xbox
