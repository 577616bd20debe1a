#pragma once
// Facts about the running process and the machine that the diagnostics name their files
// after and sample while recording performance.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qorn::host {

// The full path of the running program; empty when the host cannot tell.
std::filesystem::path executable_path();

std::uint32_t process_id();

// The arguments the process was started with, joined by single blanks; empty when the host
// cannot tell.
std::string command_line();

// Starts the program at `program` with `arguments` after its own path, without waiting for
// it and in a session of its own, so that it outlives this process; the words go to the
// program as they are, no shell reads them. While this process runs, a thread of its own
// waits for the program to end, so that it leaves no zombie. False with errno set when it
// cannot be started.
bool start_detached_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Sends `signal` to every child of this process whose arguments include `argument`, and
// returns how many it reached. Only async-signal-safe calls, so that a stop handler can use it.
int signal_child_processes(const char* argument, int signal);

// Waits until the process `pid` has ended, at most `timeout_ms` milliseconds; true when it
// ended or never existed.
bool wait_for_process_end(std::uint32_t pid, std::uint32_t timeout_ms);

// The per-user folder of this system's state (logs and the like): "qorn" in
// $XDG_STATE_HOME, or in ~/.local/state when that is not set to an absolute path. Empty when
// neither can be found.
std::filesystem::path user_state_directory();

// One sample of what the operating system counts for the process; each group is valid only
// when its query succeeded.
struct ProcessUsage {
    bool memory_valid = false;
    std::uint64_t working_set_bytes = 0;
    // Resident memory that no other process shares.
    std::uint64_t private_bytes = 0;
    std::uint32_t page_faults = 0;
    bool process_cpu_valid = false;
    std::uint64_t process_cpu_ns = 0;
    // CPU time of the calling thread.
    bool thread_cpu_valid = false;
    std::uint64_t thread_cpu_ns = 0;
    bool io_valid = false;
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
    // Open file descriptors.
    bool handles_valid = false;
    std::uint32_t handles = 0;
};
ProcessUsage query_process_usage();

// Logical processors online; at least 1.
std::uint32_t logical_processor_count();

// The processor's brand text as it reports it (48 bytes, NULs dropped); empty when the
// processor has no brand text.
std::string processor_brand();

// Makes a crash of this process leave no core file; false when the host refuses.
bool disable_core_files();

// Gives the memory that the process has freed back to the system. The allocator keeps freed
// blocks for the process's later requests, and large ones it takes from elsewhere; a step that
// freed much before building large texts calls this so that the two are not held together.
void return_freed_memory();

// Puts the null device on each standard stream (input, output, error) that the process was
// started without, so that no file opened later takes its place and receives the text meant
// for that stream. True when standard error was one of them. Called first, before anything
// opens a file.
bool fill_missing_standard_streams();

} // namespace qorn::host
