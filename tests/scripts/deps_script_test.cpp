// The set-up (scripts/deps.sh), which every build script runs first, and the scripts that run
// it: started as their callers start them, with a cache of the test's own and stand-ins first
// in PATH for the programs that fetch, install and build (cmake, apt-get, apt-cache,
// dpkg-query, sudo), so that nothing is fetched, installed or built, and for mv, to hold a run
// just after its move. Each stand-in records what it was asked and fails, or holds until the
// test lets it go, at the step that the test names: the test knows where a run is when it
// kills it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/program_run.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path source_folder = QORN_SOURCE_DIR;
const std::filesystem::path deps_script = source_folder / "scripts" / "deps.sh";
// A run of the set-up here starts little but stand-ins; the bound is for a hang, on a busy
// machine too.
constexpr std::chrono::seconds wait_limit = 120s;

const std::string sdl3_name = "sdl3-3.2.10+ds-1";
const std::string imgui_name = "imgui-1.92.2b+ds-1";

// Sourced by every stand-in: `act KEY` records KEY; when the file "linger" names it, leaves a
// process behind that keeps every descriptor but its standard ones, as a compiler cache's
// server does, its id in "lingering"; holds there until the test writes into the fifo
// "release" when the file "hold" names it; and fails there when the file "fail" does.
constexpr const char* act_script = R"sh(act() {
  printf '%s\n' "$1" >>"$stand/calls"
  if grep -qxF -- "$1" "$stand/linger" 2>/dev/null; then
    setsid /bin/bash -c \
      'echo $$ >"$0/lingering.new" && /bin/mv "$0/lingering.new" "$0/lingering" && exec /bin/sleep infinity' \
      "$stand" </dev/null >/dev/null 2>&1 &
  fi
  if grep -qxF -- "$1" "$stand/hold" 2>/dev/null; then
    printf '%s\n' "$1" >"$stand/held.new" && /bin/mv "$stand/held.new" "$stand/held"
    read -r _ <"$stand/release"
  fi
  if grep -qxF -- "$1" "$stand/fail" 2>/dev/null; then
    printf 'stand-in: %s fails\n' "$1" >&2
    exit 1
  fi
}
)sh";

// Configures into the -B folder a source that is whole (the -S folder, or IMGUI_SOURCE when
// given, holds what apt-get unpacks last), noting the install prefix there; builds a
// configured folder; installs a built one under DESTDIR as cmake does, the prefix of --prefix
// or else the configured one, written into the installed pkg-config file. Each writes a part
// before its step's act, so that a failure or a kill there leaves something behind.
constexpr const char* cmake_script = R"sh(step=configure dir="" prefix="" listed="" imgui=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) step=build; dir="$2"; shift ;;
    --install) step=install; dir="$2"; shift ;;
    --prefix) prefix="$2"; shift ;;
    -B) dir="$2"; shift ;;
    -S) listed="$2"; shift ;;
    -DIMGUI_SOURCE=*) imgui="${1#*=}" ;;
    -DCMAKE_INSTALL_PREFIX=*) prefix="${1#*=}" ;;
  esac
  shift
done
name="$(basename "$(dirname "$dir")")" source="${imgui:-$listed}"
case "$step" in
  configure)
    [ -f "$source/imgui.h" ] || { echo "stand-in cmake: $source holds no imgui.h" >&2; exit 3; }
    mkdir -p "$dir" || exit 3
    act "configure $name"
    printf '%s\n' "$prefix" >"$dir/prefix" ;;
  build)
    [ -f "$dir/prefix" ] || { echo "stand-in cmake: $dir is not configured" >&2; exit 3; }
    : >"$dir/half-built"
    act "build $name"
    : >"$dir/built" ;;
  install)
    [ -f "$dir/built" ] || { echo "stand-in cmake: $dir is not built" >&2; exit 3; }
    [ -n "$prefix" ] || prefix="$(cat "$dir/prefix")"
    into="${DESTDIR:-}$prefix"
    mkdir -p "$into/lib/pkgconfig" && printf 'prefix=%s\n' "$prefix" >"$into/lib/pkgconfig/$name.pc" || exit 3
    act "install $name"
    mkdir -p "$into/include" && : >"$into/include/$name.h" || exit 3 ;;
esac
echo "stand-in cmake: $step $name done"
)sh";

