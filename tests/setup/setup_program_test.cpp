// The setup program as the player or a script starts it: qorn-setup-fixture, the real entry
// with a payload of stand-in programs and the inspection fixture as its release. A silent
// install and uninstall, what stops an uninstall before it removes anything, how the file
// system's refusals read, the picture of its window, its command line's refusals and its
// event log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/process.h"
#include "install/shortcuts.h"
#include "setup_bench.h"
#include "support/held_program.h"
#include "support/inspection_fixture.h"
#include "support/program_run.h"
#include "support/short_files.h"
#include "support/terminal_names.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

class SetupProgram : public ::testing::Test {
protected:
    // What the program printed on standard error goes to `error_output`. Its environment is the
    // bench's, with the variables of `changed` set and those of `removed` left out.
    test::ProgramOutcome run(const std::vector<std::string>& arguments,
                             const fs::path& program = QORN_SETUP_FIXTURE_PATH,
                             const std::map<std::string, std::string>& changed = {},
                             const std::vector<std::string>& removed = {})
    {
        const fs::path out = bench.work() / "stdout.txt";
        const fs::path err = bench.work() / "stderr.txt";
        // No desktop: a failure must never wait for someone to close a message box.
        std::map<std::string, std::string> environment = {{"HOME", bench.home().string()},
                                                          {"XDG_DATA_HOME", bench.data_folder().string()},
                                                          {"XDG_CONFIG_HOME", (bench.home() / ".config").string()},
                                                          {"XDG_STATE_HOME", bench.state_folder().string()},
                                                          {"DISPLAY", ""},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"SDL_VIDEO_DRIVER", "dummy"}};
        for (const auto& [name, value] : changed)
            environment[name] = value;
        for (const std::string& name : removed)
            environment.erase(name);
        test::ProgramOutcome outcome;
        outcome.pid = test::start_program(program, arguments, {environment.begin(), environment.end()}, removed, out,
                                          err);
        outcome.exit_code = test::wait_for_program(outcome.pid);
        outcome.out = text_of(out);
        error_output = text_of(err);
        fs::remove(out);
        fs::remove(err);
        return outcome;
    }

    static std::string text_of(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // The setup run with the arguments, followed by a tracer, fails with the message before its
    // first call that could make, move or remove a name in the work folder: a refusal that
    // undid what came before it would have made one.
    void expect_refused_before_any_name(const std::vector<std::string>& arguments, const std::string& message)
    {
        const test::ChildProgram child{QORN_SETUP_FIXTURE_PATH,
                                       arguments,
                                       {{"DISPLAY", ""},
                                        {"WAYLAND_DISPLAY", ""},
                                        {"SDL_VIDEO_DRIVER", "dummy"},
                                        // It ends traced, where a checked build's leak check
                                        // cannot run.
                                        {"ASAN_OPTIONS", "detect_leaks=0"}},
                                       bench.home() / "held-out.txt",
                                       bench.home() / "held-err.txt"};
        test::HeldChild held(child, test::HeldCall::name_change, 1, bench.work().string());
        EXPECT_FALSE(held.held()) << held.named();
        EXPECT_EQ(test::exit_code_of(held.wait()), 1);
        EXPECT_EQ(text_of(bench.home() / "held-err.txt"), message + "\n");
    }

    // The records of the event log that the process wrote.
    std::vector<nlohmann::json> log_of(int pid)
    {
        std::vector<nlohmann::json> records;
        const fs::path folder = bench.state_folder() / "qorn/qorn-setup-logs";
        const std::string suffix = "-" + std::to_string(pid) + ".log";
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (!entry.path().filename().string().ends_with(suffix))
                continue;
            log_name = entry.path().filename().string();
            for (const std::string& line : test::lines_of(entry.path()))
                records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }

    // The case's uninstall, made to fail by `refused` (which runs it and mends what it broke)
    // on an installation of its own with its menu entry and registration, fails with the
    // message ("{}" stands for the installation folder) and leaves all of it as it was; a
    // second uninstall then goes through.
    void expect_refused_whole(const std::string& message,
                              const std::function<test::ProgramOutcome(const fs::path&)>& refused)
    {
        const fs::path installation = bench.work() / ("Installation " + std::to_string(++installations_));
        ASSERT_EQ(run({"--silent-install", image.string(), installation.string()}).exit_code, 0) << error_output;
        const std::vector<std::string> before = test::paths_below(installation);
        const test::ProgramOutcome outcome = refused(installation);
        const std::string expected = fmt::format(fmt::runtime(message), installation.string());
        EXPECT_EQ(outcome.exit_code, 1) << expected;
        EXPECT_EQ(error_output, expected + "\n");
        EXPECT_EQ(test::paths_below(installation), before) << expected;
        EXPECT_TRUE(shortcut_targets_installation(bench.menu_folder() / shortcut_name, installation)) << expected;
        EXPECT_EQ(test::read_key_values(bench.registration())["InstallLocation"], installation.string()) << expected;
        EXPECT_EQ(uninstall(installation).exit_code, 0) << expected;
        EXPECT_FALSE(fs::exists(installation / "qorn")) << expected;
    }

    // The setup's forms of its command line, which follow a command line that they do not take,
    // by the program's name as standard error shows it.
    static std::string forms_of(const std::string& program)
    {
        return "Usage: " + program + "\n       " + program +
               " --silent-install IMAGE FOLDER [--no-register] [--reference-disc] [--cancel-after-percent N]\n"
               "       " + program + " --uninstall FOLDER [--silent]\n"
               "       " + program + " --preview OUT.bmp [--dpi N]\n"
               "       " + program + " --preview-progress OUT.bmp [--dpi N]\n";
    }

    test::ProgramOutcome uninstall(const fs::path& installation, const std::map<std::string, std::string>& changed = {},
                                   const std::vector<std::string>& removed = {})
    {
        return run({"--uninstall", installation.string(), "--silent"}, QORN_SETUP_FIXTURE_PATH, changed, removed);
    }

    test::ProgramOutcome install(const fs::path& installation)
    {
        return run({"--silent-install", image.string(), installation.string()});
    }

    // Another user than the superuser who runs the tests: the superuser hands files to it and
    // runs the setup as it, with the right to read everything. Why this machine cannot, or
    // nothing.
    static constexpr uid_t other_user = 65534;
    static constexpr const char* setpriv = "/usr/bin/setpriv";

    static std::string why_no_other_user()
    {
        if (::geteuid() != 0)
            return "only the superuser can hand files to another user";
        if (!fs::exists(setpriv))
            return "no setpriv to start the setup as another user";
        return {};
    }

    static void hand_over(const fs::path& top, uid_t owner)
    {
        ASSERT_EQ(::lchown(top.c_str(), owner, owner), 0);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0);
    }

    test::ProgramOutcome run_as_other_user(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all = {"--reuid=" + std::to_string(other_user),
                                        "--regid=" + std::to_string(other_user),
                                        "--clear-groups",
                                        "--inh-caps=+dac_read_search",
                                        "--ambient-caps=+dac_read_search",
                                        QORN_SETUP_FIXTURE_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run(all, setpriv);
    }

    // Every entry below the folder, each file with its bytes, a link with where it leads, and
    // any other kind of entry with its kind (never opened).
    static std::map<std::string, std::string> contents_of(const fs::path& folder)
    {
        std::map<std::string, std::string> contents;
        for (const std::string& path : test::paths_below(folder)) {
            const fs::file_status status = fs::symlink_status(folder / path);
            if (status.type() == fs::file_type::regular)
                contents[path] = text_of(folder / path);
            else if (status.type() == fs::file_type::symlink)
                contents[path] = "a link to " + fs::read_symlink(folder / path).string();
            else
                contents[path] = "an entry of kind " + std::to_string(static_cast<int>(status.type()));
        }
        return contents;
    }

    // What an install finds in the folder: what the uninstall of an installation kept (its
    // settings), or an earlier release of the application files.
    enum class Over { kept_data, earlier_release };

    // The installation as an earlier release left it that shipped a file this one no longer
    // does, which its manifest lists.
    static void list_dropped_file(const fs::path& installation, const fs::path& entry = "docs/old.txt")
    {
        fs::create_directories((installation / entry).parent_path());
        test::write_file(installation / entry, "shipped once\n");
        std::ofstream(installation / "install-manifest.txt", std::ios::app) << entry.string() << "\n";
    }

    // The case's install over a folder of its own as `over` leaves it (and `prepare`, when given,
    // changes it), made to fail by `refused` (which runs it and mends what it broke), fails with
    // the message ("{}" stands for the folder) and leaves the folder, the menu entry, the desktop
    // and the registration as they were; a second install then goes through.
    void expect_install_refused_whole(Over over, const std::string& message,
                                      const std::function<test::ProgramOutcome(const fs::path&)>& refused,
                                      const std::function<void(const fs::path&)>& prepare = {})
    {
        const fs::path installation = bench.work() / ("Installation " + std::to_string(++installations_));
        ASSERT_EQ(install(installation).exit_code, 0) << error_output;
        if (over == Over::kept_data) {
            ASSERT_EQ(uninstall(installation).exit_code, 0) << error_output;
        } else {
            for (const std::string& entry : test::lines_of(installation / "install-manifest.txt"))
                if (entry != "QORN-INSTALL-V1" && !entry.starts_with("data/"))
                    test::write_file(installation / entry, "an earlier release\n");
        }
        if (prepare)
            prepare(installation);
        const std::map<std::string, std::string> before = contents_of(installation);
        const std::map<std::string, std::string> registered = contents_of(bench.data_folder());
        const std::map<std::string, std::string> desktop = contents_of(bench.desktop_folder());
        const test::ProgramOutcome outcome = refused(installation);
        const std::string expected = fmt::format(fmt::runtime(message), installation.string());
        EXPECT_EQ(outcome.exit_code, 1) << expected;
        EXPECT_EQ(error_output, expected + "\n");
        EXPECT_EQ(contents_of(installation), before) << expected;
        EXPECT_EQ(contents_of(bench.data_folder()), registered) << expected;
        EXPECT_EQ(contents_of(bench.desktop_folder()), desktop) << expected;
        EXPECT_EQ(install(installation).exit_code, 0) << expected << ": " << error_output;
    }

    // The installation's desktop launcher as an earlier release wrote it, which the install then
    // wants to write anew.
    void leave_earlier_desktop_launcher(const fs::path& installation)
    {
        fs::create_directories(bench.desktop_folder());
        test::write_file(bench.desktop_folder() / shortcut_name,
                         game_shortcut_text(installation) + "Keywords=an earlier release;\n");
        ASSERT_TRUE(shortcut_targets_installation(bench.desktop_folder() / shortcut_name, installation));
    }

    test::SetupBench bench;
    fs::path image = bench.write_image();
    fs::path folder = bench.work() / "Tumble Weed";
    std::string log_name;
    std::string error_output;
    int installations_ = 0;
};

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(SetupProgram, SilentInstallAndUninstallOfTheFixtureRelease)
{
    const test::ProgramOutcome installed = run({"--silent-install", image.string(), folder.string()});
    ASSERT_EQ(installed.exit_code, 0);
    const std::vector<std::string> manifest = test::lines_of(folder / "install-manifest.txt");
    EXPECT_EQ(manifest, (std::vector<std::string>{"QORN-INSTALL-V1", "THIRD_PARTY_NOTICES.txt", "Uninstall",
                                                  "data/local/default.xbe", "data/local/game.iso",
                                                  "knowledge/supported_target.json", "qorn", "qorn-tool",
                                                  "resources/qorn.png"}));
    EXPECT_EQ(read_bytes(folder / "Uninstall"), read_bytes(QORN_SETUP_FIXTURE_PATH));
    const std::map<std::string, std::string> registration = test::read_key_values(bench.registration());
    EXPECT_EQ(registration.at("InstallLocation"), folder.string());
    EXPECT_EQ(registration.at("UninstallString"),
              "\"" + (folder / "Uninstall").string() + "\" --uninstall \"" + folder.string() + "\"");
    EXPECT_TRUE(shortcut_targets_installation(bench.menu_folder() / shortcut_name, folder));

    // The log: its first record names the run, each step is there, and it is closed.
    const std::vector<nlohmann::json> log = log_of(installed.pid);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front()["type"], "session_start");
    EXPECT_EQ(log.front()["pid"], installed.pid);
    const std::string utc = log.front()["utc"];
    EXPECT_EQ(log_name, "qorn-" + utc.substr(0, 4) + utc.substr(5, 2) + utc.substr(8, 2) + "-" + utc.substr(11, 2) +
                            utc.substr(14, 2) + utc.substr(17, 2) + "-" + std::to_string(installed.pid) + ".log");
    EXPECT_NE(log.front()["command"].get<std::string>().find("--silent-install"), std::string::npos);
    EXPECT_EQ(log.back(), nlohmann::json::parse("{\"type\":\"session_end\"}"));
    std::vector<std::uint32_t> stages;
    std::vector<std::string> unpacked;
    for (const nlohmann::json& record : log) {
        if (record["type"] == "install_progress" && (stages.empty() || stages.back() != record["stage"]))
            stages.push_back(record["stage"]);
        if (record["type"] == "install_progress" && record["stage"] == 2 &&
            record["phase"] != "Installing application files")
            unpacked.push_back(record["phase"]);
    }
    EXPECT_EQ(stages, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // The files as the installation names them, also those in folders.
    EXPECT_EQ(unpacked, (std::vector<std::string>{"Installing qorn", "Installing qorn-tool",
                                                  "Installing knowledge/supported_target.json",
                                                  "Installing resources/qorn.png",
                                                  "Installing THIRD_PARTY_NOTICES.txt"}));
    EXPECT_EQ(log[log.size() - 2]["phase"], "Ready to play. Your installation is complete.");

    // The installed runner starts (unpacked from the program's own payload, it is executable).
    ASSERT_TRUE(host::start_detached_program(folder / "qorn", {}));
    ASSERT_TRUE(test::wait_for_file(folder / "started-qorn.txt"));
    fs::remove(folder / "started-qorn.txt");
    ASSERT_TRUE(test::wait_until_unused(folder / "qorn"));

    // The installation's own uninstaller removes it where it lies.
    const test::ProgramOutcome removed = run({"--uninstall", folder.string(), "--silent"}, folder / "Uninstall");
    ASSERT_EQ(removed.exit_code, 0);
    EXPECT_EQ(test::paths_below(folder),
              (std::vector<std::string>{"data/", "data/local/", "data/local/settings.cfg"}));
    EXPECT_FALSE(fs::exists(bench.registration()));
    EXPECT_FALSE(fs::exists(bench.menu_folder() / shortcut_name));
    std::vector<std::pair<std::uint32_t, std::string>> removals;
    for (const nlohmann::json& record : log_of(removed.pid))
        if (record["type"] == "install_progress")
            removals.emplace_back(record["percent"], record["phase"]);
    // The uninstaller goes last, so that one that stops half-way can be run again.
    ASSERT_EQ(removals.size(), 9u);
    EXPECT_EQ(removals[0], (std::pair<std::uint32_t, std::string>{0, "Removing THIRD_PARTY_NOTICES.txt"}));
    EXPECT_EQ(removals[1], (std::pair<std::uint32_t, std::string>{12, "Removing data/local/default.xbe"}));
    EXPECT_EQ(removals[6], (std::pair<std::uint32_t, std::string>{75, "Removing resources/qorn.png"}));
    EXPECT_EQ(removals[7], (std::pair<std::uint32_t, std::string>{87, "Removing Uninstall"}));
    EXPECT_EQ(removals[8],
              (std::pair<std::uint32_t, std::string>{100, "Uninstalled. Your saved games and preferences were kept."}));
}

