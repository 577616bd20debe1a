#pragma once
// Drives the presence client's frame reader with one arbitrary byte stream from the desktop
// client's side, for the seeded mutation test and the fuzzer. The stream is handed over in
// pieces of varying size, as reads deliver it, and again whole: both must end in the same
// state, every reply must be a pong of at most the payload bound, and an accepted activity
// needs its nonce. Anything else throws ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// "" when every frame was handled, "refused" when the stream must end the connection.
std::string check_discord_frames_input(std::span<const std::uint8_t> bytes);

// A stream of readiness, pings, replies with and without the pending nonce, and pongs.
std::vector<std::uint8_t> seed_discord_stream();

} // namespace qorn::test