// Through the private configuration that the set-up gives it (its own sources list): updates
// its lists and unpacks a source package into the working folder as PACKAGE-UPSTREAM beside the
// package's files, acting "unpacking PACKAGE" once the folder is made and before imgui.h, the
// last of it, is in, or unpacks nothing when the file "fail" names "unpack PACKAGE". As the real
// apt-get does, it takes a folder already at PACKAGE-UPSTREAM for the unpacked source whatever
// that folder holds, unpacks nothing and succeeds. Anything else asked through the private
// configuration fails. Without it, the machine's own apt-get, which installs what dpkg-query
// says is missing: it acts "apt-get WORDS on the machine" and changes nothing, and an install
// that would ask its questions on the terminal (no DEBIAN_FRONTEND=noninteractive) acts
// "apt-get WORDS on the machine, asking".
constexpr const char* apt_get_script = R"sh(private=no words=()
while [ $# -gt 0 ]; do
  case "$1" in
    -o) case "$2" in Dir::Etc::SourceList=*) private=yes ;; esac; shift ;;
    -*) ;;
    *) words+=("$1") ;;
  esac
  shift
done
if [ "$private" != yes ]; then
  asking=""
  [ "${words[0]:-}" != install ] || [ "${DEBIAN_FRONTEND:-}" = noninteractive ] || asking=", asking"
  act "apt-get ${words[*]} on the machine$asking"
  exit 0
fi
case "${words[0]:-}" in
  update) act update ;;
  source)
    package="${words[1]%%=*}" version="${words[1]#*=}" target="$package-${version%-*}"
    act "source $package"
    : >"${package}_$version.dsc" || exit 100
    if grep -qxF "unpack $package" "$stand/fail" 2>/dev/null; then
      echo "stand-in: unpack $package fails"
      exit 0
    fi
    [ ! -d "$target" ] || exit 0
    mkdir "$target" || exit 100
    act "unpacking $package"
    : >"$target/imgui.h" ;;
  *) act "apt-get ${words[*]}"; exit 100 ;;
esac
)sh";

constexpr const char* apt_cache_script = R"sh(act "showsrc ${*: -1}"
printf 'Package: %s\nVersion: 1.92.2b+ds-1\n\n' "${*: -1}"
)sh";

// Every Debian package is there but those that the file "missing" names.
constexpr const char* dpkg_query_script = R"sh(if grep -qxF -- "${*: -1}" "$stand/missing" 2>/dev/null; then
  printf not-installed
else
  printf installed
fi
)sh";

// Moves, then acts "moved NAME" with the name of the target: a hold there is a run killed
// just after its move.
constexpr const char* mv_script = R"sh(/bin/mv "$@" || exit
act "moved $(basename "${*: -1}")"
)sh";

// Runs the command that it is given, as sudo does once the user's password is in: in an
// environment of its own, which keeps no variable of the caller's but the search path.
constexpr const char* sudo_script = R"sh(act "sudo $*"
exec env -i PATH="$PATH" "$@"
)sh";

// The user's number as the set-up reads it: another user's where the file "user" is there, so
// that a run as root takes the way of a user's run, through sudo.
constexpr const char* id_script = R"sh(if [ "$*" = -u ] && [ -e "$stand/user" ]; then
  echo 1000
else
  exec /usr/bin/id "$@"
fi
)sh";

