#include "host/process.h"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

namespace qorn::host {

std::filesystem::path executable_path()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::uint32_t process_id()
{
    return static_cast<std::uint32_t>(::getpid());
}

std::string command_line()
{
    // The kernel keeps the arguments NUL-separated; its own limit bounds the read.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

bool start_detached_program(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The pipe carries the reason back when the program cannot be started, and closes by itself
    // when it starts.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        errno = saved;
        return false;
    }
    if (child == 0) {
        // Only calls that are safe between fork and exec in a process with threads.
        ::close(report[0]);
        ::setsid();
        ::execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    const auto reap = [child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    };
    if (got == static_cast<ssize_t>(sizeof error)) {
        reap();
        errno = error;
        return false;
    }
    // A child that has ended stays a zombie until its parent waits for it. A grandchild that
    // nobody has to wait for would not do: where this process is the first of a container or
    // namespace, or takes in the orphans below it, the grandchild comes back to it.
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        // It started all the same; without the thread it stays a zombie once it ends, until this
        // process ends too.
    }
    return true;
}

namespace {

// The whole of a small kernel file, cut at `size` - 1 bytes and ended by a NUL; the length
// read, or -1. No allocation, for the stop handler.
ssize_t read_kernel_text(const char* path, char* text, std::size_t size)
{
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    std::size_t length = 0;
    while (length + 1 < size) {
        const ssize_t got = ::read(file, text + length, size - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    ::close(file);
    text[length] = '\0';
    return static_cast<ssize_t>(length);
}

// "/proc/" + the entry's name + `leaf`, when it fits.
bool process_file_path(char (&path)[64], const char* pid, const char* leaf)
{
    const std::size_t prefix = std::strlen("/proc/"), name = std::strlen(pid), rest = std::strlen(leaf);
    if (prefix + name + rest + 1 > sizeof path)
        return false;
    std::memcpy(path, "/proc/", prefix);
    std::memcpy(path + prefix, pid, name);
    std::memcpy(path + prefix + name, leaf, rest + 1);
    return true;
}

// The parent's process id from a process's stat line, whose second field (the name in
// brackets) may itself hold blanks and brackets: the fields after the last ")" are
// " state ppid ...". -1 when the line does not read so.
long stat_parent(const char* line, std::size_t length)
{
    std::size_t close = length;
    for (std::size_t i = 0; i < length; ++i)
        if (line[i] == ')')
            close = i;
    if (close == length || close + 4 >= length || line[close + 1] != ' ' || line[close + 3] != ' ')
        return -1;
    long parent = 0;
    std::size_t at = close + 4;
    if (line[at] < '0' || line[at] > '9')
        return -1;
    for (; at < length && line[at] >= '0' && line[at] <= '9'; ++at)
        parent = parent * 10 + (line[at] - '0');
    return parent;
}

} // namespace

int signal_child_processes(const char* argument, int signal)
{
    // Every process is listed in /proc; the parent of each is read from its stat line, since
    // the kernel's list of a thread's children is not built into every kernel.
    const int listing = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    const long self = ::getpid();
    int reached = 0;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, listing, entries, sizeof entries);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            // The layout of the kernel's linux_dirent64: inode, offset, record length, type, name.
            unsigned short record = 0;
            std::memcpy(&record, entries + at + 16, sizeof record);
            if (record == 0)
                break;
            const char* name = entries + at + 19;
            at += record;
            long pid = 0;
            const char* digit = name;
            for (; *digit >= '0' && *digit <= '9' && pid <= 0x7FFFFFFF; ++digit)
                pid = pid * 10 + (*digit - '0');
            if (digit == name || *digit != '\0' || pid > 0x7FFFFFFF)
                continue;
            char path[64];
            char text[4096];
            if (!process_file_path(path, name, "/stat"))
                continue;
            const ssize_t length = read_kernel_text(path, text, 512);
            if (length <= 0 || stat_parent(text, static_cast<std::size_t>(length)) != self)
                continue;
            // The arguments, each ended by a NUL; the ones that matter come first.
            if (!process_file_path(path, name, "/cmdline"))
                continue;
            const ssize_t size = read_kernel_text(path, text, sizeof text);
            for (ssize_t word = 0; word < size; word += static_cast<ssize_t>(std::strlen(text + word)) + 1) {
                if (std::strcmp(text + word, argument) != 0)
                    continue;
                if (::kill(static_cast<pid_t>(pid), signal) == 0)
                    ++reached;
                break;
            }
        }
    }
    ::close(listing);
    return reached;
}