// The notices' sections by their heading: the files named under it and the notice itself.
struct Notice {
    std::vector<std::string> files;
    std::string text;
};

std::map<std::string, Notice> notices_of(const std::string& text)
{
    const std::string rule = "\n" + std::string(80, '=') + "\n";
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(rule, from)) != std::string::npos; from = at + rule.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    std::map<std::string, Notice> notices;
    for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
        const std::string& heading = parts[i];
        const std::size_t line = heading.find("\nLibrary files: ");
        if (line == std::string::npos || parts[i + 1].empty())
            continue;
        Notice& notice = notices[heading.substr(0, line)];
        std::string files = heading.substr(line + 16);
        for (std::size_t at; (at = files.find(", ")) != std::string::npos; files.erase(0, at + 2))
            notice.files.push_back(files.substr(0, at));
        notice.files.push_back(files);
        notice.text = parts[i + 1].substr(1);
    }
    return notices;
}

TEST_F(SetupProgram, TheInstallationCarriesTheNoticesOfEveryLibraryItsProgramsUse)
{
    ASSERT_EQ(run({"--silent-install", image.string(), folder.string(), "--no-register"}).exit_code, 0);
    const std::string installed = text_of(folder / "THIRD_PARTY_NOTICES.txt");
    // The real setup carries the same file.
    const std::string setup = text_of(QORN_SETUP_PATH);
    EXPECT_NE(setup.find("\nTHIRD_PARTY_NOTICES.txt\t" + std::to_string(installed.size()) + "\t"), std::string::npos);
    const std::map<std::string, Notice> notices = notices_of(installed);

    // Every library that a shipped program loads is named with its package's notice.
    for (const fs::path program : {QORN_RUNNER_PATH, QORN_TOOL_PATH, QORN_SETUP_PATH}) {
        const test::ProgramOutcome loaded = test::run_program("/usr/bin/ldd", {program.string()}, {}, bench.work());
        ASSERT_EQ(loaded.exit_code, 0) << program;
        std::istringstream lines(loaded.out);
        int libraries = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name, arrow, path;
            words >> name >> arrow >> path;
            if (arrow != "=>" && !name.starts_with("/"))
                continue; // the kernel's own
            name = fs::path(name).filename().string();
            ++libraries;
            const auto notice = std::find_if(notices.begin(), notices.end(), [&](const auto& entry) {
                return std::find(entry.second.files.begin(), entry.second.files.end(), name) != entry.second.files.end();
            });
            ASSERT_NE(notice, notices.end()) << name << " of " << program;
            if (notice->first == "SDL3") {
                EXPECT_EQ(notice->second.text, text_of(QORN_SDL3_LICENCE));
                continue;
            }
            EXPECT_EQ(notice->second.text, text_of("/usr/share/doc/" + notice->first + "/copyright")) << name;
            const test::ProgramOutcome listed =
                test::run_program("/usr/bin/dpkg-query", {"--listfiles", notice->first}, {}, bench.work());
            EXPECT_NE(listed.out.find("/" + name + "\n"), std::string::npos) << name << " in " << notice->first;
        }
        EXPECT_GE(libraries, 8) << program;
    }
    // And so is every library whose code the programs hold compiled in.
    const std::vector<std::pair<std::string, std::string>> built_in = {
        {"Dear ImGui", QORN_IMGUI_LICENCE},
        {"glslang-dev", "/usr/share/doc/glslang-dev/copyright"},
        {"spirv-tools", "/usr/share/doc/spirv-tools/copyright"},
        {"nlohmann-json3-dev", "/usr/share/doc/nlohmann-json3-dev/copyright"},
    };
    for (const auto& [name, licence] : built_in) {
        ASSERT_TRUE(notices.contains(name)) << name;
        EXPECT_EQ(notices.at(name).text, text_of(licence)) << name;
    }
    EXPECT_NE(notices.at("Dear ImGui").text.find("The MIT License"), std::string::npos);
    EXPECT_NE(notices.at("SDL3").text.find("This software is provided 'as-is'"), std::string::npos);
}

