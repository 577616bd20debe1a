#include "recording/session_log.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "host/file.h"
#include "host/hardware_watch.h"
#include "host/process.h"
#include "io/text.h"
#include "recording/build_identity.h"
#include "recording/native_crash.h"

namespace qorn {
namespace {

constexpr std::size_t largest_record = 256 * 1024;
constexpr std::string_view oversized_line =
    "{\"type\":\"log_error\",\"message\":\"Record exceeds 256 KiB\"}\n";
constexpr std::string_view end_line = "{\"type\":\"session_end\"}\n";

// The process-wide log: one file, written from whichever thread reports an event. Each
// record reaches the file in one write at its end, so lines never interleave, and one
// written meanwhile through another descriptor is never overwritten.
struct SessionLog {
    host::File file;
    std::filesystem::path path;
    // For the crash record, which reads them from a signal handler.
    std::atomic<int> descriptor{-1};
    std::atomic<long> thread{0};
};

SessionLog& session_log()
{
    static SessionLog log;
    return log;
}

void write_line(std::string_view line)
{
    (void)host::write_all(session_log().file,
                          {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

void write_session_end()
{
    SessionLog& log = session_log();
    if (!log.file.is_open())
        return;
    write_line(end_line);
    log.descriptor.store(-1);
    log.file.close();
}

} // namespace

void open_session_log()
{
    if (session_log().file.is_open())
        return;
    const std::filesystem::path state = host::user_state_directory();
    if (!state.empty())
        open_session_log_in(state / "logs");
}

void open_session_log_in(const std::filesystem::path& folder)
{
    SessionLog& log = session_log();
    if (log.file.is_open())
        return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return;

    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const year_month_day date{floor<days>(now)};
    const hh_mm_ss time{now - floor<days>(now)};
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day = static_cast<unsigned>(date.day());
    const long hour = time.hours().count();
    const long minute = time.minutes().count();
    const long second = static_cast<long>(time.seconds().count());

    std::filesystem::path path = folder / fmt::format("qorn-{:04}{:02}{:02}-{:02}{:02}{:02}-{}.log", year, month,
                                                      day, hour, minute, second, host::process_id());
    // A name already taken (a second process in the same second with a reused id) means no
    // log rather than mixing two sessions in one file, and the file there is never named as
    // this run's log.
    log.file = host::create_exclusive_for_appending(path);
    if (!log.file.is_open())
        return;
    log.path = std::move(path);
    log.thread.store(host::current_thread_id());
    log.descriptor.store(log.file.descriptor());
    install_native_crash_record();
    std::atexit(write_session_end);

    write_log_record(fmt::format(
        "{{\"type\":\"session_start\",\"pid\":{},\"utc\":\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z\","
        "\"target_sha256\":{},\"command\":{}}}",
        host::process_id(), year, month, day, hour, minute, second,
        json_escape(build_target_sha256()),
        json_escape(host::command_line())));
}

void write_log_record(std::string_view record)
{
    if (!session_log().file.is_open())
        return;
    if (record.size() > largest_record) {
        write_line(oversized_line);
        return;
    }
    std::string line;
    line.reserve(record.size() + 1);
    line.append(record);
    line.push_back('\n');
    write_line(line);
}

void write_settings_activity_record(std::string_view message)
{
    write_log_record(fmt::format("{{\"type\":\"settings_activity\",\"message\":{}}}", json_escape(message)));
}

const std::filesystem::path& session_log_path()
{
    return session_log().path;
}

int session_log_descriptor()
{
    return session_log().descriptor.load();
}

long session_thread_id()
{
    return session_log().thread.load();
}

} // namespace qorn
