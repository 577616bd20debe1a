/*
 * Stores debug messages oldest first and reads them back through a severity filter, where a lower
 * number is a worse severity. Indexes count only the messages that pass, so changing the limit, or
 * adding to a full queue, can change which message an index means.
 */
#include "host/gpu/debug.h"

#include <algorithm>

namespace qorn::host::gpu {

std::size_t DebugQueue::allowed_count() const
{
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [&](const DebugMessage& m) { return m.severity <= limit_; }));
}

const DebugMessage* DebugQueue::find(std::size_t index) const
{
    // With severities 3, 1, 4, 2 stored and a limit of 2, index 1 skips the first, counts down at
    // the second, skips the third and returns the fourth.
    for (const DebugMessage& m : messages_) {
        if (m.severity > limit_)
            continue;
        if (index == 0)
            return &m;
        --index;
    }
    return nullptr;
}

Result DebugQueue::message_size(std::size_t index, std::size_t& size) const
{
    const DebugMessage* found = find(index);
    if (!found)
        return result::invalid_argument;
    size = found->description.size() + 1;
    return result::ok;
}

Result DebugQueue::message(std::size_t index, DebugMessage& out) const
{
    const DebugMessage* found = find(index);
    if (!found)
        return result::invalid_argument;
    out = *found;
    return result::ok;
}

void DebugQueue::add(MessageSeverity severity, std::string description)
{
    if (messages_.size() == stored_limit) {
        // Notes make way before problems do.
        auto note = std::find_if(messages_.begin(), messages_.end(),
                                 [](const DebugMessage& m) { return m.severity > MessageSeverity::warning; });
        messages_.erase(note != messages_.end() ? note : messages_.begin());
    }
    messages_.push_back({severity, std::move(description)});
}

} // namespace qorn::host::gpu
