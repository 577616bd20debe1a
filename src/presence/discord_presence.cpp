/*
 * Keeps a wanted activity shown in the Discord desktop client from one background thread.
 * update_discord_presence stores the request in `wanted` under the mutex, raises its generation
 * and wakes the worker, which it starts at the first enabled request. The worker copies the
 * request, then connects, shakes hands, sends and reads replies without holding the mutex, and
 * reports back through `status`. Generations tell it whether the latest request has been sent on
 * the current connection. Destruction sets `stop`, and the worker clears the activity and closes
 * the socket before it is joined.
 */
#include "presence/discord_presence.h"

#include <fmt/format.h>

#include "host/file.h"
#include "host/local_socket.h"
#include "host/process.h"
#include "presence/discord_frames.h"

#ifndef QORN_DISCORD_APPLICATION_ID
#define QORN_DISCORD_APPLICATION_ID ""
#endif
#ifndef QORN_DISCORD_IMAGE_URL
#define QORN_DISCORD_IMAGE_URL ""
#endif

namespace qorn {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, because the number goes into the activity's timestamps; the steady Clock used
// for deadlines has no tie to the calendar.
std::uint64_t unix_seconds()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Where the desktop client listens: its runtime folder, and the same inside the folders of
// its sandboxed packages.
std::vector<std::filesystem::path> standard_socket_folders()
{
    const std::filesystem::path base = host::user_runtime_folder();
    return {base, base / "app/com.discordapp.Discord", base / "snap.discord"};
}

// One connection's worth of the worker's state, and what it keeps between connections.
class Worker {
public:
    explicit Worker(DiscordPresence& presence)
        : p_(presence), timings_(presence.options.timings),
          folders_(presence.options.socket_folders.empty() ? standard_socket_folders()
                                                           : presence.options.socket_folders),
          start_seconds_(unix_seconds())
    {
    }

    // One pass handles stop, copies the request, acts on it and then sleeps until the request
    // changes, `stop` is set or, while enabled, the step time has passed.
    void run()
    {
        DiscordPresence::Wanted previous;
        for (;;) {
            if (p_.stop.load()) {
                if (receiver_.ready)
                    send_activity("null");
                disconnect();
                return;
            }
            // A copy lets the socket work below run unlocked, so a caller of
            // update_discord_presence does not wait for it.
            DiscordPresence::Wanted wanted;
            {
                std::lock_guard lock(p_.mutex);
                wanted = p_.wanted;
            }
            const Clock::time_point now = Clock::now();
            // The shown time restarts when presence is turned on or a game is entered. A new
            // headline or detail, or leaving the game, keeps the old start.
            if (wanted.enabled && (!previous.enabled || (!previous.in_game && wanted.in_game)))
                start_seconds_ = unix_seconds();
            if (!wanted.enabled) {
                if (receiver_.ready)
                    send_activity("null");
                disconnect();
                p_.status = PresenceStatus::off;
                // Drops a retry delay left from an earlier failure, so turning presence back on
                // connects at once.
                next_connect_ = {};
            } else {
                step(wanted, now);
            }
            previous = wanted;

            std::unique_lock lock(p_.mutex);
            // The generation is compared with the copy taken above, so a request that arrived
            // during the socket work ends the wait immediately.
            auto woken = [&] { return p_.stop.load() || p_.wanted.generation != wanted.generation; };
            // While enabled the socket has to be polled, hence the time limit; while disabled
            // nothing is due until a request or stop.
            if (wanted.enabled)
                p_.changed.wait_for(lock, timings_.step, woken);
            else
                p_.changed.wait(lock, woken);
        }
    }

private:
    // Reading comes before the deadline test and the send, so both see the latest ready flag and
    // nonce. A failure leads to drop, which leaves a closed socket for a later step to reopen.
    void step(const DiscordPresence::Wanted& wanted, Clock::time_point now)
    {
        if (!socket_.is_open()) {
            if (now >= next_connect_)
                connect(now);
            return;
        }
        // New bytes go after the unfinished frame. There is room for them, since a full buffer
        // would hold a complete frame or an oversized one, and consume_discord_frames lets neither
        // remain.
        std::size_t received = 0;
        const host::ReceiveResult outcome = host::receive_waiting(
            socket_, std::span(receiver_.buffer).subspan(receiver_.filled), received);
        if (outcome == host::ReceiveResult::failed) {
            drop(PresenceStatus::waiting, now);
            return;
        }
        receiver_.filled += received;
        std::vector<std::vector<std::uint8_t>> replies;
        const DiscordFramesResult frames = consume_discord_frames(receiver_, replies);
        if (frames == DiscordFramesResult::refused) {
            drop(PresenceStatus::refused, now);
            return;
        }
        // READY alone does not count as connected; the status waits until an activity has been
        // accepted.
        if (frames == DiscordFramesResult::accepted)
            p_.status = PresenceStatus::connected;
        for (const auto& reply : replies)
            if (!send(reply)) {
                drop(PresenceStatus::waiting, now);
                return;
            }
        // One deadline serves both waits: connect sets it for READY, and a sent activity sets it
        // for the reply with its nonce.
        if ((!receiver_.ready || !receiver_.pending_nonce.empty()) && now > reply_deadline_) {
            drop(PresenceStatus::waiting, now);
            return;
        }
        // Requests made during the spacing time are not queued: if generations 5, 6 and 7 arrive
        // before next_send_, 7 alone is sent.
        if (receiver_.ready && wanted.generation != last_sent_ && now >= next_send_) {
            const DiscordActivity activity{wanted.in_game, wanted.headline, wanted.detail};
            if (!send_activity(discord_activity_json(activity, p_.options.image_url, start_seconds_))) {
                drop(PresenceStatus::waiting, now);
                return;
            }
            // Recorded after a successful send, so a failed one is repeated on the next
            // connection.
            last_sent_ = wanted.generation;
            reply_deadline_ = now + timings_.reply;
            next_send_ = now + timings_.send_spacing;
        }
    }