// The build's notices step with the prefixes of the window and interface libraries as the
// build passes them: each either given with the libraries built there or left empty when the
// libraries come from the system.
TEST_F(SetupProgram, TheNoticesStepTakesTheLicenceOfABuildOnlyFromAPrefixThatIsGiven)
{
    const auto collect = [&](const std::string& sdl3_prefix, const std::string& imgui_prefix,
                             const std::string& built_in) {
        const fs::path notices = bench.work() / "notices.txt";
        fs::remove(notices);
        const std::string own = "SDL3=" + sdl3_prefix + "=" + sdl3_prefix + "/share/licenses/SDL3/LICENSE.txt" +
                                "|Dear ImGui=" + imgui_prefix + "=" + imgui_prefix + "/share/doc/imgui/LICENSE.txt";
        const test::ProgramOutcome step = test::run_program(
            QORN_CMAKE_COMMAND,
            {"-DOUTPUT=" + notices.string(), "-DPROGRAMS=" QORN_STAND_IN_PATH, "-DBUILT_IN=" + built_in, "-DOWN=" + own,
             "-DOBJDUMP=" QORN_OBJDUMP, "-P", QORN_MAKE_NOTICES},
            {}, bench.work());
        EXPECT_EQ(step.exit_code, 0);
        return notices_of(text_of(notices));
    };

    // The stand-in program needs the C and C++ libraries, whose packages give the notices.
    const std::map<std::string, Notice> system = collect("", "", "");
    ASSERT_TRUE(system.contains("libc6"));
    EXPECT_NE(std::find(system.at("libc6").files.begin(), system.at("libc6").files.end(), "libc.so.6"),
              system.at("libc6").files.end());
    for (const auto& [source, notice] : system)
        EXPECT_EQ(notice.text, text_of("/usr/share/doc/" + source + "/copyright")) << source;

    const std::map<std::string, Notice> built = collect("", QORN_IMGUI_PREFIX, QORN_IMGUI_LIBRARY);
    ASSERT_TRUE(built.contains("Dear ImGui"));
    EXPECT_EQ(built.at("Dear ImGui").text, text_of(QORN_IMGUI_LICENCE));
    EXPECT_EQ(built.size(), system.size() + 1);
}

// A cancelled install, wherever in the preparation of the game files it stops, leaves none of
// the folders that it made on the way to the installation folder; those there before stay.
TEST_F(SetupProgram, ACancelledInstallRemovesTheFoldersItMade)
{
    const std::string files_cancelled = "Installation cancelled. Your original game image and saves were kept.";
    const std::string install_cancelled =
        "Installation cancelled. Your original game image and saved games were kept.";
    const struct {
        std::uint32_t percent;
        bool reference;
        std::vector<std::string> existing;
        const std::string& message;
    } cases[] = {
        {0, false, {}, files_cancelled},
        {1, false, {}, files_cancelled},
        {50, false, {"d1/"}, files_cancelled},
        {100, false, {"d1/", "d1/n2/"}, files_cancelled},
        // Referring to the image, the last report of the game files comes after their last
        // look at the request; the install's own comes next.
        {100, true, {}, install_cancelled},
        {37, true, {"d1/", "d1/n2/", "d1/n2/inst/"}, install_cancelled},
    };
    int number = 0;
    for (const auto& c : cases) {
        const fs::path base = bench.work() / ("Cancelled " + std::to_string(++number));
        fs::create_directories(base);
        for (const std::string& existing : c.existing)
            fs::create_directories(base / existing);
        std::vector<std::string> arguments = {"--silent-install", image.string(), (base / "d1/n2/inst").string(),
                                              "--cancel-after-percent", std::to_string(c.percent)};
        if (c.reference)
            arguments.push_back("--reference-disc");
        EXPECT_EQ(run(arguments).exit_code, 1) << c.percent;
        EXPECT_EQ(error_output, c.message + "\n") << c.percent;
        EXPECT_EQ(test::paths_below(base), c.existing) << c.percent;
    }
}

