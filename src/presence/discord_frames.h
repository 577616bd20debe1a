#pragma once
// The framing of the Discord desktop client's local IPC and the few messages the presence
// client exchanges: an 8-byte little-endian header {opcode, payload length} followed by a
// UTF-8 JSON payload of at most 64 KiB, in both directions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

namespace discord_opcode {
inline constexpr std::uint32_t handshake = 0;
inline constexpr std::uint32_t frame = 1;
inline constexpr std::uint32_t close = 2;
inline constexpr std::uint32_t ping = 3;
inline constexpr std::uint32_t pong = 4;
} // namespace discord_opcode

inline constexpr std::uint32_t discord_payload_limit = 65536;
inline constexpr std::size_t discord_header_size = 8;

std::vector<std::uint8_t> discord_frame(std::uint32_t opcode, std::string_view payload);

// The raw text of a top-level string member whose key, written without escapes, is `key`;
// nothing when the first such member holds no string or there is none.
std::optional<std::string_view> extract_json_string(std::string_view payload, std::string_view key);

// What the client has received on one connection.
struct DiscordReceiver {
    std::array<std::uint8_t, discord_header_size + discord_payload_limit> buffer{};
    std::size_t filled = 0;
    bool ready = false;
    std::string pending_nonce;
};

enum class DiscordFramesResult {
    waiting,  // every complete frame handled; the rest waits for more bytes
    accepted, // as waiting, and the pending activity was accepted
    refused,  // the connection must end: an oversized frame, an error, a close or an unknown opcode
};

// Handles every complete frame at the start of the buffer and moves what is left to its
// start; pongs to send are appended to `replies`.
DiscordFramesResult consume_discord_frames(DiscordReceiver& receiver, std::vector<std::vector<std::uint8_t>>& replies);

// The handshake's payload.
std::string discord_handshake(std::string_view application_id);

// What the player's activity shows; `in_game` false shows neither text.
struct DiscordActivity {
    bool in_game = false;
    std::string headline;
    std::string detail;
};

// The "activity" value of a SET_ACTIVITY command.
std::string discord_activity_json(const DiscordActivity& activity, std::string_view image_url,
                                  std::uint64_t start_seconds);
// A SET_ACTIVITY command; `activity` is JSON text ("null" clears it).
std::string discord_set_activity(std::uint32_t process_id, std::string_view activity, std::string_view nonce);

// At most `limit` bytes of the text, never splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

} // namespace qorn