    void connect(Clock::time_point now)
    {
        // Tries each index from 0 to 9 in the folders in turn. The inner break leaves the folder
        // loop, and the outer condition then ends the search.
        for (int index = 0; index < 10 && !socket_.is_open(); ++index)
            for (const std::filesystem::path& folder : folders_) {
                socket_ = host::connect_local_socket(folder / fmt::format("discord-ipc-{}", index));
                if (socket_.is_open())
                    break;
            }
        if (socket_.is_open() &&
            send(discord_frame(discord_opcode::handshake, discord_handshake(p_.application_id)))) {
            p_.status = PresenceStatus::connecting;
            reply_deadline_ = now + timings_.reply;
            return;
        }
        disconnect();
        p_.status = PresenceStatus::waiting;
        next_connect_ = now + timings_.retry;
    }

    bool send(std::span<const std::uint8_t> frame)
    {
        return host::send_on_socket(socket_, frame, static_cast<int>(timings_.step.count()));
    }

    // A SET_ACTIVITY command with a new nonce, which the reply must carry.
    bool send_activity(std::string_view activity)
    {
        // The counter runs on across connections, so a nonce is not used twice by one worker.
        const std::string nonce = std::to_string(++nonce_counter_);
        receiver_.pending_nonce = nonce;
        const std::string message = discord_set_activity(host::process_id(), activity, nonce);
        // An oversized message counts as a failed send. The nonce is already pending by then, but
        // the callers disconnect after a failure, which clears it.
        if (message.size() > discord_payload_limit)
            return false;
        return send(discord_frame(discord_opcode::frame, message));
    }

    void drop(PresenceStatus status, Clock::time_point now)
    {
        disconnect();
        p_.status = status;
        next_connect_ = now + timings_.retry;
    }

    // Also runs with no socket open, as when presence is turned off during a retry delay.
    // next_send_ is left alone, so the send spacing holds across a reconnect.
    void disconnect()
    {
        socket_.close();
        // The desktop client forgets an activity with the connection that set it, so the next
        // connection sends the wanted one again.
        last_sent_ = 0;
        receiver_.filled = 0;
        receiver_.ready = false;
        receiver_.pending_nonce.clear();
    }

