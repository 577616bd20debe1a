#pragma once
// The device's debug message queue. Messages come from the host driver's own debug
// output, where only reported API errors count as errors (the driver's performance and
// information notes are kept as information), and from the layer's hazard checks, which
// report misuse that the driver would accept silently.
#include "host/gpu/result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace qorn::host::gpu {

enum class MessageSeverity : std::uint8_t { corruption = 0, error = 1, warning = 2, information = 3, message = 4 };

struct DebugMessage {
    MessageSeverity severity = MessageSeverity::information;
    std::string description;
};

class DebugQueue {
public:
    // Beyond this many the oldest note is dropped, or the oldest problem when all are problems.
    static constexpr std::size_t stored_limit = 4096;

    std::size_t stored_count() const { return messages_.size(); }
    // Messages that pass the retrieval filter; the indexes below count only those.
    std::size_t allowed_count() const;
    // The size a caller needs for the description with its terminating zero.
    Result message_size(std::size_t index, std::size_t& size) const;
    // ok with the message, or invalid_argument for an index past the allowed messages.
    Result message(std::size_t index, DebugMessage& out) const;
    void add(MessageSeverity severity, std::string description);
    void clear() { messages_.clear(); }
    // Retrieval passes severities up to and including the given one.
    void set_retrieval_limit(MessageSeverity least_severe) { limit_ = least_severe; }

private:
    const DebugMessage* find(std::size_t index) const;
    std::deque<DebugMessage> messages_;
    MessageSeverity limit_ = MessageSeverity::message;
};

// Makes the Nth creation from now (1 for the next one) fail with a chosen result, so that
// the release paths of callers can be exercised.
class CreationFaults {
public:
    void fail_nth(std::uint32_t nth, Result code)
    {
        countdown_ = nth;
        code_ = code;
    }
    // Called by every creation; returns the failure to report, or ok.
    Result next()
    {
        if (countdown_ == 0 || --countdown_ != 0)
            return result::ok;
        return code_;
    }

private:
    std::uint32_t countdown_ = 0;
    Result code_ = result::ok;
};

} // namespace qorn::host::gpu
