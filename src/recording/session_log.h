#pragma once
// The session log: one append-only file of JSON lines per process, opened once at start and
// closed with a final record at exit. Every event of a run is written through
// write_log_record; while no log is open, records are dropped.
#include <filesystem>
#include <string_view>

namespace qorn {

// Opens "logs/qorn-YYYYMMDD-HHMMSS-PID.log" in the user's state folder, installs the native
// crash record and writes the "session_start" record. Never fails: when the folder or the
// file cannot be made, the process runs without a log (and without the crash record). A
// second call while a log is open changes nothing.
void open_session_log();

// The same log in another folder (created with its missing parents), for the setup program,
// which keeps its logs apart from the runner's.
void open_session_log_in(const std::filesystem::path& folder);

// Appends one complete JSON object (without its line feed) as one line. A record over
// 256 KiB is replaced by a fixed "log_error" line.
void write_log_record(std::string_view record);
// A "settings_activity" record: what the settings did that the player may want to know.
void write_settings_activity_record(std::string_view message);

// The log file's path; empty until open_session_log has made the file.
const std::filesystem::path& session_log_path();

// What the crash record needs of the log, readable from a signal handler: the open log's
// descriptor (-1 while none is open) and the kernel id of the thread that opened it.
int session_log_descriptor();
long session_thread_id();

} // namespace qorn