std::string text_of(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A script started in a process group of its own, with no standard input as in CI; the whole
// group (the script and the stand-ins it runs) is killed when the test lets go of a run that
// has not ended.
class ScriptRun {
public:
    ScriptRun(const std::filesystem::path& script, const std::vector<std::string>& arguments,
              const std::vector<std::pair<std::string, std::string>>& variables, const std::filesystem::path& output)
        : out_(output.string() + ".out"), err_(output.string() + ".err")
    {
        pid_ = start_program_in_own_group(script, arguments, variables, {"QORN_SANITIZE", "QORN_WARNINGS_AS_ERRORS"},
                                          out_, err_);
    }
    ~ScriptRun()
    {
        if (!ended_) {
            kill_group();
            reap(0);
        }
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    void kill_group() { ::kill(-pid_, SIGKILL); }

    bool ended()
    {
        if (!ended_)
            reap(WNOHANG);
        return ended_;
    }

    std::string err() const { return text_of(err_); }

    // Waits for the end, killing a run that hangs.
    Outcome wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the run did not end within " << wait_limit.count() << " s";
                kill_group();
                reap(0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return {WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, text_of(out_), text_of(err_)};
    }

private:
    void reap(int options)
    {
        pid_t got = 0;
        while ((got = ::waitpid(pid_, &status_, options)) < 0 && errno == EINTR) {
        }
        if (got == pid_)
            ended_ = true;
    }

    pid_t pid_ = 0;
    std::filesystem::path out_;
    std::filesystem::path err_;
    int status_ = 0;
    bool ended_ = false;
};

// The stand-ins, what they record and the folders that the runs get: HOME, XDG_*, TMPDIR and
// the build folders, all inside the test's folder.
class StandIns {
public:
    StandIns()
    {
        if (folder_.path().native().find('\'') != std::string::npos)
            throw std::invalid_argument("the stand-ins' folder is quoted in their scripts: " + folder_.path().string());
        for (const char* name : {"bin", "stand-in", "home", "config", "data", "state", "tmp"})
            std::filesystem::create_directory(folder_ / name);
        const std::string head = "#!/bin/bash\nstand='" + stand().string() + "'\n. \"$stand/act.sh\"\n";
        write_file(stand() / "act.sh", act_script);
        for (const auto& [name, body] : {std::pair{"cmake", cmake_script}, {"apt-get", apt_get_script},
                                         {"apt-cache", apt_cache_script}, {"dpkg-query", dpkg_query_script},
                                         {"mv", mv_script}, {"sudo", sudo_script}, {"id", id_script}}) {
            write_file(folder_ / "bin" / name, head + body);
            std::filesystem::permissions(folder_ / "bin" / name, std::filesystem::perms::owner_all);
        }
        if (::mkfifo((stand() / "release").c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "mkfifo");
    }

    // The cache that the set-up fills: XDG_CACHE_HOME/qorn.
    std::filesystem::path cache() const { return folder_ / "cache" / "qorn"; }
    std::filesystem::path cache_home() const { return folder_ / "cache"; }
    std::filesystem::path work() const { return cache() / "work"; }
    std::filesystem::path build_folder(const std::string& kind) const { return folder_ / kind; }

    std::vector<std::pair<std::string, std::string>> variables() const
    {
        const char* path = std::getenv("PATH");
        return {{"PATH", (folder_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"HOME", (folder_ / "home").string()},
                {"XDG_CACHE_HOME", cache_home().string()},
                {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                {"XDG_DATA_HOME", (folder_ / "data").string()},
                {"XDG_STATE_HOME", (folder_ / "state").string()},
                {"TMPDIR", (folder_ / "tmp").string()},
                {"QORN_BUILD_DIR", build_folder("build").string()},
                {"QORN_SANITIZE_BUILD_DIR", build_folder("build-sanitize").string()},
                {"QORN_FUZZ_BUILD_DIR", build_folder("build-fuzz").string()},
                // The system's own reasons in the set-up's lines, as the tests read them.
                {"LC_ALL", "C"}};
    }

    // The step (a KEY of act) at which the stand-ins fail, or hold; an empty one for none.
    void fail_at(const std::string& key) const { write_file(stand() / "fail", key.empty() ? "" : key + "\n"); }
    void hold_at(const std::string& key) const { write_file(stand() / "hold", key.empty() ? "" : key + "\n"); }

    // The Debian packages that dpkg-query says are not installed.
    void lack(const std::vector<std::string>& packages) const
    {
        std::string names;
        for (const std::string& package : packages)
            names += package + "\n";
        write_file(stand() / "missing", names);
    }

    void linger_at(const std::string& key) const { write_file(stand() / "linger", key + "\n"); }
    // The set-up runs as a user other than root, who installs through sudo.
    void run_as_user() const { write_file(stand() / "user", ""); }
    // The id of the process that a stand-in left running, or 0 while there is none.
    pid_t lingering() const
    {
        const std::string id = text_of(stand() / "lingering");
        return id.empty() ? 0 : static_cast<pid_t>(std::stol(id));
    }

    // What the stand-ins were asked since the last call, one KEY a line.
    std::vector<std::string> take_calls() const
    {
        const std::vector<std::string> calls = lines_of(text_of(stand() / "calls"));
        std::filesystem::remove(stand() / "calls");
        return calls;
    }
    long count_of(const std::string& key) const
    {
        const std::vector<std::string> calls = lines_of(text_of(stand() / "calls"));
        return std::count(calls.begin(), calls.end(), key);
    }

    // Whether a stand-in holds at its step now.
    bool held() const { return std::filesystem::exists(stand() / "held"); }
    // Lets the holding stand-in go on.
    void release() const
    {
        std::filesystem::remove(stand() / "held");
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        int pipe = -1;
        // The open fails (ENXIO) until the stand-in has its end of the fifo open.
        while ((pipe = ::open((stand() / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline)
                throw std::system_error(errno, std::generic_category(), "no stand-in reads its release");
            std::this_thread::sleep_for(10ms);
        }
        const bool written = ::write(pipe, "go\n", 3) == 3;
        ::close(pipe);
        if (!written)
            throw std::runtime_error("the release did not reach the stand-in");
    }

    ScriptRun start(const std::filesystem::path& script, const std::vector<std::string>& arguments = {},
                    const std::string& name = "run") const
    {
        return ScriptRun(script, arguments, variables(), folder_ / name);
    }
    Outcome run(const std::filesystem::path& script = deps_script, const std::vector<std::string>& arguments = {}) const
    {
        return start(script, arguments).wait();
    }

private:
    std::filesystem::path stand() const { return folder_ / "stand-in"; }

    TempDirectory folder_;
};

// A process that a stand-in left running on its own, killed with the object.
class LingeringProcess {
public:
    explicit LingeringProcess(pid_t pid) : pid_(pid) {}
    ~LingeringProcess() { ::kill(pid_, SIGKILL); }
    LingeringProcess(const LingeringProcess&) = delete;
    LingeringProcess& operator=(const LingeringProcess&) = delete;

private:
    pid_t pid_;
};

// Waits until `done` holds; false after the limit.
template <class Condition>
bool wait_until(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The finished-marks in the cache, relative to it.
std::vector<std::string> marks_in(const std::filesystem::path& cache)
{
    std::vector<std::string> marks;
    for (const std::string& path : paths_below(cache))
        if (std::filesystem::path(path).filename() == ".complete")
            marks.push_back(path);
    return marks;
}

// The set-up's whole output once everything is built.
std::string prefixes_of(const StandIns& stand_ins)
{
    return "SDL3_PREFIX=" + (stand_ins.cache() / sdl3_name).string() + "\nIMGUI_PREFIX=" +
           (stand_ins.cache() / imgui_name).string() + "\n";
}

// What a set-up says when another one holds the cache.
std::string waiting_line(const StandIns& stand_ins)
{
    return "deps: waiting for the set-up that is working on " + stand_ins.cache().string() + "\n";
}

// Whether the run reached the stand-ins' hold, waiting until it does or ends.
bool reached_hold(const StandIns& stand_ins, ScriptRun& run)
{
    return wait_until([&] { return stand_ins.held() || run.ended(); }) && stand_ins.held();
}

// A finished set-up: both prefixes in place whole, as installed with their final paths inside,
// and no work folder or staging left.
void expect_finished(const StandIns& stand_ins, const Outcome& outcome)
{
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, prefixes_of(stand_ins));
    using Named = std::pair<std::string, std::string>;
    for (const auto& [prefix, dependency] : {Named{sdl3_name, "sdl3"}, Named{imgui_name, "imgui"}}) {
        const std::filesystem::path at = stand_ins.cache() / prefix;
        const std::vector<std::string> installed{".complete", "include/", "include/" + dependency + ".h", "lib/",
                                                 "lib/pkgconfig/", "lib/pkgconfig/" + dependency + ".pc"};
        EXPECT_EQ(paths_below(at), installed) << prefix;
        EXPECT_EQ(text_of(at / "lib" / "pkgconfig" / (dependency + ".pc")), "prefix=" + at.string() + "\n");
    }
    EXPECT_EQ(paths_below(stand_ins.work()), std::vector<std::string>{}) << "left in the work folder";
}

// The lines of the set-up's standard error that are not its own ("deps: ..."), and its own
// lines that tell a failure.
std::vector<std::string> foreign_lines(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(err))
        if (line.rfind("deps: ", 0) != 0)
            lines.push_back(line);
    return lines;
}
std::vector<std::string> failure_lines(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(err))
        if (line.rfind("deps: ", 0) == 0 && line.find(" failed") != std::string::npos)
            lines.push_back(line);
    return lines;
}

TEST(SetUp, BuildsEachDependencyOnceAndThenOnlyReusesIt)
{
    StandIns stand_ins;
    expect_finished(stand_ins, stand_ins.run());
    const std::vector<std::string> built{"update",          "source libsdl3",  "unpacking libsdl3", "configure sdl3",
                                         "build sdl3",      "install sdl3",    "moved " + sdl3_name, "showsrc imgui",
                                         "source imgui",    "unpacking imgui", "configure imgui",     "build imgui",
                                         "install imgui",   "moved " + imgui_name};
    EXPECT_EQ(stand_ins.take_calls(), built) << "nothing asked of apt-get or sudo for the machine";

    const Outcome again = stand_ins.run();
    expect_finished(stand_ins, again);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(stand_ins.take_calls(), std::vector<std::string>{});
}

TEST(SetUp, BuildsAgainAPrefixThatAnEarlierSetUpLeftWithoutItsMark)
{
    StandIns stand_ins;
    std::filesystem::create_directories(stand_ins.cache() / sdl3_name / "lib");
    write_file(stand_ins.cache() / sdl3_name / "lib" / "libSDL3.so", "half");
    expect_finished(stand_ins, stand_ins.run());
}

// A program that a step leaves running, as a compiler cache leaves its server, keeps no hold on
// the cache from the set-up that started it.
TEST(SetUp, AProgramThatABuildLeavesRunningDoesNotKeepTheNextOneWaiting)
{
    StandIns stand_ins;
    stand_ins.linger_at("build sdl3");
    expect_finished(stand_ins, stand_ins.run());
    ASSERT_TRUE(wait_until([&] { return stand_ins.lingering() != 0; }));
    const LingeringProcess lingering(stand_ins.lingering());

    ScriptRun next = stand_ins.start(deps_script, {}, "next");
    const std::string waiting = waiting_line(stand_ins);
    ASSERT_TRUE(wait_until([&] { return next.ended() || next.err().find(waiting) != std::string::npos; }));
    ASSERT_TRUE(next.ended()) << next.err();
    const Outcome outcome = next.wait();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, prefixes_of(stand_ins));
}

// A stand-in's step as a test's name.
std::string test_name_of(std::string key)
{
    for (char& c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return key;
}

// What a run that failed or was killed left in the cache, the first `finished` of the
// dependencies built before it: their prefixes whole, the others' absent, no other mark; and
// that the next run, with nothing failing, builds the others alone.
const std::string dependencies[] = {"sdl3", "imgui"};
const std::string prefixes[] = {sdl3_name, imgui_name};

void expect_left_whole(const StandIns& stand_ins, int finished)
{
    std::vector<std::string> marks;
    for (int i = 0; i < 2; ++i) {
        if (i < finished)
            marks.push_back(prefixes[i] + "/.complete");
        else
            EXPECT_FALSE(std::filesystem::exists(stand_ins.cache() / prefixes[i])) << prefixes[i];
    }
    std::sort(marks.begin(), marks.end());
    EXPECT_EQ(marks_in(stand_ins.cache()), marks);

    stand_ins.take_calls();
    stand_ins.fail_at("");
    stand_ins.hold_at("");
    expect_finished(stand_ins, stand_ins.run());
    const std::vector<std::string> calls = stand_ins.take_calls();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "build " + dependencies[i]), i < finished ? 0 : 1)
            << dependencies[i] << " built again, or not";
}

struct FailedStep {
    const char* key;   // the stand-in's step that fails
    const char* line;  // the set-up's line about it, after "deps: " and before the log
    const char* log;   // the log that it names, in the cache
    int finished;      // the dependencies built before it
};

// The tests' listing names a case by its step.
void PrintTo(const FailedStep& step, std::ostream* out)
{
    *out << step.key;
}

class FailedSteps : public testing::TestWithParam<FailedStep> {};

TEST_P(FailedSteps, EndTheSetUpWithOneLineAndNoMarkAndTheNextRunBuildsAgain)
{
    const FailedStep& step = GetParam();
    StandIns stand_ins;
    stand_ins.fail_at(step.key);
    const Outcome failed = stand_ins.run();
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_EQ(failed.out, "") << "no prefix is named";
    EXPECT_EQ(foreign_lines(failed.err), std::vector<std::string>{}) << "the steps' output goes to their logs";
    const std::filesystem::path log = stand_ins.cache() / step.log;
    EXPECT_EQ(failure_lines(failed.err), std::vector<std::string>{"deps: " + std::string(step.line) + log.string()})
        << failed.err;
    EXPECT_NE(text_of(log).find(std::string("stand-in: ") + step.key + " fails"), std::string::npos) << text_of(log);
    expect_left_whole(stand_ins, step.finished);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, FailedSteps,
    testing::Values(
        FailedStep{"update", "fetching the source of SDL3 3.2.10+ds-1 failed; its output is in ", "work/sdl3/fetch.log",
                   0},
        FailedStep{"source libsdl3", "fetching the source of SDL3 3.2.10+ds-1 failed; its output is in ",
                   "work/sdl3/fetch.log", 0},
        FailedStep{"unpack libsdl3",
                   "fetching the source of SDL3 3.2.10+ds-1 failed: apt-get unpacked no folder libsdl3-*; its output "
                   "is in ",
                   "work/sdl3/fetch.log", 0},
        FailedStep{"configure sdl3", "configuring SDL3 3.2.10+ds-1 failed; its output is in ",
                   "work/sdl3/configure.log", 0},
        FailedStep{"build sdl3", "building SDL3 3.2.10+ds-1 failed; its output is in ", "work/sdl3/build.log", 0},
        FailedStep{"install sdl3", "installing SDL3 3.2.10+ds-1 failed; its output is in ", "work/sdl3/install.log",
                   0},
        FailedStep{"showsrc imgui",
                   "fetching the source of Dear ImGui failed: no source package imgui of version 1.92 or later is "
                   "offered; its output is in ",
                   "work/imgui/fetch.log", 1},
        FailedStep{"source imgui", "fetching the source of Dear ImGui 1.92.2b+ds-1 failed; its output is in ",
                   "work/imgui/fetch.log", 1},
        FailedStep{"configure imgui", "configuring Dear ImGui 1.92.2b+ds-1 failed; its output is in ",
                   "work/imgui/configure.log", 1},
        FailedStep{"build imgui", "building Dear ImGui 1.92.2b+ds-1 failed; its output is in ",
                   "work/imgui/build.log", 1},
        FailedStep{"install imgui", "installing Dear ImGui 1.92.2b+ds-1 failed; its output is in ",
                   "work/imgui/install.log", 1}),
    [](const testing::TestParamInfo<FailedStep>& info) { return test_name_of(info.param.key); });

// The Debian packages that the machine lacks, installed with its own apt-get before anything is
// fetched; a failure there ends the set-up with its one line.
const std::string machine_steps[] = {"apt-get update on the machine",
                                     "apt-get install libfmt-dev zenity on the machine"};

struct MachineStep {
    const char* name;
    const char* key;    // the machine's step that fails, or "" for none
    const char* line;   // the set-up's line about it, or "" for a set-up that finishes
    std::size_t asked;  // the machine's steps that the set-up runs
    bool as_user;       // run as a user, who installs through sudo, rather than as root
};

void PrintTo(const MachineStep& step, std::ostream* out)
{
    *out << step.name;
}

class MachinePackages : public testing::TestWithParam<MachineStep> {};

TEST_P(MachinePackages, AreInstalledBeforeAnythingIsFetchedAndAFailureEndsTheSetUp)
{
    const MachineStep& step = GetParam();
    StandIns stand_ins;
    stand_ins.lack({"libfmt-dev", "zenity"});
    stand_ins.fail_at(step.key);
    if (step.as_user)
        stand_ins.run_as_user();
    const Outcome outcome = stand_ins.run();
    std::vector<std::string> calls = stand_ins.take_calls();
    // A user's set-up asks through sudo, whose stand-in runs what it is given.
    std::erase_if(calls, [](const std::string& call) { return call.rfind("sudo ", 0) == 0; });
    const std::vector<std::string> machine(std::begin(machine_steps), std::begin(machine_steps) + step.asked);
    if (std::string(step.line).empty()) {
        expect_finished(stand_ins, outcome);
        calls.resize(std::min(calls.size(), machine.size()));
        EXPECT_EQ(calls, machine);
        return;
    }
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(failure_lines(outcome.err), std::vector<std::string>{step.line}) << outcome.err;
    EXPECT_EQ(calls, machine) << "nothing fetched or built";
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, MachinePackages,
    testing::Values(MachineStep{"none", "", "", 2, false}, MachineStep{"none_as_a_user", "", "", 2, true},
                    MachineStep{"update", "apt-get update on the machine",
                                "deps: installing the Debian packages failed: apt-get update failed", 1, false},
                    MachineStep{"install", "apt-get install libfmt-dev zenity on the machine",
                                "deps: installing the Debian packages failed: apt-get install failed", 2, true}),
    [](const testing::TestParamInfo<MachineStep>& info) { return std::string(info.param.name); });

struct KilledStep {
    const char* key;  // where the stand-in holds when the run is killed
    int finished;     // the dependencies built before it
};

void PrintTo(const KilledStep& step, std::ostream* out)
{
    *out << step.key;
}

class KilledSteps : public testing::TestWithParam<KilledStep> {};

TEST_P(KilledSteps, LeaveNoMarkAndTheNextRunClearsWhatTheyLeftAndBuildsAgain)
{
    const KilledStep& step = GetParam();
    StandIns stand_ins;
    stand_ins.hold_at(step.key);
    {
        ScriptRun killed = stand_ins.start(deps_script);
        ASSERT_TRUE(reached_hold(stand_ins, killed)) << "never reached " << step.key << ": " << killed.err();
        killed.kill_group();
        killed.wait();
    }
    expect_left_whole(stand_ins, step.finished);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KilledSteps,
                         testing::Values(KilledStep{"source libsdl3", 0}, KilledStep{"unpacking libsdl3", 0},
                                         KilledStep{"build sdl3", 0},
                                         KilledStep{"install sdl3", 0}, KilledStep{"moved sdl3-3.2.10+ds-1", 1},
                                         KilledStep{"install imgui", 1}, KilledStep{"moved imgui-1.92.2b+ds-1", 2}),
                         [](const testing::TestParamInfo<KilledStep>& info) { return test_name_of(info.param.key); });

TEST(SetUp, ASecondOneOnTheSameCacheWaitsForTheFirstAndUsesWhatItBuilt)
{
    StandIns stand_ins;
    stand_ins.hold_at("build sdl3");
    ScriptRun first = stand_ins.start(deps_script, {}, "first");
    ASSERT_TRUE(reached_hold(stand_ins, first)) << first.err();

    ScriptRun second = stand_ins.start(deps_script, {}, "second");
    const std::string waiting = waiting_line(stand_ins);
    ASSERT_TRUE(wait_until([&] {
        return second.err().find(waiting) != std::string::npos || second.ended() ||
               stand_ins.count_of("configure sdl3") > 1;
    }));
    ASSERT_EQ(stand_ins.count_of("configure sdl3"), 1) << "the second built beside the first";
    ASSERT_FALSE(second.ended()) << second.wait().err;
    EXPECT_EQ(second.err(), waiting);

    stand_ins.release();
    const Outcome first_outcome = first.wait();
    const Outcome second_outcome = second.wait();
    expect_finished(stand_ins, first_outcome);
    expect_finished(stand_ins, second_outcome);
    EXPECT_EQ(second_outcome.err, waiting) << "nothing built by the second";
    const std::vector<std::string> calls = stand_ins.take_calls();
    for (const char* key : {"configure sdl3", "build sdl3", "install sdl3", "configure imgui", "build imgui",
                            "install imgui"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), key), 1) << key;
}

// A cache that the set-up cannot use ends it at once with its one line, which names what is in
// the way and what to do, before anything is asked of apt or the build and with the cache as it
// was. A lock that is a link is refused whatever the link points to.
void make_cache(const std::filesystem::path& cache)
{
    std::filesystem::create_directories(cache);
}
void lock_as_named_pipe(const std::filesystem::path& cache)
{
    make_cache(cache);
    if (::mkfifo((cache / "lock").c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo");
}
void lock_as_folder(const std::filesystem::path& cache)
{
    std::filesystem::create_directories(cache / "lock");
}
void lock_as_link_to_a_file(const std::filesystem::path& cache)
{
    make_cache(cache);
    write_file(cache / "lock-file", "");
    std::filesystem::create_symlink("lock-file", cache / "lock");
}
// To a name outside the cache, where an opening through the link would make a file.
void lock_as_dangling_link(const std::filesystem::path& cache)
{
    make_cache(cache);
    std::filesystem::create_symlink("../elsewhere", cache / "lock");
}
void lock_without_permissions(const std::filesystem::path& cache)
{
    make_cache(cache);
    write_file(cache / "lock", "");
    std::filesystem::permissions(cache / "lock", std::filesystem::perms::none);
}
void cache_below_a_file(const std::filesystem::path& cache)
{
    write_file(cache.parent_path(), "");
}
void cache_without_write_permission(const std::filesystem::path& cache)
{
    make_cache(cache);
    std::filesystem::permissions(cache, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
}

struct UnusableCache {
    const char* name;
    void (*make)(const std::filesystem::path& cache);  // makes XDG_CACHE_HOME/qorn so
    const char* line;  // the set-up's whole standard error, CACHE standing for the cache folder
    bool as_user;      // whether it holds only where permissions bind, as they do not bind root
};

void PrintTo(const UnusableCache& cache, std::ostream* out)
{
    *out << cache.name;
}

// What is at XDG_CACHE_HOME.
std::vector<std::string> entries_at(const std::filesystem::path& home)
{
    if (std::filesystem::is_directory(home))
        return paths_below(home);
    return {text_of(home)};
}

class UnusableCaches : public testing::TestWithParam<UnusableCache> {};

TEST_P(UnusableCaches, EndTheSetUpAtOnceWithOneLineThatSaysWhatToDo)
{
    const UnusableCache& unusable = GetParam();
    StandIns stand_ins;
    unusable.make(stand_ins.cache());
    const std::vector<std::string> before = entries_at(stand_ins.cache_home());
    // Root in a user namespace of its own, whose files are no longer its own there, is held to
    // their permissions as a user is.
    const bool in_namespace = unusable.as_user && ::geteuid() == 0;
    const Outcome outcome =
        in_namespace ? stand_ins.run("/usr/bin/unshare", {"--user", deps_script.string()}) : stand_ins.run();
    if (in_namespace && outcome.err.rfind("unshare: ", 0) == 0)
        GTEST_SKIP() << "root cannot be held to permissions in a user namespace here: " << outcome.err;

    std::string line = unusable.line;
    line.replace(line.find("CACHE"), 5, stand_ins.cache().string());
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, line + "\n");
    EXPECT_EQ(stand_ins.take_calls(), std::vector<std::string>{});
    EXPECT_EQ(entries_at(stand_ins.cache_home()), before) << "changed in the cache";
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, UnusableCaches,
    testing::Values(
        UnusableCache{"lock_as_named_pipe", lock_as_named_pipe,
                      "deps: the lock CACHE/lock is a named pipe, not a regular file; remove it and run again", false},
        UnusableCache{"lock_as_folder", lock_as_folder,
                      "deps: the lock CACHE/lock is a folder, not a regular file; remove it and run again", false},
        UnusableCache{"lock_as_link_to_a_file", lock_as_link_to_a_file,
                      "deps: the lock CACHE/lock is a symbolic link, not a regular file; remove it and run again",
                      false},
        UnusableCache{"lock_as_dangling_link", lock_as_dangling_link,
                      "deps: the lock CACHE/lock is a symbolic link, not a regular file; remove it and run again",
                      false},
        UnusableCache{"lock_without_permissions", lock_without_permissions,
                      "deps: cannot open the lock CACHE/lock: Permission denied; remove it and run again", true},
        UnusableCache{"cache_below_a_file", cache_below_a_file,
                      "deps: cannot make the cache folder CACHE: Not a directory; set XDG_CACHE_HOME to keep the "
                      "cache under another folder",
                      false},
        UnusableCache{"cache_without_write_permission", cache_without_write_permission,
                      "deps: cannot write in the cache folder CACHE; set XDG_CACHE_HOME to keep the cache under "
                      "another folder",
                      true}),
    [](const testing::TestParamInfo<UnusableCache>& info) { return std::string(info.param.name); });

// The commands of the README and CI, and the build scripts that run the set-up: a failed set-up
// ends each of them with its one line, before anything of the project is configured or built.
TEST(SetUp, AFailureEndsEveryScriptThatRunsIt)
{
    const std::vector<std::vector<std::string>> commands{
        {"qorn.sh"},         {"qorn.sh", "--setup"},       {"test.sh"},       {"test.sh", "--sanitize"},
        {"scripts/build.sh"}, {"scripts/fuzz.sh", "--build"}, {"/bin/bash", ".ci/run"}};
    for (const std::vector<std::string>& command : commands) {
        std::string named;
        for (const std::string& word : command)
            named += word + " ";
        SCOPED_TRACE(named);
        StandIns stand_ins;
        stand_ins.fail_at("build sdl3");
        const bool through_bash = command.front() == "/bin/bash";
        const std::filesystem::path program =
            through_bash ? std::filesystem::path(command.front()) : source_folder / command.front();
        std::vector<std::string> arguments(command.begin() + 1, command.end());
        if (through_bash)
            arguments.front() = (source_folder / arguments.front()).string();
        const Outcome outcome = stand_ins.run(program, arguments);
        EXPECT_NE(outcome.exit_code, 0);
        EXPECT_EQ(foreign_lines(outcome.err), std::vector<std::string>{});
        EXPECT_EQ(failure_lines(outcome.err),
                  std::vector<std::string>{"deps: building SDL3 3.2.10+ds-1 failed; its output is in " +
                                           (stand_ins.work() / "sdl3" / "build.log").string()});
        EXPECT_EQ(stand_ins.take_calls(),
                  (std::vector<std::string>{"update", "source libsdl3", "unpacking libsdl3", "configure sdl3",
                                            "build sdl3"}));
        for (const char* kind : {"build", "build-sanitize", "build-fuzz"})
            EXPECT_FALSE(std::filesystem::exists(stand_ins.build_folder(kind))) << kind;
    }
}

} // namespace
} // namespace qorn::test
