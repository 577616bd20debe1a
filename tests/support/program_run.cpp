/*
 * Starts child processes with posix_spawn, collects their exit status and finds a process's
 * children through /proc. The start functions all end in spawn_program, which prepares the
 * argument and environment lists and the redirections and returns the pid without waiting. That
 * pid is the caller's to pass to wait_for_program, as run_program does; until then an ended child
 * stays behind as a zombie that child_processes still lists.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

// POSIX leaves it to the program to declare this list, which ends in a null pointer.
extern char** environ;

namespace qorn::test {

namespace {

// The test for '=' keeps the name PATH from matching "PATHS=x". It reads no further than the
// entry's terminator, since the first comparison has already matched name.size() characters.
bool named(const char* entry, const std::string& name)
{
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

} // namespace

// Inherited entries are dropped before the new values are appended, so the child does not get an
// old and a new value for one name. `removed` filters inherited entries only: a name in both lists
// ends up set.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& variables,
                                           const std::vector<std::string>& removed)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        bool replaced = false;
        for (const auto& [name, value] : variables)
            replaced = replaced || named(*entry, name);
        for (const std::string& name : removed)
            replaced = replaced || named(*entry, name);
        if (!replaced)
            environment.emplace_back(*entry);
    }
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    return environment;
}

ExecLists::ExecLists(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::vector<std::pair<std::string, std::string>>& variables,
                     const std::vector<std::string>& removed)
    : environment(child_environment(variables, removed))
{
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once the list is complete: a growing vector moves its strings, and a
    // short string keeps its characters inside the object, so earlier pointers would dangle. The
    // environment list below is already complete at this point.
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
}

int start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& variables, const std::filesystem::path& out)
{
    // /dev/null gives the child a working standard error that discards what it prints; an empty
    // path would start it with that descriptor closed.
    return start_program(program, arguments, variables, {}, out, "/dev/null");
}

namespace {

// The child with its output, error and working folder as start_program describes them; in a
// process group of its own and reading nothing when `own_group` says so.
int spawn_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& variables,
                  const std::vector<std::string>& removed, const std::filesystem::path& out,
                  const std::filesystem::path& err, const std::filesystem::path& working_folder, bool own_group)
{
    // Must live until posix_spawn returns, because argv and envp point into its strings.
    ExecLists lists(program, arguments, variables, removed);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Otherwise the child shares this process's standard input.
    if (own_group)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err.empty())
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so relative `out` and `err` paths are opened
    // from this process's folder. The program is executed after the change, so a relative
    // `program` is looked up from the working folder.
    if (!working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group numbered like the child's pid: child 4321 leads group 4321. The
    // attribute has no effect without the flag.
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, and it does not search PATH.
    // Both objects are destroyed before the check, so the throwing path releases them too.
    const int error = posix_spawn(&pid, lists.argv[0], &actions, &attributes, lists.argv.data(), lists.envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn " + program.string());
    return pid;
}

} // namespace

int start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& variables,
                  const std::vector<std::string>& removed, const std::filesystem::path& out,
                  const std::filesystem::path& err, const std::filesystem::path& working_folder)
{
    return spawn_program(program, arguments, variables, removed, out, err, working_folder, false);
}

int start_program_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::vector<std::pair<std::string, std::string>>& variables,
                               const std::vector<std::string>& removed, const std::filesystem::path& out,
                               const std::filesystem::path& err)
{
    return spawn_program(program, arguments, variables, removed, out, err, {}, true);
}

// Gives 3 for a child that calls exit(3) and -1 for one ended by a signal. A wait interrupted by a
// signal handler is resumed. Success collects the child, so a pid is good for one call.
int wait_for_program(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<ChildProcess> child_processes(int parent)
{
    // A listing that fails part-way (processes come and go meanwhile) is read again.
    std::error_code error;
    // Each attempt starts with an empty list, so a broken listing leaves no partial or doubled
    // entries; the last error is thrown after 100 failures.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<ChildProcess> children;
        error.clear();
        for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // The name in brackets may itself hold blanks and brackets: the state and the parent
            // follow the last ")".
            std::ifstream file(entry->path() / "stat");
            // A process that ends between the listing and this read leaves the line empty; no ")"
            // is found and it is skipped.
            const std::string line{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            const std::size_t close = line.rfind(')');
            // In "42 (a) b) S 7 1" the state is two characters after the last ")" and the parent's
            // pid starts four after it; atoi stops at the blank that follows, giving 7.
            if (close != std::string::npos && close + 4 < line.size() &&
                std::atoi(line.c_str() + close + 4) == parent)
                children.push_back({std::atoi(name.c_str()), line[close + 2]});
        }
        if (!error)
            return children;
    }
    throw std::system_error(error, "/proc");
}

ProgramOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& variables,
                           const std::filesystem::path& scratch)
{
    // The name is fixed, so runs that overlap in time need separate scratch folders.
    const std::filesystem::path out_path = scratch / "stdout.txt";
    ProgramOutcome outcome;
    outcome.pid = start_program(program, arguments, variables, out_path);
    // Read only after the child has ended, the file holds all it wrote; and unlike a pipe, a file
    // cannot fill up and block the child while nobody reads.
    outcome.exit_code = wait_for_program(outcome.pid);
    std::ifstream file(out_path, std::ios::binary);
    outcome.out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    std::filesystem::remove(out_path);
    return outcome;
}

} // namespace qorn::test