TEST_F(SetupProgram, AnUninstallWaitsForTheProcessItIsToldOf)
{
    ASSERT_EQ(run({"--silent-install", image.string(), folder.string(), "--no-register"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(bench.registration()));
    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        ::execl("/bin/sleep", "sleep", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_EQ(run({"--uninstall", folder.string(), "--wait", std::to_string(sleeper), "--silent"}).exit_code, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(sleeper, &status, WNOHANG), sleeper);
    EXPECT_FALSE(fs::exists(folder / "qorn"));
}

TEST_F(SetupProgram, AnUninstallLocatesTheUserFoldersBeforeItRemovesAnything)
{
    const std::string no_home = "Cannot locate your user folders (the home folder is not an absolute path).";
    expect_refused_whole(no_home, [&](const fs::path& installation) { return uninstall(installation, {}, {"HOME"}); });
    expect_refused_whole(no_home,
                         [&](const fs::path& installation) { return uninstall(installation, {{"HOME", "home"}}); });
    // A pipe is never waited on.
    const fs::path list = bench.home() / ".config/user-dirs.dirs";
    fs::create_directories(list.parent_path());
    expect_refused_whole("Cannot locate your user folders (" + list.string() + " is not a regular file).",
                         [&](const fs::path& installation) {
                             EXPECT_EQ(::mkfifo(list.c_str(), 0600), 0);
                             const test::ProgramOutcome outcome = uninstall(installation);
                             fs::remove(list);
                             return outcome;
                         });
}

// Listed files below a file (here "data/local", which the player replaced) are not there,
// so the uninstall removes the rest and finishes.
TEST_F(SetupProgram, AnEntryBelowAFileCountsAsRemoved)
{
    const fs::path installation = bench.work() / "Tumblewick";
    ASSERT_EQ(run({"--silent-install", image.string(), installation.string()}).exit_code, 0);
    fs::remove_all(installation / "data/local");
    test::write_file(installation / "data/local", "the player's");
    const test::ProgramOutcome outcome = uninstall(installation);
    EXPECT_EQ(outcome.exit_code, 0) << error_output;
    EXPECT_EQ(test::paths_below(installation), (std::vector<std::string>{"data/", "data/local"}));
    EXPECT_FALSE(fs::exists(bench.registration()));
}

// A file-system attribute (immutable, append-only) on an entry for as long as the object
// lives; `error` says why it could not be set.
class MarkedEntry {
public:
    MarkedEntry(fs::path path, int attribute) : path_(std::move(path)), attribute_(attribute)
    {
        if (!change(true))
            error = std::strerror(errno);
    }
    MarkedEntry(const MarkedEntry&) = delete;
    MarkedEntry& operator=(const MarkedEntry&) = delete;
    ~MarkedEntry()
    {
        if (error.empty())
            change(false);
    }

    std::string error;

private:
    bool change(bool set) const
    {
        const int file = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (file < 0)
            return false;
        int flags = 0;
        bool changed = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
        if (changed) {
            flags = set ? flags | attribute_ : flags & ~attribute_;
            changed = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int reason = errno;
        ::close(file);
        errno = reason;
        return changed;
    }

    fs::path path_;
    int attribute_;
};

// What the kernel would refuse to remove is found before the first removal, and named with
// its reason: the installation's files and the menu entry and registration that name it; the
// lock, the first thing written and removed, names the folder.
TEST_F(SetupProgram, EntriesMarkedAgainstRemovalStopTheUninstallBeforeAnythingGoes)
{
    test::write_file(bench.work() / "probe", "x");
    if (const MarkedEntry probe(bench.work() / "probe", FS_IMMUTABLE_FL); !probe.error.empty())
        GTEST_SKIP() << "file-system attributes cannot be set here (" << probe.error << ")";
    struct Case {
        // The entry in the installation, or a path outside it.
        fs::path entry;
        int attribute;
        std::string message;
        // The entry lies in the staging folder that an install killed over this one left.
        bool in_leftover = false;
    };
    const fs::path launcher = bench.menu_folder() / shortcut_name;
    const std::vector<Case> cases = {
        {"qorn-tool", FS_IMMUTABLE_FL, "Cannot remove {}/qorn-tool (it is marked immutable). No files were removed."},
        {"qorn-tool", FS_APPEND_FL, "Cannot remove {}/qorn-tool (it is marked append-only). No files were removed."},
        {"resources", FS_IMMUTABLE_FL,
         "Cannot remove {}/resources/qorn.png (its folder is marked immutable). No files were removed."},
        {"resources", FS_APPEND_FL,
         "Cannot remove {}/resources/qorn.png (its folder is marked append-only). No files were removed."},
        {"install-manifest.txt", FS_IMMUTABLE_FL,
         "Cannot remove {}/install-manifest.txt (it is marked immutable). No files were removed."},
        {"", FS_IMMUTABLE_FL, "Cannot write in the folder {} (it is marked immutable)."},
        // The lock could be made there, but it could not go again.
        {"", FS_APPEND_FL, "Cannot write in the folder {} (it is marked append-only)."},
        {launcher, FS_IMMUTABLE_FL,
         "Cannot remove " + launcher.string() + " (it is marked immutable). No files were removed."},
        {bench.menu_folder(), FS_IMMUTABLE_FL,
         "Cannot remove " + launcher.string() + " (its folder is marked immutable). No files were removed."},
        {bench.registration(), FS_IMMUTABLE_FL,
         "Cannot remove " + bench.registration().string() + " (it is marked immutable). No files were removed."},
        {".installing-99999/resources/qorn.png", FS_IMMUTABLE_FL,
         "Cannot remove {}/.installing-99999/resources/qorn.png (it is marked immutable). No files were removed.",
         true},
    };
    for (const Case& c : cases)
        expect_refused_whole(c.message, [&](const fs::path& installation) {
            const fs::path leftover = installation / ".installing-99999";
            if (c.in_leftover) {
                fs::create_directories(leftover / "resources");
                test::write_file(leftover / ".qorn-staging", "QORN-INSTALL-V1");
                test::write_file(leftover / "resources/qorn.png", "half");
            }
            test::ProgramOutcome outcome;
            {
                const MarkedEntry marked(installation / c.entry, c.attribute);
                EXPECT_EQ(marked.error, "") << c.entry;
                outcome = uninstall(installation);
            }
            if (c.in_leftover)
                fs::remove_all(leftover);
            return outcome;
        });
}

// Folders made read-only for this run alone by a mount namespace of its own.
TEST_F(SetupProgram, AReadOnlyFileSystemStopsTheSetupBeforeItChangesAnything)
{
    const fs::path unshare = "/usr/bin/unshare";
    auto run_read_only = [&](const fs::path& read_only, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"--mount", "--fork", "sh", "-c",
                                        "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh",
                                        read_only.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run(all, unshare);
    };
    const fs::path probe = bench.work() / "probe";
    fs::create_directory(probe);
    if (!fs::exists(unshare) ||
        run_read_only(probe, {"sh", "-c", "! touch \"$0/file\" 2>/dev/null", probe.string()}).exit_code != 0)
        GTEST_SKIP() << "no read-only bind mount can be made here";

    const std::string setup = QORN_SETUP_FIXTURE_PATH;
    expect_refused_whole(
        "Cannot remove {}/resources/qorn.png (its folder is on a read-only file system). No files were removed.",
        [&](const fs::path& installation) {
            return run_read_only(installation / "resources", {setup, "--uninstall", installation.string(), "--silent"});
        });
    expect_refused_whole("Cannot write in the folder {} (Read-only file system).", [&](const fs::path& installation) {
        return run_read_only(installation, {setup, "--uninstall", installation.string(), "--silent"});
    });

    const fs::path empty = bench.work() / "Empty";
    fs::create_directory(empty);
    for (const fs::path& target : {empty / "Tumblewick", empty}) {
        const test::ProgramOutcome outcome =
            run_read_only(empty, {setup, "--silent-install", image.string(), target.string(), "--no-register"});
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(error_output, (target == empty ? "Cannot write in the folder " : "Cannot create the folder ") +
                                    target.string() + " (Read-only file system).\n");
        EXPECT_TRUE(fs::is_empty(empty));
    }
}

// A disk too small for the installation itself (the application, the uninstaller and the game's
// executable, with the margin that the setup keeps free) refuses the install before anything is
// unpacked, with the folder and the room it needs, whether it would copy the image or not; one
// with room for the installation but not for the copy of the image besides says that keeping the
// image where it is helps. None of them leaves anything of the install on the disk, and a disk
// with just the room that the installation needs takes it.
TEST_F(SetupProgram, ADiskTooSmallForTheInstallationIsRefusedBeforeTheUnpack)
{
    const fs::path unshare = "/usr/bin/unshare";
    const fs::path disk = bench.work() / "disk";
    fs::create_directory(disk);
    // The setup with a file system of that many KiB at `disk` for this run alone, which lists
    // what it left there in disk.left.
    auto run_on_disk = [&](std::uintmax_t kib, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {
            "--mount", "--fork", "sh", "-c",
            "mount -t tmpfs -o size=\"$1\"k tmpfs \"$2\" || exit 99; disk=$2; shift 2; \"$@\"; code=$?; "
            "find \"$disk\" -mindepth 1 > \"$disk.left\"; exit $code",
            "sh", std::to_string(kib), disk.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run(all, unshare);
    };
    if (!fs::exists(unshare) || run_on_disk(64, {"true"}).exit_code != 0)
        GTEST_SKIP() << "no file system of its own can be mounted here";

    const std::string setup = QORN_SETUP_FIXTURE_PATH;
    const fs::path target = disk / "inst";
    // The installation's bytes, as an installation elsewhere holds them, and the margin.
    const fs::path measured = bench.work() / "measured";
    ASSERT_EQ(run({"--silent-install", image.string(), measured.string(), "--no-register", "--reference-disc"})
                  .exit_code,
              0)
        << error_output;
    std::uintmax_t needed = 16 << 20;
    for (const std::string& line : test::lines_of(measured / "install-manifest.txt"))
        if (line != "QORN-INSTALL-V1")
            needed += fs::file_size(measured / line);
    // The file system's size goes by pages of 4 KiB; folders and empty files take none.
    const std::uintmax_t enough = (needed + 4095) / 4096 * 4;
    const auto too_small = [&](std::uintmax_t kib) {
        return fmt::format("There is not enough free space in {} for the installation: it needs {} MiB, and its "
                           "file system has {} MiB free. Choose another folder, or make room there, and try again.",
                           target.string(), (needed + (1 << 20) - 1) >> 20, kib >> 10);
    };
    const struct {
        std::uintmax_t kib;
        bool copy;
        std::string message;
    } cases[] = {
        {64, false, too_small(64)},
        {64, true, too_small(64)},
        {enough - 4, false, too_small(enough - 4)},
        {enough - 4, true, too_small(enough - 4)},
        {enough, true,
         "There is not enough free space to copy the game image. Choose another folder or keep the image in its "
         "current location."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {setup, "--silent-install", image.string(), target.string(),
                                              "--no-register"};
        if (!c.copy)
            arguments.push_back("--reference-disc");
        EXPECT_EQ(run_on_disk(c.kib, arguments).exit_code, 1) << c.message;
        EXPECT_EQ(error_output, c.message + "\n");
        EXPECT_EQ(text_of(bench.work() / "disk.left"), "") << c.message;
    }
    EXPECT_EQ(run_on_disk(enough, {setup, "--silent-install", image.string(), target.string(), "--no-register",
                                   "--reference-disc"})
                  .exit_code,
              0)
        << error_output;
    EXPECT_NE(text_of(bench.work() / "disk.left").find(target.string() + "/Uninstall\n"), std::string::npos);
}

TEST_F(SetupProgram, FoldersThisUserMayNotChangeStopTheUninstallBeforeAnythingGoes)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not bind the superuser";
    struct Case {
        const char* entry;
        fs::perms permissions;
        const char* message;
    };
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec;
    const std::vector<Case> cases = {
        {"resources", read_only,
         "Cannot remove {}/resources/qorn.png (its folder does not let this user remove files). No files were "
         "removed."},
        {"qorn-tool", fs::perms::none,
         "Cannot see whether the game uses {}/qorn-tool (Permission denied). No files were removed."},
        {"", read_only, "Cannot write in the folder {} (Permission denied)."},
    };
    for (const Case& c : cases)
        expect_refused_whole(c.message, [&](const fs::path& installation) {
            const fs::path changed = installation / c.entry;
            const fs::perms kept = fs::status(changed).permissions();
            fs::permissions(changed, c.permissions);
            const test::ProgramOutcome outcome = uninstall(installation);
            fs::permissions(changed, kept);
            return outcome;
        });
}

// The superuser's uninstall run as another user, who may read everything but write only
// where the permissions let it: the installation is that user's but for `resources`.
TEST_F(SetupProgram, AnotherUsersPermissionsStopTheUninstallBeforeAnythingGoes)
{
    if (const std::string why = why_no_other_user(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        std::function<void(const fs::path&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[&](const fs::path& installation) { hand_over(installation / "resources", 0); },
         "Cannot remove {}/resources/qorn.png (its folder does not let this user remove files). No files were "
         "removed."},
        // A sticky folder that everyone may write, with the superuser's file.
        {[&](const fs::path& installation) {
             hand_over(installation / "resources", 0);
             fs::permissions(installation / "resources", fs::perms::all | fs::perms::sticky_bit);
         },
         "Cannot remove {}/resources/qorn.png (its folder lets only the file's owner remove it). No files were "
         "removed."},
        {[&](const fs::path& installation) { hand_over(installation, 0); },
         "Cannot write in the folder {} (Permission denied)."},
    };
    for (const Case& c : cases)
        expect_refused_whole(c.message, [&](const fs::path& installation) {
            hand_over(installation, other_user);
            c.change(installation);
            return run_as_other_user({"--uninstall", installation.string(), "--silent"});
        });
}

// Kept settings that an install cannot carry on (a zero byte in them, or more than 16 KiB) stop
// it with the path of the file that the player was told was kept, the place of the zero byte
// and what to do; the file and the folder stay as they were.
TEST_F(SetupProgram, SettingsThatCannotBeCarriedOnAreNamedWithWhatToDo)
{
    const struct {
        // Over what the uninstall of an installation kept, or over the installation.
        bool uninstalled;
        // Appended to the installed settings, or in their place.
        std::string settings;
        std::string message;
    } cases[] = {
        {true, std::string("volume=3\0muted\n", 15),
         "Settings contain an embedded zero byte. Line 3 of {}/data/local/settings.cfg reads \"volume=3\\x00muted\": "
         "remove the zero byte, or the file, and try again."},
        {false, std::string(16385, 'k'),
         "Existing settings file exceeds 16 KiB. {}/data/local/settings.cfg holds 16385 bytes: shorten it, or "
         "remove it, and try again."},
    };
    for (const auto& c : cases) {
        const fs::path installation = bench.work() / ("Installation " + std::to_string(++installations_));
        ASSERT_EQ(install(installation).exit_code, 0) << error_output;
        if (c.uninstalled) {
            ASSERT_EQ(uninstall(installation).exit_code, 0) << error_output;
        }
        const fs::path settings = installation / "data/local/settings.cfg";
        test::write_file(settings, c.uninstalled ? text_of(settings) + c.settings : c.settings);
        const std::map<std::string, std::string> before = contents_of(installation);
        EXPECT_EQ(install(installation).exit_code, 1);
        EXPECT_EQ(error_output, fmt::format(fmt::runtime(c.message), installation.string()) + "\n");
        EXPECT_EQ(contents_of(installation), before) << c.message;
    }
}

// A kept settings file that is no file of its own (a folder, a link out of the installation,
// one that leads nowhere, a named pipe, a socket) is refused by the reinstall into kept data
// and by the update alike, naming it with what to do, before anything changes: nothing is read
// through a link, and nothing waits for a pipe's writer.
TEST_F(SetupProgram, SettingsThatAreNoFileOfTheirOwnAreRefusedWithWhatToDo)
{
    const fs::path outside = bench.work() / "outside.cfg";
    const std::string outside_text = "volume=9\nsecret=the other file's\n";
    test::write_file(outside, outside_text);
    const std::string remove = ": rename it, or remove it, and try again.";
    const std::string replace_link = ": put the settings file itself in its place, or remove it, and try again.";
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> put;
        std::string rest;
    } kinds[] = {
        {"a folder", [](const fs::path& at) { fs::create_directories(at / "notes"); }, remove},
        {"a link", [&](const fs::path& at) { fs::create_symlink(outside, at); }, replace_link},
        {"a link", [&](const fs::path& at) { fs::create_symlink(bench.work() / "nowhere.cfg", at); }, replace_link},
        {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, remove},
        {"a socket",
         [](const fs::path& at) {
             const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(socket, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The path as the installation sees it may be too long for a socket's address.
             const fs::path here = fs::current_path();
             fs::current_path(at.parent_path());
             std::strncpy(address.sun_path, "settings.cfg", sizeof(address.sun_path) - 1);
             const int bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
             fs::current_path(here);
             ::close(socket);
             ASSERT_EQ(bound, 0) << std::strerror(errno);
         },
         remove},
    };
    for (const bool update : {false, true})
        for (const auto& k : kinds) {
            const std::string what = std::string(k.kind) + (update ? ", updated" : ", kept");
            const fs::path installation = bench.work() / ("Installation " + std::to_string(++installations_));
            ASSERT_EQ(install(installation).exit_code, 0) << error_output;
            if (!update) {
                ASSERT_EQ(uninstall(installation).exit_code, 0) << error_output;
            }
            const fs::path settings = installation / "data/local/settings.cfg";
            fs::remove(settings);
            k.put(settings);
            const std::map<std::string, std::string> before = contents_of(installation);
            const std::map<std::string, std::string> registered = contents_of(bench.data_folder());
            EXPECT_EQ(install(installation).exit_code, 1) << what;
            EXPECT_EQ(error_output, "Existing settings file is not a regular file. " + settings.string() + " is " +
                                        k.kind + k.rest + "\n")
                << what;
            EXPECT_TRUE(contents_of(installation) == before) << what;
            EXPECT_TRUE(contents_of(bench.data_folder()) == registered) << what;
            EXPECT_EQ(text_of(outside), outside_text) << what;
            // Once it is a file again, or gone, the install goes through.
            fs::remove_all(settings);
            EXPECT_EQ(install(installation).exit_code, 0) << what << ": " << error_output;
            EXPECT_EQ(text_of(settings).find("the other file's"), std::string::npos) << what;
        }
}

// A folder that the finishing of an install would have to write, and cannot for this user,
// stops the install before anything moves: the folders of the application files, those of the
// menu entry, the desktop launcher and the registration (or the nearest one of them that
// exists), a file there that this user may not replace, and the folder of a file that an
// update drops.
TEST_F(SetupProgram, FoldersThisUserMayNotWriteStopTheInstallBeforeAnythingMoves)
{
    if (const std::string why = why_no_other_user(); !why.empty())
        GTEST_SKIP() << why;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec;
    const std::string menu = bench.menu_folder().string();
    const std::string data = bench.data_folder().string();
    struct Case {
        Over over;
        std::function<void(const fs::path&)> change;
        std::string message;
        std::function<void(const fs::path&)> prepare = {};
    };
    const std::vector<Case> cases = {
        {Over::kept_data, [&](const fs::path& installation) { fs::permissions(installation / "data/local", read_only); },
         "Cannot write in the folder {}/data/local (Permission denied)."},
        {Over::earlier_release,
         [&](const fs::path& installation) { fs::permissions(installation / "data/local", read_only); },
         "Cannot write in the folder {}/data/local (Permission denied)."},
        {Over::earlier_release,
         [&](const fs::path& installation) { fs::permissions(installation / "knowledge", read_only); },
         "Cannot write in the folder {}/knowledge (Permission denied)."},
        {Over::earlier_release,
         [&](const fs::path& installation) { fs::permissions(installation / "resources", read_only); },
         "Cannot write in the folder {}/resources (Permission denied)."},
        // A sticky folder that everyone may write, with the superuser's file.
        {Over::earlier_release,
         [&](const fs::path& installation) {
             hand_over(installation / "resources", 0);
             fs::permissions(installation / "resources", fs::perms::all | fs::perms::sticky_bit);
         },
         "Cannot replace {}/resources/qorn.png (its folder lets only the file's owner remove it)."},
        {Over::earlier_release, [&](const fs::path& installation) { fs::permissions(installation / "docs", read_only); },
         "Cannot remove {}/docs/old.txt (its folder does not let this user remove files).",
         [&](const fs::path& installation) { list_dropped_file(installation); }},
        {Over::kept_data, [&](const fs::path&) { fs::permissions(bench.menu_folder(), read_only); },
         "Cannot write in the folder " + menu + " (Permission denied)."},
        // The registration's folders are made where the nearest one that exists lies.
        {Over::kept_data, [&](const fs::path&) { fs::permissions(bench.data_folder(), read_only); },
         "Cannot write in the folder " + data + " (Permission denied).",
         [&](const fs::path&) { fs::remove_all(bench.data_folder() / "qorn"); }},
        // The desktop launcher of an earlier release, which the install would write anew.
        {Over::earlier_release, [&](const fs::path&) { fs::permissions(bench.desktop_folder(), read_only); },
         "Cannot write in the folder " + bench.desktop_folder().string() + " (Permission denied).",
         [&](const fs::path& installation) { leave_earlier_desktop_launcher(installation); }},
    };
    for (const Case& c : cases)
        expect_install_refused_whole(
            c.over, c.message,
            [&](const fs::path& installation) {
                hand_over(installation, other_user);
                hand_over(bench.home(), other_user);
                c.change(installation);
                const test::ProgramOutcome outcome =
                    run_as_other_user({"--silent-install", image.string(), installation.string()});
                // The menu, data and desktop folders serve the next cases too.
                if (fs::exists(installation / "docs"))
                    fs::permissions(installation / "docs", fs::perms::owner_all, fs::perm_options::add);
                fs::permissions(bench.menu_folder(), fs::perms::owner_all, fs::perm_options::add);
                fs::permissions(bench.data_folder(), fs::perms::owner_all, fs::perm_options::add);
                std::error_code no_desktop;
                fs::permissions(bench.desktop_folder(), fs::perms::owner_all, fs::perm_options::add, no_desktop);
                return outcome;
            },
            c.prepare);
}

// File-system attributes stop the superuser as well: an install that would have to write into a
// folder marked immutable or append-only (the installation folder itself before its lock is
// made, which could not go again), replace a file marked immutable, or remove one that an update
// drops, refuses before anything moves.
TEST_F(SetupProgram, EntriesMarkedAgainstChangeStopTheInstallBeforeAnythingMoves)
{
    test::write_file(bench.work() / "probe", "x");
    if (const MarkedEntry probe(bench.work() / "probe", FS_IMMUTABLE_FL); !probe.error.empty())
        GTEST_SKIP() << "file-system attributes cannot be set here (" << probe.error << ")";
    struct Case {
        Over over;
        // The entry in the installation, or a path outside it.
        fs::path entry;
        int attribute;
        std::string message;
        std::function<void(const fs::path&)> prepare = {};
    };
    const fs::path launcher = bench.menu_folder() / shortcut_name;
    const fs::path registration_folder = bench.registration().parent_path();
    const auto dropped = [&](const fs::path& installation) { list_dropped_file(installation); };
    const std::vector<Case> cases = {
        {Over::kept_data, "", FS_IMMUTABLE_FL, "Cannot write in the folder {} (it is marked immutable)."},
        {Over::kept_data, "", FS_APPEND_FL, "Cannot write in the folder {} (it is marked append-only)."},
        {Over::earlier_release, "", FS_APPEND_FL, "Cannot write in the folder {} (it is marked append-only)."},
        {Over::earlier_release, "docs", FS_IMMUTABLE_FL,
         "Cannot remove {}/docs/old.txt (its folder is marked immutable).", dropped},
        {Over::earlier_release, "docs", FS_APPEND_FL,
         "Cannot remove {}/docs/old.txt (its folder is marked append-only).", dropped},
        {Over::earlier_release, "docs/old.txt", FS_IMMUTABLE_FL,
         "Cannot remove {}/docs/old.txt (it is marked immutable).", dropped},
        {Over::earlier_release, "docs/old.txt", FS_APPEND_FL,
         "Cannot remove {}/docs/old.txt (it is marked append-only).", dropped},
        {Over::kept_data, "data/local", FS_IMMUTABLE_FL,
         "Cannot write in the folder {}/data/local (it is marked immutable)."},
        {Over::earlier_release, "resources", FS_IMMUTABLE_FL,
         "Cannot write in the folder {}/resources (it is marked immutable)."},
        {Over::earlier_release, "knowledge", FS_APPEND_FL,
         "Cannot write in the folder {}/knowledge (it is marked append-only)."},
        {Over::earlier_release, "qorn-tool", FS_IMMUTABLE_FL, "Cannot replace {}/qorn-tool (it is marked immutable)."},
        {Over::earlier_release, "install-manifest.txt", FS_IMMUTABLE_FL,
         "Cannot replace {}/install-manifest.txt (it is marked immutable)."},
        {Over::kept_data, "data/local/settings.cfg", FS_IMMUTABLE_FL,
         "Cannot replace {}/data/local/settings.cfg (it is marked immutable)."},
        {Over::earlier_release, launcher, FS_IMMUTABLE_FL,
         "Cannot replace " + launcher.string() + " (it is marked immutable).",
         [&](const fs::path&) { test::write_file(launcher, "an earlier release's launcher\n"); }},
        // The uninstall takes the registration's folder with it once it is empty: here it
        // stays, as one that still holds another file would.
        {Over::kept_data, registration_folder, FS_IMMUTABLE_FL,
         "Cannot write in the folder " + registration_folder.string() + " (it is marked immutable).",
         [&](const fs::path&) { fs::create_directories(registration_folder); }},
        {Over::earlier_release, bench.desktop_folder(), FS_IMMUTABLE_FL,
         "Cannot write in the folder " + bench.desktop_folder().string() + " (it is marked immutable).",
         [&](const fs::path& installation) { leave_earlier_desktop_launcher(installation); }},
    };
    for (const Case& c : cases)
        expect_install_refused_whole(
            c.over, c.message,
            [&](const fs::path& installation) {
                const MarkedEntry marked(installation / c.entry, c.attribute);
                EXPECT_EQ(marked.error, "") << c.entry;
                return install(installation);
            },
            c.prepare);

    // A launcher and a registration that hold what the install would write stay as they are:
    // their folders need not be writable then.
    const fs::path again = bench.work() / "Installed again";
    ASSERT_EQ(install(again).exit_code, 0) << error_output;
    const MarkedEntry menu(bench.menu_folder(), FS_IMMUTABLE_FL);
    const MarkedEntry registration(registration_folder, FS_IMMUTABLE_FL);
    EXPECT_EQ(install(again).exit_code, 0) << error_output;
}

// The files that an update drops go, and so do the folders that this leaves empty, where they
// can: one that cannot (its own folder marked immutable) stays, empty, and the update is
// complete and registered all the same. A listed name that holds a link was never written by
// the setup: it stays, and its folder's marks do not stop the update.
TEST_F(SetupProgram, AnEmptiedFolderThatCannotGoStaysAndTheUpdateCompletes)
{
    test::write_file(bench.work() / "probe", "x");
    if (const MarkedEntry probe(bench.work() / "probe", FS_IMMUTABLE_FL); !probe.error.empty())
        GTEST_SKIP() << "file-system attributes cannot be set here (" << probe.error << ")";
    const fs::path installation = bench.work() / "Tumblewick";
    ASSERT_EQ(install(installation).exit_code, 0) << error_output;
    list_dropped_file(installation, "docs/old/notes.txt");
    list_dropped_file(installation, "docs/link");
    fs::remove(installation / "docs/link");
    fs::create_symlink("old", installation / "docs/link");
    fs::remove(bench.registration());
    {
        const MarkedEntry marked(installation / "docs", FS_IMMUTABLE_FL);
        ASSERT_EQ(marked.error, "");
        EXPECT_EQ(install(installation).exit_code, 0) << error_output;
    }
    EXPECT_EQ(error_output, "");
    EXPECT_FALSE(fs::exists(installation / "docs/old/notes.txt"));
    EXPECT_TRUE(fs::is_empty(installation / "docs/old"));
    EXPECT_TRUE(fs::is_symlink(installation / "docs/link"));
    const std::vector<std::string> manifest = test::lines_of(installation / "install-manifest.txt");
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), "docs/old/notes.txt"), 0);
    EXPECT_EQ(test::read_key_values(bench.registration())["InstallLocation"], installation.string());
}

// A link to nothing, or a file, where the folder of the menu entry or of the registration is to
// be (or one of the folders above it) would fail the registration once the files are in place,
// and every install after it the same way: the install refuses it with its path before it makes
// anything. A link to a folder leads there, as the desktop's own programs take it.
TEST_F(SetupProgram, ALinkToNothingOrAFileWhereTheRegistrationGoesStopsTheInstall)
{
    const fs::path data = bench.data_folder();
    const std::string dangling = "it is a link whose target does not exist";
    const std::string file = "it is a file, not a folder";
    const struct {
        fs::path entry;
        bool link;
        const std::string& reason;
    } cases[] = {
        {"applications", true, dangling}, {"qorn", true, dangling}, {"qorn/uninstall", true, dangling},
        {"applications", false, file},    {"qorn", false, file},    {"qorn/uninstall", false, file},
    };
    const fs::path installation = bench.work() / "Tumblewick";
    for (const auto& c : cases) {
        const fs::path at = data / c.entry;
        fs::remove_all(data / "qorn");
        fs::create_directories(at.parent_path());
        if (c.link)
            fs::create_directory_symlink(bench.work() / "nowhere", at);
        else
            test::write_file(at, "the player's");
        EXPECT_EQ(install(installation).exit_code, 1) << at;
        EXPECT_EQ(error_output, "Cannot write in the folder " + at.string() + " (" + c.reason + ").\n");
        EXPECT_FALSE(fs::exists(installation)) << at;
        EXPECT_EQ(fs::symlink_status(at).type(), c.link ? fs::file_type::symlink : fs::file_type::regular) << at;
        fs::remove(at);
    }

    const fs::path menu = bench.work() / "menu";
    fs::create_directories(menu);
    fs::create_directory_symlink(menu, bench.menu_folder());
    ASSERT_EQ(install(installation).exit_code, 0) << error_output;
    EXPECT_TRUE(shortcut_targets_installation(menu / shortcut_name, installation));
    EXPECT_EQ(test::read_key_values(bench.registration())["InstallLocation"], installation.string());
}

// The setup's lock in a folder is an empty file that goes with the setup, and that a setup that
// was killed leaves behind. Anything else by its name is someone's: the install and the
// uninstall refuse the folder with its path and what it is, and leave all of it as it was.
TEST_F(SetupProgram, ALockFileThatTheSetupDidNotMakeStopsItBeforeAnythingChanges)
{
    const fs::path outside = bench.work() / "outside.txt";
    test::write_file(outside, "not the setup's\n");
    const struct {
        std::function<void(const fs::path&)> make;
        std::string reason;
    } cases[] = {
        {[](const fs::path& lock) { test::write_file(lock, "my notes\n"); }, "it is not empty"},
        {[](const fs::path& lock) {
             fs::create_directory(lock);
             test::write_file(lock / "inside.txt", "mine");
         },
         "it is a folder"},
        {[&](const fs::path& lock) { fs::create_symlink(outside, lock); }, "it is a link"},
        {[](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "it is not a regular file"},
    };
    // What is there, without opening a pipe: its kind and, below a folder, its names.
    const auto kept = [](const fs::path& lock) {
        const fs::file_type type = fs::symlink_status(lock).type();
        std::string what = std::to_string(static_cast<int>(type));
        if (type == fs::file_type::regular)
            what += text_of(lock);
        if (type == fs::file_type::directory)
            for (const std::string& name : test::paths_below(lock))
                what += " " + name + "=" + text_of(lock / name);
        return what;
    };
    for (const auto& c : cases) {
        const std::string message =
            "{}/.setup-lock is not the setup's lock file (" + c.reason + "). Rename or remove it, and try again.";
        // The case's lock in the folder while `run` runs there; it stays as it was made.
        const auto with_lock = [&](const std::function<test::ProgramOutcome(const fs::path&)>& run) {
            return [&, run](const fs::path& folder) {
                const fs::path lock = folder / ".setup-lock";
                c.make(lock);
                const std::string made = kept(lock);
                const test::ProgramOutcome outcome = run(folder);
                EXPECT_EQ(kept(lock), made) << message;
                EXPECT_EQ(text_of(outside), "not the setup's\n");
                fs::remove_all(lock);
                return outcome;
            };
        };
        expect_refused_whole(message, with_lock([&](const fs::path& folder) { return uninstall(folder); }));
        for (const Over over : {Over::earlier_release, Over::kept_data})
            expect_install_refused_whole(over, message,
                                         with_lock([&](const fs::path& folder) { return install(folder); }));
    }

    // A folder that holds nothing else looks like the work of a setup that was stopped, which
    // the uninstall would clear and remove.
    const fs::path notes = bench.work() / "Notes";
    fs::create_directory(notes);
    test::write_file(notes / ".setup-lock", "my notes\n");
    EXPECT_EQ(uninstall(notes).exit_code, 1);
    EXPECT_EQ(error_output, (notes / ".setup-lock").string() + " is not the setup's lock file (it is not empty). "
                                                                "Rename or remove it, and try again.\n");
    EXPECT_EQ(text_of(notes / ".setup-lock"), "my notes\n");
}

// The file system's refusals reach the player as sentences with the path and the reason,
// never as the library's text.
TEST_F(SetupProgram, FileSystemRefusalsNameThePathAndTheReason)
{
    const fs::path work = bench.work();
    fs::create_directory_symlink("loop", work / "loop");
    const std::string long_name(300, 'a');
    fs::create_directory(work / "Piped");
    ASSERT_EQ(::mkfifo((work / "Piped/install-manifest.txt").c_str(), 0600), 0);
    fs::create_directory(work / "Looped");
    fs::create_symlink("install-manifest.txt", work / "Looped/install-manifest.txt");
    fs::create_directories(work / "Occupied/\xff");
    fs::copy_file(image, work / "game\xff.iso");
    // What a path that is no UTF-8 reads as: each stray byte the character of its number.
    const std::string w = work.string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--uninstall", w + "/loop/Tumblewick", "--silent"},
         "Cannot follow the links of " + w + "/loop/Tumblewick (Too many levels of symbolic links)."},
        {{"--uninstall", w + "/" + long_name, "--silent"},
         "Cannot follow the links of " + w + "/" + long_name + " (File name too long)."},
        {{"--uninstall", w + "/Piped", "--silent"}, w + "/Piped/install-manifest.txt is not a regular file"},
        {{"--uninstall", w + "/Looped", "--silent"},
         "Cannot tell whether " + w + "/Looped/install-manifest.txt exists (Too many levels of symbolic links)."},
        {{"--silent-install", image.string(), w + "/Tumble\xff"},
         "Choose an installation folder whose path is UTF-8 text; " + w + "/Tumble\u00ff is not."},
        {{"--silent-install", w + "/game\xff.iso", w + "/Referring", "--reference-disc"},
         "An installation can refer only to a game image whose path is UTF-8 text; " + w +
             "/game\u00ff.iso is not. Keep a copy of it instead."},
        {{"--silent-install", image.string(), w + "/Occupied"},
         "Choose an empty folder, or the folder containing an existing installation. This folder holds " + w +
             "/Occupied/\u00ff."},
    };
    for (const auto& [arguments, message] : cases) {
        const test::ProgramOutcome outcome = run(arguments);
        EXPECT_EQ(outcome.exit_code, 1) << message;
        EXPECT_EQ(error_output, message + "\n");
    }
    // A launcher that cannot be saved says where and why, before anything is installed.
    test::write_file(work / "not-a-folder", "the player's");
    EXPECT_EQ(run({"--silent-install", image.string(), w + "/Registered"}, QORN_SETUP_FIXTURE_PATH,
                  {{"XDG_DATA_HOME", w + "/not-a-folder"}})
                  .exit_code,
              1);
    EXPECT_EQ(error_output, "Cannot write in the folder " + w + "/not-a-folder (it is a file, not a folder).\n");
    EXPECT_FALSE(fs::exists(work / "Registered"));
    EXPECT_TRUE(fs::is_fifo(work / "Piped/install-manifest.txt"));
    EXPECT_FALSE(fs::exists(work / "Tumble\xff"));
    EXPECT_FALSE(fs::exists(work / "Referring"));
    EXPECT_EQ(test::paths_below(work / "Occupied"), (std::vector<std::string>{"\xff/"}));
}

// A control character other than the tab, which the launchers escape, can stand in no value of a
// launcher: a folder whose path holds one is refused before anything is made, whether the
// character is in the folder's own name or in a folder above it (one that is there already or
// one that the install would make), whether the installation copies the image, refers to it or
// is not registered, and whether the folder is new or holds an installation already.
TEST_F(SetupProgram, AFolderWhosePathHoldsAControlCharacterIsRefusedBeforeAnythingIsMade)
{
    const std::string message = "Choose an installation folder whose path holds no control characters.";
    fs::create_directory(bench.work() / "Games\x1b");
    const struct {
        std::string name;
        std::vector<std::string> options;
    } cases[] = {
        {"Tumble\x01Weed", {}},
        {"Tumble\x1b[31mWeed", {}},
        {"Tumble\x1fWeed", {"--reference-disc"}},
        {"Tumble\x7fWeed", {"--no-register"}},
        {"Games\x1b/Tumblewick", {}},
        {"Games\x1b/Tumblewick", {"--reference-disc"}},
        {"New\x02Games/Tumblewick", {}},
        {"New\x7fGames/Deeper/Tumblewick", {"--no-register"}},
    };
    for (const auto& [name, options] : cases) {
        const std::vector<std::string> before = test::paths_below(bench.work());
        std::vector<std::string> arguments = {"--silent-install", image.string(), (bench.work() / name).string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(run(arguments).exit_code, 1) << ::testing::PrintToString(name);
        EXPECT_EQ(error_output, message + "\n");
        EXPECT_FALSE(fs::exists(bench.work() / name));
        EXPECT_EQ(test::paths_below(bench.work()), before) << ::testing::PrintToString(name);
        EXPECT_EQ(test::paths_below(bench.data_folder()), std::vector<std::string>{});
        EXPECT_EQ(test::paths_below(bench.desktop_folder()), std::vector<std::string>{});
    }
    // An installation that an earlier setup made in such a folder is not updated either.
    expect_install_refused_whole(Over::earlier_release, message, [&](const fs::path& installation) {
        const fs::path renamed = installation.string() + "\x1b";
        fs::rename(installation, renamed);
        const test::ProgramOutcome outcome = install(renamed);
        fs::rename(renamed, installation);
        return outcome;
    });
    // Before anything at all: the setup ends before its first call that could make a name there,
    // which a refusal that undid what came before it would have made.
    const fs::path existing = bench.work() / "Installed\x1b";
    fs::rename(bench.work() / "Installation 1", existing);
    for (const fs::path& target : {bench.work() / "New\x1b", existing}) {
        expect_refused_before_any_name({"--silent-install", image.string(), target.string(), "--reference-disc"},
                                       message);
    }
    const fs::path tabbed = bench.work() / "Tumble\tWeed";
    ASSERT_EQ(install(tabbed).exit_code, 0) << error_output;
    EXPECT_TRUE(shortcut_targets_installation(bench.menu_folder() / shortcut_name, tabbed));
}

// An image that the installation is to refer to must fit the settings line that names it: one in
// a folder whose name holds a line break is refused before the setup's first call that could
// make a name, where the installation folder is still untouched.
TEST_F(SetupProgram, AReferredImageWhosePathHoldsALineBreakIsRefusedBeforeAnythingIsMade)
{
    fs::create_directories(bench.work() / "odd\nname");
    const fs::path odd = bench.write_image("odd\nname/game.iso");
    expect_refused_before_any_name(
        {"--silent-install", odd.string(), (bench.work() / "Referring").string(), "--reference-disc"},
        "The game-image path is too long or contains a line break.");
    EXPECT_FALSE(fs::exists(bench.work() / "Referring"));
}

// A ".." after a link names the folder above the link's target, as the system and the tool
// read it; by name it would be the folder beside the link, where "ls" does not look. Such a
// folder leads through a link: the install refuses it before anything is made, and the
// uninstall refuses it without touching the installation that its name alone would find.
TEST_F(SetupProgram, AParentAfterALinkIsALinkOnTheWay)
{
    const fs::path work = bench.work();
    fs::create_directories(work / "real/inner");
    fs::create_directory_symlink(work / "real/inner", work / "linked");
    const std::string through_link = (work / "linked/../Tumblewick").string();
    const std::vector<std::string> before = test::paths_below(work);
    EXPECT_EQ(run({"--silent-install", image.string(), through_link, "--no-register"}).exit_code, 1);
    EXPECT_EQ(error_output, "Choose a shorter installation folder without links or junctions.\n");
    EXPECT_EQ(test::paths_below(work), before);

    ASSERT_EQ(run({"--silent-install", image.string(), (work / "Tumblewick").string(), "--no-register"}).exit_code, 0)
        << error_output;
    const std::vector<std::string> installed = test::paths_below(work / "Tumblewick");
    EXPECT_EQ(run({"--uninstall", through_link, "--silent"}).exit_code, 1);
    EXPECT_EQ(error_output, "Invalid installation folder.\n");
    EXPECT_EQ(test::paths_below(work / "Tumblewick"), installed);
}

// A game image cut short stops the install with its path, what it holds and the end of what
// it lacks, before the installation folder is made.
TEST_F(SetupProgram, AGameImageCutShortIsNamedWithWhatItHolds)
{
    for (const test::ShortFile& image : test::short_disc_images(test::inspection_fixture_disc().build())) {
        const fs::path iso = bench.work() / image.name;
        test::write_file(iso, image.bytes);
        const test::ProgramOutcome outcome = run({"--silent-install", iso.string(), folder.string(), "--no-register"});
        EXPECT_EQ(outcome.exit_code, 1) << image.name;
        EXPECT_EQ(error_output, test::too_short_message(iso, test::disc_image_kind, image) + "\n");
        EXPECT_FALSE(fs::exists(folder)) << image.name;
    }
}

TEST_F(SetupProgram, ArgumentsThatNoFormTakesFailWithTheirMessage)
{
    const std::string out = (bench.work() / "preview.bmp").string();
    const std::string target = folder.string();
    // A value that its option does not take is named after the reason, with the option, quoted
    // as JSON quotes a string, and the forms follow it as they follow a form that is unknown.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        bool forms;
    };
    const std::vector<Case> cases = {
        {{"--preview", out, "--dpi", "95"}, "Preview DPI must be 96..384 (--dpi \"95\")", true},
        {{"--preview", out, "--dpi", "385"}, "Preview DPI must be 96..384 (--dpi \"385\")", true},
        {{"--preview-progress", out, "--dpi", "+96"}, "Invalid numeric installer option (--dpi \"+96\")", true},
        {{"--preview", out, "--dpi", "0x60"}, "Invalid numeric installer option (--dpi \"0x60\")", true},
        {{"--preview", out, "--dpi", "4294967296"}, "Invalid numeric installer option (--dpi \"4294967296\")",
         true},
        // What would end the quotes, move a terminal's cursor or be no text stays inside them.
        {{"--preview", out, "--dpi", "9\"6\x1b[2J\xff"},
         "Invalid numeric installer option (--dpi \"9\\\"6\\u001B[2J\\u00FF\")", true},
        {{"--preview", out, "--size", "96"}, "Unknown installer arguments", true},
        {{"--preview"}, "Unknown installer arguments", true},
        {{"--silent-install", image.string()}, "Unknown installer arguments", true},
        {{"--silent-install", image.string(), target, "--cancel-after-percent"}, "Unknown installer option", true},
        {{"--silent-install", image.string(), target, "--cancel-after-percent", "101"},
         "Cancellation percentage must be 0..100 (--cancel-after-percent \"101\")", true},
        {{"--silent-install", image.string(), target, "--cancel-after-percent", ""},
         "Invalid numeric installer option (--cancel-after-percent \"\")", true},
        {{"--silent-install", image.string(), target, "--Reference-disc"}, "Unknown installer option", true},
        {{"--silent-install", image.string(), target, "--cancel-after-percent", "0"},
         "Installation cancelled. Your original game image and saves were kept.", false},
        {{"--uninstall", target, "--Silent"}, "Unknown uninstaller option", true},
        {{"--uninstall", target, "--silently"}, "Unknown uninstaller option", true},
        {{"--uninstall", target, "--silent", "--wait"}, "Unknown uninstaller option", true},
        {{"--uninstall", target, "--silent", "--wait", "-1"}, "Invalid numeric installer option (--wait \"-1\")",
         true},
        {{"--uninstall", target, "--silent"}, "This folder is not an installed copy of the game.", false},
        {{"--uninstall"}, "Unknown installer arguments", true},
        {{"--uninstall", "", "--silent"}, "The installation folder argument is empty. (--uninstall FOLDER \"\")",
         true},
        {{"--silent-install", "", target}, "The game image argument is empty. (--silent-install IMAGE \"\")", true},
        {{"--silent-install", image.string(), ""},
         "The installation folder argument is empty. (--silent-install FOLDER \"\")", true},
        {{"--install"}, "Unknown installer arguments", true},
        {{"--help"}, "Unknown installer arguments", true},
        {{"--silent-install", image.string(), "/"}, "Choose an installation folder other than the root folder.",
         false},
        {{"--silent-install", image.string(), "/.."}, "Choose an installation folder other than the root folder.",
         false},
    };
    // A command line that is none of the forms is followed by the forms, by the program's name.
    const std::string forms = forms_of("qorn-setup-fixture");
    // Each reason reaches the log and standard error alike.
    for (const Case& c : cases) {
        const test::ProgramOutcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exit_code, 1) << c.message;
        const std::vector<nlohmann::json> log = log_of(outcome.pid);
        std::string logged;
        for (const nlohmann::json& record : log)
            if (record["type"] == "install_error")
                logged = record["message"];
        EXPECT_EQ(logged, c.message);
        EXPECT_EQ(error_output, c.message + "\n" + (c.forms ? forms : "")) << c.message;
    }
    EXPECT_FALSE(fs::exists(folder / "qorn"));
    EXPECT_FALSE(fs::exists(out));
}

// A path or a value from outside (a script's glob, a file named to do harm) reaches standard
// error in a message that stays one line and leaves the terminal as it was: its control
// characters escaped as the log writes them, while other letters stay as they are. The log
// keeps the message itself, in its JSON form. Each name stands in the image's path, in an entry
// of the installation folder that the install names, in two options' values, in the folder
// that the uninstall names, and in the program's own name, which heads the forms.
TEST_F(SetupProgram, OutsideTextReachesTheTerminalEscaped)
{
    const fs::path work = bench.work();
    const std::string w = work.string();
    fs::create_directory(work / "Occupied");
    const std::string preview = w + "/preview.bmp";
    const std::string forms = forms_of("qorn-setup-fixture");
    for (const test::TerminalName& name : test::terminal_names()) {
        fs::create_directory(work / name.name);
        ASSERT_EQ(::mkfifo((work / name.name / "install-manifest.txt").c_str(), 0600), 0) << name.what;
        test::write_file(work / "Occupied" / name.name, "the player's");
        // The message is `before`, the name (in a path, or quoted as a value) and `after`; a
        // refused value is followed by the forms.
        const struct {
            std::vector<std::string> arguments;
            std::string before;
            bool value;
            std::string after;
        } cases[] = {
            {{"--silent-install", w + "/" + name.name + ".iso", w + "/New"}, "Cannot open " + w + "/", false, ".iso"},
            {{"--silent-install", image.string(), w + "/Occupied"},
             "Choose an empty folder, or the folder containing an existing installation. This folder holds " + w +
                 "/Occupied/",
             false, "."},
            {{"--silent-install", image.string(), w + "/New", "--cancel-after-percent", name.name},
             "Invalid numeric installer option (--cancel-after-percent \"", true, "\")"},
            {{"--preview", preview, "--dpi", name.name}, "Invalid numeric installer option (--dpi \"", true, "\")"},
            {{"--uninstall", w + "/" + name.name, "--silent"}, w + "/", false,
             "/install-manifest.txt is not a regular file"},
        };
        for (const auto& c : cases) {
            const std::string what = c.arguments[0] + " " + name.what;
            const test::ProgramOutcome outcome = run(c.arguments);
            EXPECT_EQ(outcome.exit_code, 1) << what;
            EXPECT_EQ(test::terminal_hazard(error_output), "") << what;
            EXPECT_EQ(error_output,
                      c.before + (c.value ? name.in_quotes : name.shown) + c.after + "\n" + (c.value ? forms : ""))
                << what;
            std::string logged;
            for (const nlohmann::json& record : log_of(outcome.pid))
                if (record["type"] == "install_error")
                    logged = record["message"];
            EXPECT_EQ(logged, c.before + (c.value ? name.in_quotes : name.name) + c.after) << what;
        }
        fs::remove(work / "Occupied" / name.name);
        // The program's own name heads each line of the forms.
        const fs::path program = work / ("setup " + name.name);
        fs::create_hard_link(QORN_SETUP_FIXTURE_PATH, program);
        EXPECT_EQ(run({"--help"}, program).exit_code, 1) << name.what;
        EXPECT_EQ(test::terminal_hazard(error_output), "") << name.what;
        EXPECT_EQ(error_output, "Unknown installer arguments\n" + forms_of("setup " + name.shown)) << name.what;
    }
    // A byte that is no part of UTF-8 (here 0x9B, the start of a control sequence to a terminal
    // of 8-bit characters) is shown by its number, as the messages that quote one write it.
    const fs::path stray = work / "Tumble\x9b" "2JWeed";
    fs::create_directory(stray);
    ASSERT_EQ(::mkfifo((stray / "install-manifest.txt").c_str(), 0600), 0);
    EXPECT_EQ(run({"--uninstall", stray.string(), "--silent"}).exit_code, 1);
    EXPECT_EQ(test::terminal_hazard(error_output), "");
    EXPECT_EQ(error_output, w + "/Tumble\\x9B2JWeed/install-manifest.txt is not a regular file\n");
    EXPECT_FALSE(fs::exists(work / "New"));
    EXPECT_FALSE(fs::exists(preview));
}

// The uninstaller that an installation keeps (a program named so beside its manifest) tells
// its own forms, by its name: the window, or the uninstall of a folder. A setup of that name
// anywhere else tells the setup's.
TEST_F(SetupProgram, TheKeptUninstallerTellsItsOwnForms)
{
    const fs::path installation = bench.work() / "Tumble Weed";
    ASSERT_EQ(install(installation).exit_code, 0) << error_output;
    const fs::path elsewhere = bench.work() / "Downloads" / "Uninstall";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(QORN_SETUP_FIXTURE_PATH, elsewhere);
    const std::string uninstaller_forms = "Usage: Uninstall\n       Uninstall --uninstall FOLDER [--silent]\n";
    const std::string setup_forms =
        "Usage: Uninstall\n"
        "       Uninstall --silent-install IMAGE FOLDER [--no-register] [--reference-disc] [--cancel-after-percent N]\n"
        "       Uninstall --uninstall FOLDER [--silent]\n"
        "       Uninstall --preview OUT.bmp [--dpi N]\n"
        "       Uninstall --preview-progress OUT.bmp [--dpi N]\n";
    const std::vector<std::string> wait = {"--uninstall", installation.string(), "--silent", "--wait", "x"};
    const struct {
        fs::path program;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {installation / "Uninstall", {"--help"}, "Unknown installer arguments\n" + uninstaller_forms},
        {installation / "Uninstall", wait, "Invalid numeric installer option (--wait \"x\")\n" + uninstaller_forms},
        {installation / "Uninstall", {"--preview", "out.bmp", "--dpi", "1"},
         "Preview DPI must be 96..384 (--dpi \"1\")\n" + uninstaller_forms},
        {elsewhere, {"--help"}, "Unknown installer arguments\n" + setup_forms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.arguments, c.program).exit_code, 1) << c.program;
        EXPECT_EQ(error_output, c.said) << c.program;
    }
    EXPECT_TRUE(fs::exists(installation / "qorn"));
}

