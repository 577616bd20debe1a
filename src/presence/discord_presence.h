#pragma once
// The player's Discord Rich Presence, kept up to date through the Discord desktop client's
// local IPC socket. A worker thread connects, performs the handshake, sends the activity when
// it changes (at most one send per spacing, changes in between merged into the newest) and
// answers pings; the game thread only hands over the wanted state and reads the status.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorn {

enum class PresenceStatus : std::int32_t {
    off = 0,
    unavailable = 1,
    waiting = 2,    // no Discord desktop found
    connecting = 3, // handshake sent
    connected = 4,  // the last activity was accepted
    refused = 5,    // Discord refused or broke a message; retried later
    stopped = 6,    // the worker ended with a fault; turning presence off and on retries
};

struct DiscordTimings {
    std::chrono::nanoseconds retry = std::chrono::seconds(5);
    std::chrono::nanoseconds reply = std::chrono::seconds(5);
    std::chrono::nanoseconds send_spacing = std::chrono::seconds(15);
    // The longest the worker waits in one transfer or for a change while enabled.
    std::chrono::milliseconds step = std::chrono::milliseconds(100);
};

struct DiscordOptions {
    std::string image_url;
    // Folders searched for "discord-ipc-0" to "discord-ipc-9"; empty: where the desktop client
    // puts its socket.
    std::vector<std::filesystem::path> socket_folders;
    DiscordTimings timings;
};

struct DiscordPresence {
    DiscordPresence(std::string application_id, DiscordOptions options);
    DiscordPresence(const DiscordPresence&) = delete;
    DiscordPresence& operator=(const DiscordPresence&) = delete;
    // Stops the worker, which first clears the activity when connected.
    ~DiscordPresence();

    const std::string application_id;
    const bool available;
    const DiscordOptions options;
    std::atomic<bool> stop{false};
    std::atomic<PresenceStatus> status{PresenceStatus::off};

    std::mutex mutex;
    std::condition_variable changed;
    struct Wanted {
        bool enabled = false;
        bool in_game = false;
        std::string headline;
        std::string detail;
        std::uint64_t generation = 0;
    } wanted;

    std::thread worker;
};

// An empty application id makes presence unavailable. The options default to the build's
// image and the desktop client's socket folders.
std::unique_ptr<DiscordPresence> create_discord_presence(std::string application_id, DiscordOptions options = {});
void update_discord_presence(DiscordPresence& presence, bool enabled, bool in_game, std::string_view headline,
                             std::string_view detail);
const char* discord_status_text(const DiscordPresence& presence);
void destroy_discord_presence(std::unique_ptr<DiscordPresence>& presence);

// The application id and the activity's image, settings of the build.
std::string_view built_discord_application_id();
std::string_view built_discord_image_url();

} // namespace qorn
