// The presence client against a Discord desktop of the test's own: a listening socket
// "discord-ipc-0" in a private folder that speaks the framing. Handshake, readiness, activity
// updates and their replies, pings, a server that goes away and comes back, and frames that
// must end the connection. The retry and spacing times are shortened; everything else is the
// client's own.
#include "presence/discord_presence.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "presence/discord_frames.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

using namespace std::chrono_literals;

// The opcodes used below are 0 for the handshake, 1 for commands and their replies, 2 for close, 3
// for ping and 4 for pong.
struct Frame {
    std::uint32_t opcode = 0;
    std::string payload;
};

// One accepted connection of the fake desktop client.
class Connection {
public:
    // Takes ownership of the descriptor, which the destructor closes.
    explicit Connection(int descriptor) : fd_(descriptor) {}
    // The moved-from object is left with -1, so the descriptor is closed once. accept() needs the
    // move to hand a connection out in an optional.
    Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Connection()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // Returns nothing on a timeout, a closed connection or a frame that breaks off. The time
    // applies to each wait for data, not to the whole frame.
    std::optional<Frame> read(std::chrono::milliseconds timeout = 5s)
    {
        std::uint8_t header[8];
        if (!read_exact(header, 8, timeout))
            return std::nullopt;
        Frame frame;
        // The header is two 32-bit words, opcode and then payload length, copied in the byte order
        // of this machine.
        std::memcpy(&frame.opcode, header, 4);
        std::uint32_t length = 0;
        std::memcpy(&length, header + 4, 4);
        frame.payload.resize(length);
        // A length of zero succeeds at once, since read_exact then has nothing to wait for.
        if (!read_exact(reinterpret_cast<std::uint8_t*>(frame.payload.data()), length, timeout))
            return std::nullopt;
        return frame;
    }
    void write(std::uint32_t opcode, std::string_view payload) { write_raw(discord_frame(opcode, payload)); }
    void write_raw(const std::vector<std::uint8_t>& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result, which fails the
        // assertion; otherwise SIGPIPE would end the whole test program. The assertion leaves only
        // this function, so the calling test runs on.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // True when the client closed its end within the time.
    bool closed_by_client(std::chrono::milliseconds timeout = 5s)
    {
        std::uint8_t byte;
        pollfd wait{fd_, POLLIN, 0};
        // Bytes still queued are read and dropped, because the end of the stream shows up only
        // behind them. Each byte received starts the time anew.
        while (::poll(&wait, 1, static_cast<int>(timeout.count())) > 0) {
            const ssize_t got = ::recv(fd_, &byte, 1, 0);
            // Zero is an orderly close; a receive error, such as a reset, counts as closed too.
            if (got <= 0)
                return true;
        }
        return false;
    }
    // The handshake and the server's readiness.
    void greet(std::string_view application_id = "424242")
    {
        // Must come first on a new connection, since it expects the next frame to be the
        // handshake.
        std::optional<Frame> hello = read();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->opcode, 0u);
        EXPECT_EQ(hello->payload, "{\"v\":1,\"client_id\":\"" + std::string(application_id) + "\"}");
        write(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
    }
    // Reads one SET_ACTIVITY command; returns its nonce.
    std::string read_activity(std::string* activity = nullptr)
    {
        std::optional<Frame> frame = read();
        // ASSERT_TRUE works only in functions returning void, so the failure is recorded here and
        // an empty nonce is returned.
        EXPECT_TRUE(frame);
        if (!frame)
            return "";
        EXPECT_EQ(frame->opcode, 1u);
        EXPECT_EQ(extract_json_string(frame->payload, "cmd"), "SET_ACTIVITY");
        if (activity)
            *activity = frame->payload;
        return std::string(extract_json_string(frame->payload, "nonce").value_or(""));
    }
    void accept_activity(std::string_view nonce)
    {
        // The client matches a reply to its command by the nonce, so this must be the one that
        // read_activity returned.
        write(1, "{\"cmd\":\"SET_ACTIVITY\",\"data\":{},\"evt\":null,\"nonce\":\"" + std::string(nonce) + "\"}");
    }

private:
    bool read_exact(std::uint8_t* out, std::size_t size, std::chrono::milliseconds timeout)
    {
        std::size_t done = 0;
        // A stream socket may deliver a frame in pieces, so this goes on until all the bytes are
        // there, with a fresh wait before each receive.
        while (done < size) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0)
                return false;
            const ssize_t got = ::recv(fd_, out + done, size - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
};

class FakeDiscord {
public:
    // Listens as soon as it is constructed, so a client can connect before the test calls
    // accept(); the backlog holds the connection until then.
    explicit FakeDiscord(const std::filesystem::path& folder, int index = 0)
        : path_(folder / ("discord-ipc-" + std::to_string(index)))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and its last byte is never written, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        // A constructor cannot use the ASSERT macros, so a failed bind is only recorded.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path_;
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~FakeDiscord() { stop(); }
    std::optional<Connection> accept(std::chrono::milliseconds timeout = 5s)
    {
        // Polling first puts a limit on the wait; accept() alone would block forever if the client
        // never came.
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        return Connection(::accept(listener_, nullptr, nullptr));
    }
    // Closes only the listener; connections already accepted stay open. A second call, as from the
    // destructor, does nothing.
    void stop()
    {
        if (listener_ >= 0) {
            close(listener_);
            // Closing a Unix socket leaves its name in the folder, so the name is removed
            // separately.
            unlink(path_.c_str());
            listener_ = -1;
        }
    }

private:
    std::filesystem::path path_;
    int listener_ = -1;
};

DiscordOptions test_options(const test::TempDirectory& folder)
{
    DiscordOptions options;
    options.image_url = "https://example.invalid/cover.png";
    // The first folder does not exist, so each test that connects also shows that the client goes
    // on to the next one.
    options.socket_folders = {folder.path() / "missing", folder.path()};
    // All three times are well below the 5 seconds that the helpers wait by default, so a retry or
    // a reply timeout happens while a test is still watching for it.
    options.timings.retry = 200ms;
    options.timings.reply = 2s;
    options.timings.send_spacing = 400ms;
    return options;
}

// Looks at the status every 5 ms and returns at the first match, so it can also catch a state that
// lasts only until the next retry.
bool reaches(const DiscordPresence& presence, PresenceStatus status, std::chrono::milliseconds timeout = 5s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (presence.status.load() == status)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, in case the status changed during the final sleep.
    return presence.status.load() == status;
}

TEST(DiscordClient, WithoutAnApplicationIdPresenceIsUnavailable)
{
    auto presence = create_discord_presence("");
    update_discord_presence(*presence, true, false, "", "");
    EXPECT_STREQ(discord_status_text(*presence), "Discord Rich Presence is unavailable in this build.");
    // Switched off wins over unavailable, even without an application id.
    update_discord_presence(*presence, false, false, "", "");
    EXPECT_STREQ(discord_status_text(*presence), "Off");
    // No thread may be started when there is nothing to connect as.
    EXPECT_FALSE(presence->worker.joinable());
}

TEST(DiscordClient, HandshakeActivityAndItsAcceptance)
{
    test::TempDirectory folder;
    // The server is up before the client starts, so the first attempt can already succeed.
    FakeDiscord server(folder.path());
    auto presence = create_discord_presence("424242", test_options(folder));
    update_discord_presence(*presence, true, true, "Story Mode", "Stage 1-2: Tiny Steps");
    std::optional<Connection> connection = server.accept();
    ASSERT_TRUE(connection);
    connection->greet();
    // Readiness alone is not enough: the status stays at connecting until an activity has been
    // accepted.
    EXPECT_TRUE(reaches(*presence, PresenceStatus::connecting));
    EXPECT_STREQ(discord_status_text(*presence), "Connecting to Discord...");

    std::string activity;
    const std::string nonce = connection->read_activity(&activity);
    EXPECT_EQ(nonce, "1");
    // The search text fixes the order of the keys and the absence of spaces, not just the values.
    EXPECT_NE(activity.find(R"("details":"Story Mode","state":"Stage 1-2: Tiny Steps","assets":)"
                            R"({"large_image":"https://example.invalid/cover.png","large_text":"Tumblewick"})"),
              std::string::npos)
        << activity;
    // The client runs inside the test process, so the process id it reports is the test's own.
    EXPECT_NE(activity.find("\"pid\":" + std::to_string(getpid()) + ","), std::string::npos) << activity;

    // The ping after the wrong reply serves as a marker. Frames are handled in order, so once the
    // pong arrives the wrong reply has been processed, and the status can be checked without a
    // sleep.
    connection->accept_activity("other");
    connection->write(3, "ping-payload");
    std::optional<Frame> pong = connection->read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 4u);
    EXPECT_EQ(pong->payload, "ping-payload");
    EXPECT_EQ(presence->status.load(), PresenceStatus::connecting) << "a reply with another nonce counts for nothing";

    connection->accept_activity(nonce);
    EXPECT_TRUE(reaches(*presence, PresenceStatus::connected));
    EXPECT_STREQ(discord_status_text(*presence), "Connected to Discord");

    // Two changes inside the spacing go out as one, with the newer texts.
    update_discord_presence(*presence, true, true, "Practice Mode", "first");
    // The next command must carry nonce 2 and the text "second". Had "first" been sent by itself,
    // it would have arrived here instead.
    update_discord_presence(*presence, true, true, "Practice Mode", "second");
    const std::string next = connection->read_activity(&activity);
    EXPECT_EQ(next, "2");
    EXPECT_NE(activity.find(R"("state":"second")"), std::string::npos) << activity;
    connection->accept_activity(next);
    // 600 ms is longer than the 400 ms spacing, so an update that was merely held back would show
    // up within this time.
    EXPECT_FALSE(connection->read(600ms)) << "nothing else was sent";

    // Turning presence off clears the activity before the connection closes.
    update_discord_presence(*presence, false, false, "", "");
    const std::string cleared = connection->read_activity(&activity);
    // The clearing is a command like the others and takes the next nonce, 3. It gets no reply
    // here, and the client must close all the same.
    EXPECT_NE(activity.find(R"("activity":null)"), std::string::npos) << activity;
    EXPECT_EQ(cleared, "3");
    EXPECT_TRUE(connection->closed_by_client());
    EXPECT_TRUE(reaches(*presence, PresenceStatus::off));
}

TEST(DiscordClient, AClosedServerIsWaitedForAndReconnected)
{
    test::TempDirectory folder;
    // The client starts with no socket in either folder, so its first attempts must fail.
    auto presence = create_discord_presence("424242", test_options(folder));
    update_discord_presence(*presence, true, false, "", "");
    EXPECT_TRUE(reaches(*presence, PresenceStatus::waiting)) << "no Discord desktop yet";
    EXPECT_STREQ(discord_status_text(*presence), "Waiting for Discord desktop...");

    FakeDiscord server(folder.path());
    {
        // The connection lives only in this block. Leaving it closes the socket while the server
        // keeps listening, which gives the client a lost connection that it can restore.
        std::optional<Connection> connection = server.accept();
        ASSERT_TRUE(connection) << "the client tries again";
        connection->greet();
        std::string activity;
        connection->accept_activity(connection->read_activity(&activity));
        // The second flag of the update was false, so the command must be sent without the
        // headline and detail.
        EXPECT_EQ(activity.find("\"details\""), std::string::npos) << "not in a game: no texts";
        EXPECT_TRUE(reaches(*presence, PresenceStatus::connected));
    }
    EXPECT_TRUE(reaches(*presence, PresenceStatus::waiting)) << "the server closed the connection";
    std::optional<Connection> again = server.accept();
    ASSERT_TRUE(again);
    again->greet();
    const std::string nonce = again->read_activity();
    // Nonces keep counting across connections. The activity is sent again without a new update
    // call, because the client remembers what was wanted.
    EXPECT_EQ(nonce, "2") << "the new connection gets the wanted activity again";
    again->accept_activity(nonce);
    EXPECT_TRUE(reaches(*presence, PresenceStatus::connected));
}

TEST(DiscordClient, HostileOrOversizedFramesDropTheConnection)
{
    // Bytes 4 to 7 hold the length, here raised to one above the limit with no payload behind it.
    // The client has to drop the connection on the header alone instead of waiting for the rest.
    const std::vector<std::uint8_t> oversized = [] {
        std::vector<std::uint8_t> bytes = discord_frame(1, "");
        const std::uint32_t length = discord_payload_limit + 1;
        std::memcpy(bytes.data() + 4, &length, 4);
        return bytes;
    }();
    // After the oversized frame come an error event in an ordinary command frame, a close frame,
    // and an opcode that the client does not know.
    const std::vector<std::vector<std::uint8_t>> hostile = {
        oversized,
        discord_frame(1, R"({"cmd":"DISPATCH","evt":"ERROR","data":{"code":4000,"message":"Invalid client ID"}})"),
        discord_frame(2, R"({"code":4000})"),
        discord_frame(9, "{}"),
    };
    // Each frame gets its own folder, server and client, so the status left by one cannot satisfy
    // the checks of the next.
    for (const auto& frame : hostile) {
        test::TempDirectory folder;
        FakeDiscord server(folder.path());
        auto presence = create_discord_presence("424242", test_options(folder));
        update_discord_presence(*presence, true, false, "", "");
        std::optional<Connection> connection = server.accept();
        ASSERT_TRUE(connection);
        connection->greet();
        // The activity is read but left unanswered, so the frame sent next is the first thing the
        // client receives after its command.
        connection->read_activity();
        connection->write_raw(frame);
        EXPECT_TRUE(connection->closed_by_client()) << frame[0];
        // The status tells the two endings apart: a bad frame gives refused, while a lost or
        // silent server gives waiting.
        EXPECT_TRUE(reaches(*presence, PresenceStatus::refused)) << frame[0];
        EXPECT_STREQ(discord_status_text(*presence), "Discord could not accept the activity. Retrying...");
        std::optional<Connection> retried = server.accept();
        EXPECT_TRUE(retried) << "a refusal is retried";
    }
}

TEST(DiscordClient, AServerThatNeverAnswersIsLeftAfterTheReplyTime)
{
    test::TempDirectory folder;
    FakeDiscord server(folder.path());
    DiscordOptions options = test_options(folder);
    // Shorter than in the other tests, so the client gives up long before closed_by_client stops
    // waiting.
    options.timings.reply = 300ms;
    auto presence = create_discord_presence("424242", options);
    update_discord_presence(*presence, true, false, "", "");
    std::optional<Connection> connection = server.accept();
    ASSERT_TRUE(connection);
    // Takes the handshake and sends no readiness, which leaves the client waiting for its first
    // answer.
    ASSERT_TRUE(connection->read());
    EXPECT_TRUE(connection->closed_by_client());
    EXPECT_TRUE(reaches(*presence, PresenceStatus::waiting));
}

TEST(DiscordClient, DestroyingTheClientClearsTheActivity)
{
    test::TempDirectory folder;
    FakeDiscord server(folder.path());
    auto presence = create_discord_presence("424242", test_options(folder));
    update_discord_presence(*presence, true, true, "In game", "");
    std::optional<Connection> connection = server.accept();
    ASSERT_TRUE(connection);
    connection->greet();
    connection->accept_activity(connection->read_activity());
    // The activity must have been accepted before the client is destroyed, so that there is
    // something to clear.
    ASSERT_TRUE(reaches(*presence, PresenceStatus::connected));
    destroy_discord_presence(presence);
    // The call sets the caller's pointer to null, so the client cannot be used after this point.
    EXPECT_EQ(presence, nullptr);
    std::string activity;
    // Reading after the destruction works because bytes sent before the close stay in the socket
    // until they are received; the end of the stream follows them.
    connection->read_activity(&activity);
    EXPECT_NE(activity.find(R"("activity":null)"), std::string::npos) << activity;
    EXPECT_TRUE(connection->closed_by_client());
}

} // namespace
} // namespace qorn