    DiscordPresence& p_;
    const DiscordTimings timings_;
    const std::vector<std::filesystem::path> folders_;
    host::File socket_;
    // Holds its buffer of over 64 KiB inline, so the Worker takes that much of the thread's stack.
    DiscordReceiver receiver_;
    std::uint64_t nonce_counter_ = 0;
    std::uint64_t start_seconds_ = 0;
    Clock::time_point next_connect_{};
    Clock::time_point reply_deadline_{};
    Clock::time_point next_send_{};
    std::uint64_t last_sent_ = 0;
};

// An exception leaving a thread's function would end the program, so it becomes the stopped
// status. The thread has then finished but still needs joining.
void run_worker(DiscordPresence& presence)
{
    try {
        Worker(presence).run();
    } catch (...) {
        presence.status = PresenceStatus::stopped;
    }
}

} // namespace

// `available` reads the member, not the moved-from parameter, so application_id must be declared
// before it in the class.
DiscordPresence::DiscordPresence(std::string id, DiscordOptions given)
    : application_id(std::move(id)), available(!application_id.empty()), options(std::move(given))
{
}

DiscordPresence::~DiscordPresence()
{
    {
        // Setting `stop` under the mutex keeps it from falling between the worker's test and its
        // sleep, where the notification would be lost. The join is needed because the worker uses
        // this object by reference.
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

std::unique_ptr<DiscordPresence> create_discord_presence(std::string application_id, DiscordOptions options)
{
    if (options.image_url.empty())
        options.image_url = built_discord_image_url();
    return std::make_unique<DiscordPresence>(std::move(application_id), std::move(options));
}

// Repeating an unchanged request is cheap and sends nothing. `worker` is tested and joined outside
// the mutex, so calls must not overlap.
void update_discord_presence(DiscordPresence& p, bool enabled, bool in_game, std::string_view headline,
                             std::string_view detail)
{
    if (enabled && !p.available) {
        p.status = PresenceStatus::unavailable;
        return;
    }
    // A stopped presence ignores enabled requests until a disabled one arrives. That one joins the
    // finished thread and resets the state, so the next enabled request can start a new one. If
    // the thread could not be started, there is nothing to join.
    if (p.status == PresenceStatus::stopped) {
        if (enabled)
            return;
        if (p.worker.joinable())
            p.worker.join();
        std::lock_guard lock(p.mutex);
        p.wanted = {false, false, "", "", p.wanted.generation + 1};
        p.status = PresenceStatus::off;
        return;
    }
    {
        std::lock_guard lock(p.mutex);
        DiscordPresence::Wanted& w = p.wanted;
        if (!enabled) {
            if (!w.enabled) {
                if (p.status == PresenceStatus::unavailable)
                    p.status = PresenceStatus::off;
                return;
            }
            w = {false, false, "", "", w.generation + 1};
        } else {
            if (w.enabled && w.in_game == in_game && w.headline == headline && w.detail == detail)
                return;
            // The mutex is still held here, so the new thread blocks at its first copy until the
            // request below is stored. If starting fails, `wanted` keeps its old value.
            if (!p.worker.joinable()) {
                try {
                    p.worker = std::thread(run_worker, std::ref(p));
                } catch (const std::system_error&) {
                    p.status = PresenceStatus::stopped;
                    return;
                }
            }
            w = {true, in_game, std::string(headline), std::string(detail), w.generation + 1};
        }
    }
    p.changed.notify_all();
}

const char* discord_status_text(const DiscordPresence& presence)
{
    switch (presence.status.load()) {
    case PresenceStatus::off: return "Off";
    case PresenceStatus::unavailable: return "Discord Rich Presence is unavailable in this build.";
    case PresenceStatus::waiting: return "Waiting for Discord desktop...";
    case PresenceStatus::connecting: return "Connecting to Discord...";
    case PresenceStatus::connected: return "Connected to Discord";
    case PresenceStatus::refused: return "Discord could not accept the activity. Retrying...";
    case PresenceStatus::stopped: break;
    }
    return "Discord connection stopped. Turn Rich Presence off and back on to retry.";
}

// Blocks until the worker has ended; an empty pointer is left as it is.
void destroy_discord_presence(std::unique_ptr<DiscordPresence>& presence)
{
    presence.reset();
}

std::string_view built_discord_application_id()
{
    return QORN_DISCORD_APPLICATION_ID;
}

std::string_view built_discord_image_url()
{
    return QORN_DISCORD_IMAGE_URL;
}

} // namespace qorn