// A program that cannot find its own file (here because the process's file system has no
// process information) says so with the reason.
TEST_F(SetupProgram, ASetupThatCannotLocateItselfSaysWhy)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own runtime reads the process information it takes away";
#endif
    const fs::path unshare = "/usr/bin/unshare";
    if (!fs::exists(unshare) || run({"--mount", "--fork", "true"}, unshare).exit_code != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    const test::ProgramOutcome outcome =
        run({"--mount", "--fork", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"", QORN_SETUP_FIXTURE_PATH,
             "--uninstall", folder.string(), "--silent"},
            unshare);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(error_output, "Cannot locate Setup (No such file or directory).\n");
}

using test::is;
using test::Picture;
using test::Pixel;

TEST_F(SetupProgram, ThePreviewIsAPictureOfTheIdleWindow)
{
    const fs::path out = bench.work() / "idle.bmp";
    ASSERT_EQ(run({"--preview", out.string()}).exit_code, 0);
    const Picture picture(out);
    ASSERT_EQ(picture.size(), 54u + 2435840u);
    EXPECT_EQ(picture.bytes()[0], 'B');
    EXPECT_EQ(picture.bytes()[1], 'M');
    EXPECT_EQ(picture.u32(2), 54u + 2435840u);
    EXPECT_EQ(picture.u32(10), 54u);
    EXPECT_EQ(picture.u32(14), 40u);
    EXPECT_EQ(picture.width(), 880);
    EXPECT_EQ(picture.height(), 692);
    EXPECT_EQ(picture.u32(26), 1u | 32u << 16);
    EXPECT_EQ(picture.u32(30), 0u);
    EXPECT_EQ(picture.used_fourth_bytes(), 0u);
    EXPECT_EQ(test::lines_of(fs::path(out) += ".json"),
              (std::vector<std::string>{
                  "{\"format\":\"qorn-installer-preview-v1\",\"render_dpi\":96,\"size\":[880,692],"
                  "\"icon_size\":[56,56],\"composited\":true,\"clips_children\":true,\"idle_timer_invalidations\":0,"
                  "\"pending_window_paint\":false,\"install_enabled\":false}"}));

    // The window's own colours where nothing else is drawn: the disabled Install face, the
    // Close face, the empty progress bar, the rows of the check boxes.
    EXPECT_TRUE(is(picture.at(626, 644), {147, 115, 37}));
    EXPECT_TRUE(is(picture.at(766, 644), {102, 61, 20}));
    EXPECT_TRUE(is(picture.at(700, 534), {48, 27, 10}));
    EXPECT_TRUE(is(picture.at(820, 340), {48, 27, 10}));
    // The brown bands of the background, the icon's gold, and the texts in their colours:
    // the gold title and labels, the cream status line.
    const Pixel corner = picture.at(2, 2);
    EXPECT_NEAR(corner.red, 107, 24);
    EXPECT_NEAR(corner.green, 70, 20);
    EXPECT_NEAR(corner.blue, 35, 14);
    const Pixel icon = picture.at(48, 60);
    EXPECT_GT(icon.red, 200);
    EXPECT_GT(icon.green, 140);
    EXPECT_LT(icon.blue, 120);
    EXPECT_GT(picture.count_near(100, 28, 250, 65, {255, 212, 82}, 8), 100);
    EXPECT_GT(picture.count_near(48, 140, 200, 162, {255, 212, 82}, 8), 20);
    EXPECT_GT(picture.count_near(40, 483, 400, 517, {255, 242, 201}, 8), 100);
    EXPECT_EQ(picture.count_near(40, 483, 400, 517, {255, 212, 82}, 8), 0);
    // The default folder is in its box, the image box is empty.
    EXPECT_GT(picture.count_near(54, 290, 300, 316, {255, 242, 201}, 8), 50);
    EXPECT_EQ(picture.count_near(54, 176, 300, 202, {255, 242, 201}, 8), 0);

    // A second picture replaces the first and its description.
    ASSERT_EQ(run({"--preview", out.string(), "--dpi", "144"}).exit_code, 0);
    EXPECT_EQ(Picture(out).width(), 1320);
    EXPECT_EQ(Picture(out).height(), 1038);
    EXPECT_NE(test::lines_of(fs::path(out) += ".json")[0].find("\"size\":[1320,1038],\"icon_size\":[84,84]"),
              std::string::npos);
}

