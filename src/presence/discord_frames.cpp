/*
 * Builds and takes apart the messages exchanged with the Discord client, without touching a
 * socket. Outgoing text is made as JSON and wrapped by discord_frame. Incoming bytes gather in a
 * DiscordReceiver, from which consume_discord_frames takes complete frames, reading the few
 * members it needs with a small scanner instead of a full JSON parser. The receiver carries the
 * state between calls: the handshake must be answered with READY before a reply can match
 * pending_nonce. After a refusal the buffer is left unconsumed, so the caller has to reset the
 * receiver.
 */
#include "presence/discord_frames.h"

#include <cstring>

#include <fmt/format.h>

#include "io/text.h"

namespace qorn {
namespace {

std::uint32_t read_u32(const std::uint8_t* bytes)
{
    // Widening each byte first keeps the shift by 24 out of the sign bit of int.
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skip_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

// The position of the quote that closes the string opened just before `at`, or npos.
std::size_t closing_quote(std::string_view text, std::size_t at)
{
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // That step can pass the end of the text, hence the comparison with < below.
    while (at < text.size() && text[at] != '"')
        at += text[at] == '\\' ? 2 : 1;
    return at < text.size() ? at : std::string_view::npos;
}

} // namespace

// Both header fields go out low byte first: a payload of 300 bytes has the length bytes 2C 01 00
// 00. The size is not checked against discord_payload_limit here, so callers keep within it.
std::vector<std::uint8_t> discord_frame(std::uint32_t opcode, std::string_view payload)
{
    std::vector<std::uint8_t> frame(discord_header_size + payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int b = 0; b < 4; ++b) {
        frame[b] = static_cast<std::uint8_t>(opcode >> (8 * b));
        frame[4 + b] = static_cast<std::uint8_t>(length >> (8 * b));
    }
    std::memcpy(frame.data() + discord_header_size, payload.data(), payload.size());
    return frame;
}

// Strings are stepped over whole, so braces inside them do not disturb `depth`, and keys count at
// depth 1 alone: in {"data":{"evt":"X"}} a search for "evt" finds nothing. The result is a view
// into `payload`, with escapes left as they are, and lives no longer than those bytes.
std::optional<std::string_view> extract_json_string(std::string_view payload, std::string_view key)
{
    int depth = 0;
    for (std::size_t at = 0; at < payload.size();) {
        const char c = payload[at];
        if (c == '"') {
            const std::size_t end = closing_quote(payload, at + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            const std::string_view text = payload.substr(at + 1, end - at - 1);
            at = end + 1;
            if (depth != 1)
                continue;
            std::size_t colon = skip_blanks(payload, at);
            // A string without a colon after it is a value, not a key, and is passed over even if
            // it equals `key`.
            if (colon >= payload.size() || payload[colon] != ':' || text != key)
                continue;
            const std::size_t value = skip_blanks(payload, colon + 1);
            if (value >= payload.size() || payload[value] != '"')
                return std::nullopt;
            const std::size_t value_end = closing_quote(payload, value + 1);
            if (value_end == std::string_view::npos)
                return std::nullopt;
            return payload.substr(value + 1, value_end - value - 1);
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        ++at;
    }
    return std::nullopt;
}

DiscordFramesResult consume_discord_frames(DiscordReceiver& receiver, std::vector<std::vector<std::uint8_t>>& replies)
{
    DiscordFramesResult result = DiscordFramesResult::waiting;
    std::size_t used = 0;
    while (receiver.filled - used >= discord_header_size) {
        const std::uint8_t* header = receiver.buffer.data() + used;
        const std::uint32_t opcode = read_u32(header);
        const std::uint32_t length = read_u32(header + 4);
        // Tested before waiting for the rest, since the buffer has room for one header and a
        // payload of the limit; a longer frame could never be completed.
        if (length > discord_payload_limit)
            return DiscordFramesResult::refused;
        if (receiver.filled - used - discord_header_size < length)
            break;
        const std::string_view payload(reinterpret_cast<const char*>(header + discord_header_size), length);
        used += discord_header_size + length;
        switch (opcode) {
        case discord_opcode::frame: {
            const std::optional<std::string_view> event = extract_json_string(payload, "evt");
            // Comes before the ready test, so an error ends the connection during the handshake as
            // well. A missing "evt" compares unequal to both names.
            if (event == "ERROR")
                return DiscordFramesResult::refused;
            if (!receiver.ready) {
                receiver.ready = event == "READY";
                break;
            }
            // The nonce ties the reply to the latest command; a reply to an earlier one is
            // ignored. Clearing it stops the caller's reply deadline from applying.
            if (!receiver.pending_nonce.empty() && extract_json_string(payload, "cmd") == "SET_ACTIVITY" &&
                extract_json_string(payload, "nonce") == receiver.pending_nonce) {
                receiver.pending_nonce.clear();
                result = DiscordFramesResult::accepted;
            }
            break;
        }
        case discord_opcode::ping: replies.push_back(discord_frame(discord_opcode::pong, payload)); break;
        case discord_opcode::pong: break;
        default: return DiscordFramesResult::refused;
        }
    }
    // The payload views point into this buffer, so the move waits until the loop is done with
    // them. The regions may overlap, which memcpy would not allow.
    std::memmove(receiver.buffer.data(), receiver.buffer.data() + used, receiver.filled - used);
    receiver.filled -= used;
    return result;
}

std::string discord_handshake(std::string_view application_id)
{
    return fmt::format("{{\"v\":1,\"client_id\":{}}}", json_escape(application_id));
}

std::string_view cut_utf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte dropped. For the bytes 61 C3 A9 and limit 2 it is A9, a
    // continuation byte, so the cut moves back to 1 and leaves 61.
    std::size_t end = limit;
    // Back off continuation bytes so that the cut falls before a sequence's first byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string discord_activity_json(const DiscordActivity& activity, std::string_view image_url,
                                  std::uint64_t start_seconds)
{
    // An empty value yields no member at all. The trailing comma is correct because "assets"
    // follows in every case. The cut to 128 bytes is made before escaping, so it cannot split an
    // escape.
    auto member = [](std::string_view key, std::string_view value) {
        return value.empty() ? std::string() : fmt::format("\"{}\":{},", key, json_escape(cut_utf8(value, 128)));
    };
    std::string details, state;
    if (activity.in_game) {
        details = member("details", activity.headline.empty() ? std::string_view("In game") : activity.headline);
        state = member("state", activity.detail);
    }
    return fmt::format("{{\"type\":0,{}{}\"assets\":{{\"large_image\":{},\"large_text\":\"Tumblewick\"}},"
                       "\"timestamps\":{{\"start\":{}}}}}",
                       details, state, json_escape(image_url), start_seconds);
}

// `activity` is inserted as it stands and must already be valid JSON, while the nonce is escaped.
std::string discord_set_activity(std::uint32_t process_id, std::string_view activity, std::string_view nonce)
{
    return fmt::format("{{\"cmd\":\"SET_ACTIVITY\",\"args\":{{\"pid\":{},\"activity\":{}}},\"nonce\":{}}}",
                       process_id, activity, json_escape(nonce));
}

} // namespace qorn