bool wait_for_process_end(std::uint32_t pid, std::uint32_t timeout_ms)
{
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor >= 0) {
        pollfd wait{descriptor, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&wait, 1, static_cast<int>(std::min<std::uint32_t>(timeout_ms, 0x7FFFFFFF)))) < 0 &&
               errno == EINTR) {
        }
        ::close(descriptor);
        return ready > 0;
    }
    if (errno == ESRCH || errno == EINVAL)
        return true;
    // Kernels without process descriptors: ask whether it still exists, a few times a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::filesystem::path user_state_directory()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::filesystem::path(state) / "qorn";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local/state/qorn";
    return {};
}

namespace {

// The value after `key` in a "key: value" text of the kernel (the process's status and I/O
// counters); false when the key is missing.
bool kernel_field(const std::string& text, std::string_view key, std::uint64_t& value)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            value = std::strtoull(std::string(line.substr(key.size() + 1)).c_str(), nullptr, 10);
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Both files are a few hundred bytes; 64 KiB bounds the read.
std::string small_kernel_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text(64 * 1024, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

bool clock_ns(clockid_t clock, std::uint64_t& value)
{
    timespec time{};
    if (clock_gettime(clock, &time) != 0)
        return false;
    value = static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(time.tv_nsec);
    return true;
}

} // namespace

ProcessUsage query_process_usage()
{
    ProcessUsage usage;
    const std::string status = small_kernel_file("/proc/self/status");
    std::uint64_t resident = 0, anonymous = 0;
    rusage faults{};
    if (kernel_field(status, "VmRSS", resident) && kernel_field(status, "RssAnon", anonymous)
        && getrusage(RUSAGE_SELF, &faults) == 0) {
        usage.memory_valid = true;
        usage.working_set_bytes = resident * 1024;
        usage.private_bytes = anonymous * 1024;
        usage.page_faults = static_cast<std::uint32_t>(faults.ru_minflt + faults.ru_majflt);
    }
    usage.process_cpu_valid = clock_ns(CLOCK_PROCESS_CPUTIME_ID, usage.process_cpu_ns);
    usage.thread_cpu_valid = clock_ns(CLOCK_THREAD_CPUTIME_ID, usage.thread_cpu_ns);
    const std::string io = small_kernel_file("/proc/self/io");
    usage.io_valid = kernel_field(io, "rchar", usage.read_bytes) && kernel_field(io, "wchar", usage.write_bytes);
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        std::uint32_t count = 0;
        while (const dirent* entry = readdir(descriptors))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(descriptors);
        // The listing's own descriptor is not the process's.
        usage.handles = count > 0 ? count - 1 : 0;
        usage.handles_valid = true;
    }
    return usage;
}

std::uint32_t logical_processor_count()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::uint32_t>(count) : 1;
}

std::string processor_brand()
{
    unsigned int highest = __get_cpuid_max(0x80000000, nullptr);
    if (highest <= 0x80000003)
        return {};
    char brand[48] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
        unsigned int words[4] = {};
        __cpuid(0x80000002 + leaf, words[0], words[1], words[2], words[3]);
        std::memcpy(brand + 16 * leaf, words, 16);
    }
    std::string text(brand, sizeof brand);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

bool disable_core_files()
{
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0;
}

void return_freed_memory()
{
    malloc_trim(0);
}

bool fill_missing_standard_streams()
{
    bool error_missing = false;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        error_missing = error_missing || stream == STDERR_FILENO;
        // The lowest free number is the missing stream's own.
        const int null_device = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_device >= 0 && null_device != stream)
            ::close(null_device);
    }
    return error_missing;
}

} // namespace qorn::host
