/*
 * Plays the file picker with a shell script that talks to the test through files in one folder.
 * The script makes a pipe, records its arguments and then its process id, and blocks reading the
 * pipe. The test waits for the id, may read the arguments, and writes the answer, after which both
 * records are removed for the next round. One picker can be waiting at a time, since all starts
 * share the same file names.
 */
#include "support/stand_in_picker.h"

#include <signal.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "host/process.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

std::string text_of(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

StandInPicker::StandInPicker(const std::filesystem::path& folder) : folder_(folder)
{
    // A single quote would end the quoting around the folder in the script's commands.
    if (folder.native().find('\'') != std::string::npos)
        throw std::invalid_argument("The stand-in's folder is quoted in its script: " + folder.string());
    std::filesystem::create_directories(folder / "bin");
    const std::string here = "'" + folder.string() + "'";
    // The process id is published whole, after the arguments and the answer's pipe exist.
    write_file(folder / "bin" / "zenity",
               "#!/bin/sh\n"
               "[ \"$1\" = --version ] && exit 0\n"
               "/bin/rm -f " + here + "/answer\n"
               "/usr/bin/mkfifo " + here + "/answer || exit 2\n"
               "printf '%s\\0' \"$@\" > " + here + "/arguments\n"
               "echo $$ > " + here + "/pid.new && /bin/mv " + here + "/pid.new " + here + "/pid\n"
               "IFS= read -r path < " + here + "/answer\n"
               "[ -n \"$path\" ] || exit 1\n"
               "printf '%s\\n' \"$path\"\n");
    std::filesystem::permissions(folder / "bin" / "zenity", std::filesystem::perms::owner_all);
}

StandInPicker::~StandInPicker()
{
    // The id file exists from a start until its answer, so without it there is nothing to stop.
    if (!std::filesystem::exists(folder_ / "pid"))
        return;
    // A stand-in that has ended left its number behind, which another process may have by now:
    // only a process that still runs this stand-in's script is stopped.
    const int id = pid();
    // For a process that is gone the file cannot be opened, the text is empty and nothing is
    // killed.
    const std::string command = text_of("/proc/" + std::to_string(id) + "/cmdline");
    if (command.find((folder_ / "bin" / "zenity").string()) != std::string::npos)
        ::kill(id, SIGKILL);
}

std::vector<std::pair<std::string, std::string>> StandInPicker::variables() const
{
    // With this PATH the script finds no other tools, which is why it calls rm, mkfifo and mv by
    // full path.
    return {{"PATH", (folder_ / "bin").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()}};
}

bool StandInPicker::wait_for_start(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(folder_ / "pid")) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int StandInPicker::pid() const
{
    // Call it only after a start was seen: with no id file the text is empty and stoi throws.
    return std::stoi(text_of(folder_ / "pid"));
}

std::vector<std::string> StandInPicker::arguments() const
{
    std::vector<std::string> words;
    const std::string text = text_of(folder_ / "arguments");
    for (std::size_t at = 0; at < text.size();) {
        // Every argument is followed by a zero byte, so empty ones and those with line breaks
        // survive.
        const std::size_t end = text.find('\0', at);
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

void StandInPicker::answer(const std::string& path)
{
    // Read before answering, while the id file is sure to belong to the waiting script.
    const int waiting = pid();
    {
        // Opening the pipe waits for the stand-in's end of it.
        std::ofstream answer(folder_ / "answer");
        // An empty path sends a bare newline, which the script reads as no choice and exits with
        // 1.
        answer << path << '\n';
    }
    host::wait_for_process_end(static_cast<std::uint32_t>(waiting), 60'000);
    // Were the old id left, the next wait_for_start would return at once.
    std::filesystem::remove(folder_ / "pid");
    std::filesystem::remove(folder_ / "arguments");
}

} // namespace qorn::test
