// The IPC framing and messages: frames split across reads or packed together, the 64 KiB
// bound, hostile frames, the string member reader and the exact texts sent.
#include "presence/discord_frames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qorn {
namespace {

// Checks the framing without a connection: append stands in for a socket read, and
// consume_discord_frames then takes the complete frames out of the receiver and adds its answers
// to a list of replies. The receiver carries the unread bytes, ready and pending_nonce from one
// call to the next, so the order of appends, field changes and calls decides the expected result.
// The remaining tests compare the member reader, the message builders and the UTF-8 cut with
// literal texts.
void append(DiscordReceiver& receiver, const std::vector<std::uint8_t>& bytes)
{
    // A fatal assertion ends only this helper: the calling test goes on, without the bytes.
    ASSERT_LE(receiver.filled + bytes.size(), receiver.buffer.size());
    std::memcpy(receiver.buffer.data() + receiver.filled, bytes.data(), bytes.size());
    receiver.filled += bytes.size();
}

// A header with no payload behind it, so the length can claim what was never sent. The length
// overwrites bytes 4 to 7, lowest byte first: 65537 (0x00010001) becomes 01 00 01 00.
std::vector<std::uint8_t> header(std::uint32_t opcode, std::uint32_t length)
{
    std::vector<std::uint8_t> bytes = discord_frame(opcode, "");
    for (int b = 0; b < 4; ++b)
        bytes[4 + b] = static_cast<std::uint8_t>(length >> (8 * b));
    return bytes;
}

TEST(DiscordFrames, FramesAreLittleEndianHeadersAndPayloads)
{
    EXPECT_EQ(discord_frame(3, "ab"), (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}));
}

TEST(DiscordFrames, StringMembersOfTheTopLevelObject)
{
    struct Case {
        const char* payload;
        const char* key;
        const char* value; // null: none
    };
    // Nested objects, array elements and string values never match as keys. The first member with
    // the key decides, so a null there hides a later string. Escapes are not decoded: a value
    // keeps its backslashes, and a key written with one does not match.
    const Case cases[] = {
        {R"({"evt":"READY","cmd":"DISPATCH"})", "evt", "READY"},
        {R"({ "evt" :	"READY" })", "evt", "READY"},
        {R"({"data":{"evt":"inner"},"evt":"outer"})", "evt", "outer"},
        {R"({"list":["evt","x"],"evt":"y"})", "evt", "y"},
        {R"({"nonce":"a\"b","x":1})", "nonce", "a\\\"b"},
        {R"({"e\vt":"READY"})", "evt", nullptr},
        {R"({"evt":null,"evt":"later"})", "evt", nullptr},
        {R"({"evt":"unterminated)", "evt", nullptr},
        {R"({"text":"evt","evt":"z"})", "evt", "z"},
        {R"({"evt")", "evt", nullptr},
        {"", "evt", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> found = extract_json_string(c.payload, c.key);
        // A string_view must not be built from a null pointer, so the cases without a value take
        // their own branch.
        if (c.value == nullptr)
            EXPECT_FALSE(found.has_value()) << c.payload;
        else
            EXPECT_EQ(found, std::optional<std::string_view>(c.value)) << c.payload;
    }
}

TEST(DiscordFrames, CompleteFramesAreHandledAndTheRestWaits)
{
    DiscordReceiver receiver;
    std::vector<std::vector<std::uint8_t>> replies;
    const std::vector<std::uint8_t> ready = discord_frame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
    // Half a frame: nothing happens yet.
    append(receiver, std::vector<std::uint8_t>(ready.begin(), ready.begin() + 11));
    EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::waiting);
    EXPECT_FALSE(receiver.ready);
    EXPECT_EQ(receiver.filled, 11u);
    // The rest, a ping, and the start of a reply that must wait.
    append(receiver, std::vector<std::uint8_t>(ready.begin() + 11, ready.end()));
    append(receiver, discord_frame(3, "ping-42"));
    const std::vector<std::uint8_t> reply = discord_frame(1, R"({"cmd":"SET_ACTIVITY","nonce":"7"})");
    // Four bytes are the opcode alone, without even a length to read. They must move to the front
    // of the buffer once the two whole frames are gone.
    append(receiver, std::vector<std::uint8_t>(reply.begin(), reply.begin() + 4));
    EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::waiting);
    EXPECT_TRUE(receiver.ready);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], discord_frame(4, "ping-42")) << "a ping is answered with its own payload";
    EXPECT_EQ(receiver.filled, 4u);

    // Set before the rest of the reply arrives, since a reply is matched against the nonce pending
    // when its frame is consumed.
    receiver.pending_nonce = "7";
    append(receiver, std::vector<std::uint8_t>(reply.begin() + 4, reply.end()));
    EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::accepted);
    EXPECT_TRUE(receiver.pending_nonce.empty());
    EXPECT_EQ(receiver.filled, 0u);
}

