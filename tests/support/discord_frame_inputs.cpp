/*
 * Feeds one byte stream through consume_discord_frames twice, once in the largest reads the
 * receiver's buffer allows and once in small pieces, then compares the outcomes. Each run starts
 * from a fresh receiver waiting for nonce 1 and stops at the first refusal or at the end of the
 * input. Buffer use, acceptances and replies are checked within a run, so a fault there is thrown
 * before any comparison. The seed stream is written around that same nonce.
 */
#include "support/discord_frame_inputs.h"

#include <algorithm>
#include <cstring>

#include "presence/discord_frames.h"
#include "support/parser_inputs.h"

namespace qorn::test {
namespace {

[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

struct Run {
    DiscordReceiver receiver;
    std::vector<std::vector<std::uint8_t>> replies;
    bool refused = false;
    int accepted = 0;
};

// Feeds `bytes` in pieces of at most `piece` bytes (all at once for 0), the way the client
// reads into the free part of its buffer.
Run feed(std::span<const std::uint8_t> bytes, std::size_t piece)
{
    Run run;
    run.receiver.pending_nonce = "1";
    std::size_t at = 0;
    while (at < bytes.size() && !run.refused) {
        const std::size_t room = run.receiver.buffer.size() - run.receiver.filled;
        // With no room left, take would be 0 and the loop would never end.
        if (room == 0)
            fault("the buffer is full and nothing was consumed");
        const std::size_t take = std::min({room, bytes.size() - at, piece == 0 ? bytes.size() : piece});
        std::memcpy(run.receiver.buffer.data() + run.receiver.filled, bytes.data() + at, take);
        run.receiver.filled += take;
        at += take;
        // Noted before the call, because an acceptance must leave the nonce empty and so hides
        // whether one was pending.
        const bool pending = !run.receiver.pending_nonce.empty();
        switch (consume_discord_frames(run.receiver, run.replies)) {
        case DiscordFramesResult::refused: run.refused = true; break;
        case DiscordFramesResult::accepted:
            if (!pending || !run.receiver.pending_nonce.empty())
                fault("an activity was accepted without its nonce");
            ++run.accepted;
            break;
        case DiscordFramesResult::waiting: break;
        }
        if (run.receiver.filled > run.receiver.buffer.size())
            fault("the fill count passed the buffer");
    }
    for (const auto& reply : run.replies) {
        // The size test comes first, so that a reply too short for a header is never indexed.
        if (reply.size() < discord_header_size || reply.size() > discord_header_size + discord_payload_limit ||
            reply[0] != discord_opcode::pong)
            fault("a reply is not a pong within the bound");
    }
    return run;
}

} // namespace

std::string check_discord_frames_input(std::span<const std::uint8_t> bytes)
{
    const Run whole = feed(bytes, 0);
    // A piece size from the input itself, so that every input splits its own way.
    const std::size_t piece = bytes.empty() ? 1 : 1 + bytes[bytes.size() / 2] % 13;
    // A middle byte of 32 gives pieces of 1 + 32 % 13 = 7 bytes; sizes run from 1 to 13. Fill
    // counts are compared only without a refusal, since the whole read may already have buffered
    // bytes the pieces never reached.
    const Run pieces = feed(bytes, piece);
    // An acceptance shows in the cleared nonce even when a later frame of the same read refused.
    if (whole.refused != pieces.refused || whole.replies != pieces.replies ||
        whole.receiver.pending_nonce != pieces.receiver.pending_nonce ||
        whole.receiver.ready != pieces.receiver.ready ||
        (!whole.refused && whole.receiver.filled != pieces.receiver.filled))
        fault("the stream read in pieces ended differently from the stream read whole");
    return whole.refused ? "refused" : "";
}

std::vector<std::uint8_t> seed_discord_stream()
{
    std::vector<std::uint8_t> stream;
    auto add = [&](std::uint32_t opcode, std::string_view payload) {
        const std::vector<std::uint8_t> frame = discord_frame(opcode, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    };
    add(discord_opcode::frame, R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"x"}},"evt":"READY","nonce":null})");
    add(discord_opcode::ping, "ping");
    // Nonce 9 differs from the pending 1, so this reply must not count as the awaited one.
    add(discord_opcode::frame, R"({"cmd":"SET_ACTIVITY","data":{"state":"x"},"evt":null,"nonce":"9"})");
    // Carries the nonce inside the data as well as at the top level.
    add(discord_opcode::frame, R"({"cmd":"SET_ACTIVITY","data":[{"nonce":"1"}],"evt":null,"nonce":"1"})");
    add(discord_opcode::pong, "");
    add(discord_opcode::frame, R"({ "cmd" : "SET_ACTIVITY" , "nonce" : "1" })");
    // The payload has an escaped quote and a brace inside a string.
    add(discord_opcode::ping, R"({"a":"\"}"})");
    return stream;
}

} // namespace qorn::test
