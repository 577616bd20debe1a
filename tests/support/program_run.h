#pragma once
// Runs a built program of the project as a child process and collects what it printed.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qorn::test {

struct ProgramOutcome {
    int exit_code = -1; // the exit status, or -1 when the process did not exit normally
    std::string out;    // standard output
    int pid = 0;
};

// The child's environment is this process's with `variables` set in it; its standard output
// passes through a file in `scratch`, its standard error is dropped.
ProgramOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& variables,
                           const std::filesystem::path& scratch);

// The two halves of run_program: the child's standard output goes to the file `out`; the exit
// status as in ProgramOutcome.
int start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& variables, const std::filesystem::path& out);
// The same with the variables named in `removed` left out of the environment and standard
// error going to the file `err`; with an empty `err` the child starts without standard error,
// as from a desktop. A `working_folder` that is given is the child's working folder.
int start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& variables,
                  const std::vector<std::string>& removed, const std::filesystem::path& out,
                  const std::filesystem::path& err, const std::filesystem::path& working_folder = {});
// The same in a process group of its own, so that a test can end it together with whatever it
// started (kill(-pid, ...)), and with no standard input, as under CI.
int start_program_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::vector<std::pair<std::string, std::string>>& variables,
                               const std::vector<std::string>& removed, const std::filesystem::path& out,
                               const std::filesystem::path& err);
int wait_for_program(int pid);

// A process whose parent is the one asked about, and the state letter of its stat line: 'Z'
// for one that has ended and waits for its parent to collect it.
struct ChildProcess {
    int pid = 0;
    char state = 0;
};
std::vector<ChildProcess> child_processes(int parent);

// The environment that these children get, one "NAME=value" each: this process's with
// `variables` set in it and the variables named in `removed` left out.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& variables,
                                           const std::vector<std::string>& removed = {});

// A child's command line and environment (child_environment) as execve(2) takes them: `argv`
// and `envp` point into the texts, each list ending in a null pointer. It may be moved, which
// keeps the texts where they are, but not copied.
struct ExecLists {
    ExecLists(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::vector<std::pair<std::string, std::string>>& variables,
              const std::vector<std::string>& removed = {});
    ExecLists(ExecLists&&) = default;
    ExecLists(const ExecLists&) = delete;
    ExecLists& operator=(const ExecLists&) = delete;

    std::vector<std::string> texts;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

} // namespace qorn::test