TEST_F(SetupProgram, TheProgressPreviewShowsAnInstallationHalfWay)
{
    const fs::path out = bench.work() / "progress.bmp";
    ASSERT_EQ(run({"--preview-progress", out.string(), "--dpi", "192"}).exit_code, 0);
    const Picture picture(out);
    EXPECT_EQ(picture.width(), 1760);
    EXPECT_EQ(picture.height(), 1384);
    EXPECT_EQ(picture.used_fourth_bytes(), 0u);
    EXPECT_EQ(test::lines_of(fs::path(out) += ".json"),
              (std::vector<std::string>{
                  "{\"format\":\"qorn-installer-preview-v1\",\"render_dpi\":192,\"size\":[1760,1384],"
                  "\"icon_size\":[112,112],\"composited\":true,\"clips_children\":true,\"idle_timer_invalidations\":0,"
                  "\"pending_window_paint\":false,\"install_enabled\":false}"}));
    // 47 % of the bar is amber, the rest its background.
    EXPECT_TRUE(is(picture.at(2 * (40 + 376) - 4, 2 * 534), {255, 204, 31}));
    EXPECT_TRUE(is(picture.at(2 * (40 + 376) + 4, 2 * 534), {48, 27, 10}));
    // The heading "STEP 3 OF 4  ·  47%" in gold, wider than "INSTALLATION PROGRESS" would be
    // at its start.
    EXPECT_GT(picture.count_near(80, 904, 500, 952, {255, 212, 82}, 8), 300);
}

TEST_F(SetupProgram, ThePreviewOfAnExistingInstallationOffersToInstallAgain)
{
    ASSERT_EQ(run({"--silent-install", image.string(), folder.string()}).exit_code, 0);
    const fs::path out = bench.work() / "again.bmp";
    ASSERT_EQ(run({"--preview", out.string()}).exit_code, 0);
    EXPECT_NE(test::lines_of(fs::path(out) += ".json")[0].find("\"install_enabled\":true}"), std::string::npos);
    // The Install face is amber now.
    EXPECT_TRUE(is(Picture(out).at(626, 644), {255, 204, 31}));
}

} // namespace
} // namespace qorn::setup