TEST(DiscordFrames, RepliesCountOnlyWithTheirNonceAfterReady)
{
    std::vector<std::vector<std::uint8_t>> replies;
    DiscordReceiver receiver;
    append(receiver, discord_frame(1, R"({"evt":"SOMETHING"})"));
    EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::waiting);
    EXPECT_FALSE(receiver.ready);

    // Set by hand so that the nonce is the one thing that keeps the next reply from being
    // accepted.
    receiver.ready = true;
    receiver.pending_nonce = "2";
    append(receiver, discord_frame(1, R"({"cmd":"SET_ACTIVITY","nonce":"1"})"));
    append(receiver, discord_frame(4, "pong"));
    EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::waiting);
    EXPECT_EQ(receiver.pending_nonce, "2");
    EXPECT_TRUE(replies.empty());
}

TEST(DiscordFrames, HostileFramesEndTheConnection)
{
    // The two bare headers must be refused on their eight bytes, without waiting for a payload.
    // With the largest length, a 32-bit sum with the header size would wrap to 7 and look like a
    // frame already received.
    const std::vector<std::uint8_t> refused[] = {
        header(1, discord_payload_limit + 1),
        discord_frame(1, R"({"cmd":"DISPATCH","evt":"ERROR","data":{"code":4000}})"),
        discord_frame(2, R"({"code":1000})"),
        discord_frame(0, "{}"),
        discord_frame(5, "{}"),
        header(0xFFFFFFFF, 0xFFFFFFFF),
    };
    for (const auto& frame : refused) {
        DiscordReceiver receiver;
        std::vector<std::vector<std::uint8_t>> replies;
        append(receiver, frame);
        EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::refused) << frame[0];
    }
    // The bound itself is allowed, and fills the buffer exactly.
    DiscordReceiver receiver;
    std::vector<std::vector<std::uint8_t>> replies;
    // A ping, because its echo shows that the whole payload came through.
    append(receiver, discord_frame(3, std::string(discord_payload_limit, 'p')));
    EXPECT_EQ(receiver.filled, receiver.buffer.size());
    EXPECT_EQ(consume_discord_frames(receiver, replies), DiscordFramesResult::waiting);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].size(), discord_header_size + discord_payload_limit);
}

TEST(DiscordFrames, MessagesHaveTheirExactText)
{
    EXPECT_EQ(discord_handshake("1234"), R"({"v":1,"client_id":"1234"})");
    EXPECT_EQ(discord_activity_json({true, "Story Mode", "Stage 1-1: \"Go\""}, "https://x/i.png", 1700000000),
              R"({"type":0,"details":"Story Mode","state":"Stage 1-1: \"Go\"","assets":{"large_image":)"
              R"("https://x/i.png","large_text":"Tumblewick"},"timestamps":{"start":1700000000}})");
    // Empty details become "In game", while an empty state is left out. With the flag false, as in
    // the case after this, both are dropped even when they have text.
    EXPECT_EQ(discord_activity_json({true, "", ""}, "u", 5),
              R"({"type":0,"details":"In game","assets":{"large_image":"u","large_text":"Tumblewick"},)"
              R"("timestamps":{"start":5}})");
    EXPECT_EQ(discord_activity_json({false, "Story Mode", "x"}, "u", 5),
              R"({"type":0,"assets":{"large_image":"u","large_text":"Tumblewick"},"timestamps":{"start":5}})");
    // The activity is inserted as JSON, so the text null arrives unquoted, whereas the nonce
    // becomes a string.
    EXPECT_EQ(discord_set_activity(77, "null", "3"),
              R"({"cmd":"SET_ACTIVITY","args":{"pid":77,"activity":null},"nonce":"3"})");
}

TEST(DiscordFrames, LongTextsAreCutWithoutSplittingACharacter)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string text(126, 'a');
    text += euro + "tail";
    // The limit counts bytes: 126 letters and the three-byte sign make 129, so a cut at 128 would
    // keep two bytes of the sign. It is dropped whole, leaving 126. In the next check 127 + 3 is
    // exactly 130, and nothing is cut.
    EXPECT_EQ(cut_utf8(text, 128), std::string(126, 'a'));
    EXPECT_EQ(cut_utf8(std::string(127, 'a') + euro, 130).size(), 130u);
    EXPECT_EQ(cut_utf8("short", 128), "short");
    const std::string json = discord_activity_json({true, std::string(200, 'h'), ""}, "u", 0);
    // The closing quote right after the 128th letter shows that no more of the 200 got through.
    EXPECT_NE(json.find("\"details\":\"" + std::string(128, 'h') + "\","), std::string::npos);
}

} // namespace
} // namespace qorn
