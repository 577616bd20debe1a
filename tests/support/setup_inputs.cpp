/*
 * Builds sample setup payloads and runs the setup's readers on arbitrary bytes. One member list
 * yields both manifest and cabinet, so the cabinet check can unpack against the manifest made from
 * the same members. The manifest and cabinet checks pass exceptions to expect_refusal, whereas the
 * check of the user's files treats an exception from the image lookup as a fault. That check works
 * in one temporary home, set up on first use through environment variables. A separate function
 * fills an application folder with a sample for each runner output.
 */
#include "support/setup_inputs.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "diagnostics/run_actions.h"
#include "host/user_folders.h"
#include "install/install_manifest.h"
#include "install/installed_image.h"
#include "install/payload_extraction.h"
#include "install/shortcuts.h"
#include "io/runner_outputs.h"
#include "render/hud/cache_file.h"
#include "settings/settings.h"
#include "support/cabinet_builder.h"
#include "support/hud_cache_inputs.h"
#include "support/parser_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A home of its own for the readers of the user's files, named in the environment once, with
// an installation folder in it.
const std::filesystem::path& user_files_installation()
{
    namespace fs = std::filesystem;
    // Static, so the folder outlives each call and the environment variables set below keep naming
    // an existing home until the process ends.
    static const TempDirectory home;
    static const fs::path installation = [] {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        fs::create_directories(home / "data" / "qorn" / "uninstall");
        fs::create_directories(home / "config");
        fs::create_directories(home / "Tumblewick" / "data" / "local");
        // The settings seed names this file as its disc, which gives the image lookup a regular
        // file to find.
        write_file(home / "Tumblewick" / "data" / "local" / "game.iso", std::string_view("image"));
        return home / "Tumblewick";
    }();
    return installation;
}

} // namespace

std::string payload_manifest_line(const PayloadMember& member)
{
    return member.name + "\t" + std::to_string(member.bytes.size()) + "\t" + sha256_text(member.bytes) + "\n";
}

BuiltPayload build_payload(const std::vector<PayloadMember>& members)
{
    BuiltPayload payload;
    std::string manifest = "QORN-PAYLOAD-V1\n";
    CabinetBuilder cabinet;
    for (const PayloadMember& member : members) {
        manifest += payload_manifest_line(member);
        // Only the cabinet's copy of the name changes: "resources/deep/empty.txt" is stored as
        // "resources\deep\empty.txt", while the manifest line keeps the slashes.
        std::string stored = member.name;
        for (char& c : stored)
            if (c == '/')
                c = '\\';
        cabinet.add(stored, member.bytes);
    }
    payload.cabinet = cabinet.build();
    payload.manifest = bytes_of(manifest);
    return payload;
}

std::vector<PayloadMember> sample_payload_members()
{
    // A cabinet data block holds at most 32 KiB of unpacked data, so 70000 bytes need at least
    // three blocks and the unpacking has to join them.
    std::vector<std::uint8_t> large(70000);
    // The first term repeats every 256 bytes; the shift adds one every 512, so that later
    // stretches differ. Byte 256 is 0 like byte 0, but byte 512 is 3585 cut to eight bits, which
    // is 1.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return {
        {"qorn", bytes_of("#!/bin/sh\nexit 0\n")},
        {"qorn-tool", large},
        {"knowledge/supported_target.json", bytes_of("{\"title\":\"sample\"}\n")},
        {"resources/qorn.png", bytes_of("not really a picture")},
        {"resources/deep/empty.txt", {}},
    };
}

std::string check_payload_manifest_input(std::span<const std::uint8_t> bytes)
{
    try {
        const std::vector<setup::PayloadEntry> entries = setup::parse_payload_manifest(bytes);
        if (entries.empty() || entries.size() > 128)
            throw ParserInputFault("an accepted manifest with a wrong number of entries");
        for (const setup::PayloadEntry& entry : entries) {
            if (entry.sha256.size() != 64)
                throw ParserInputFault("a digest of another length");
            // Parsing an accepted name again must give the same name, so a name that the rules
            // would refuse or rewrite cannot have come through.
            if (setup::parse_manifest_entry(entry.name.native(), false) != entry.name)
                throw ParserInputFault("a name that its own rules refuse");
        }
        return "";
    } catch (const std::exception& error) {
        return expect_refusal(error,
                              {"Installation manifest exceeds its size limit.", "Invalid installation manifest.",
                               "Invalid payload entry.", "Invalid payload size or checksum.",
                               "Setup does not contain any game files.", "Invalid path in installation manifest.",
                               "Invalid installation path.", "The installation manifest includes private user data."},
                              {});
    }
}

std::string check_payload_cabinet_input(std::span<const std::uint8_t> bytes)
{
    // Parsed once and outside the try block, so a sample manifest that fails to parse is reported
    // as its own error and not weighed as a refusal of the cabinet.
    static const std::vector<setup::PayloadEntry> entries =
        setup::parse_payload_manifest(seed_payload_manifest());
    // A new folder for each input, since files left by an earlier one would be counted among those
    // found.
    const TempDirectory folder;
    const std::atomic<bool> cancel{false};
    try {
        setup::extract_payload(folder.path(), entries, bytes, cancel, {});
        std::vector<std::string> expected;
        for (const setup::PayloadEntry& entry : entries)
            expected.push_back(entry.name.native());
        std::vector<std::string> found;
        // paths_below marks folders with a trailing slash. They are left out because the manifest
        // announces files only.
        for (const std::string& path : paths_below(folder.path()))
            if (!path.ends_with('/'))
                found.push_back(path);
        // Only the announced names are sorted here. The comparison below therefore relies on
        // paths_below returning its paths in the same order.
        std::sort(expected.begin(), expected.end());
        if (found != expected)
            throw ParserInputFault("an accepted cabinet left other files than the announced ones");
        return "";
    } catch (const std::exception& error) {
        // The second list holds the openings of messages that continue with details, such as
        // "Cannot open "; the first holds complete sentences.
        return expect_refusal(error,
                              {"Unexpected file in Setup payload.", "Setup payload is incomplete.",
                               "Invalid path in installation manifest.", "Invalid installation path.",
                               "The installation manifest includes private user data.", "Setup data is missing."},
                              {"Cannot unpack the application (", "Installed file failed verification: ",
                               "Cannot open ", "Cannot create an application file ("});
    }
}

std::string check_install_manifest_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    // The reader is given only the folder and picks the file name itself. With another name it
    // would not read the bytes written here, and the check would say nothing about them.
    if (file.filename() != setup::install_manifest_name)
        throw ParserInputFault("the manifest's file must carry the manifest's name");
    write_file(file, bytes);
    try {
        const setup::EntrySet entries = setup::read_previous_manifest(file.parent_path());
        for (const std::filesystem::path& entry : entries) {
            if (entry.is_absolute() || entry.empty())
                throw ParserInputFault("an accepted entry outside the installation");
            // The parts are tested one by one, so that "data/../../x" is caught although it
            // neither starts with ".." nor is absolute.
            for (const std::filesystem::path& part : entry)
                if (part == ".." || part == ".")
                    throw ParserInputFault("an accepted entry that climbs out of its folder");
            if (setup::parse_manifest_entry(entry.native(), true) != entry)
                throw ParserInputFault("an accepted entry that its own rules refuse");
        }
        return "";
    } catch (const std::exception& error) {
        return expect_refusal(error,
                              {"Invalid previous installation manifest.",
                               "This folder belongs to another program. Choose an empty installation folder.",
                               "Invalid path in installation manifest.", "Invalid installation path.",
                               "The installation manifest includes private user data."},
                              {});
    }
}

std::string check_setup_user_file_input(std::span<const std::uint8_t> bytes)
{
    namespace fs = std::filesystem;
    // Must come first: this call sets HOME and the XDG variables, and the registration and desktop
    // folder lookups below are meant to land in that temporary home.
    const fs::path& installation = user_files_installation();
    const fs::path home = installation.parent_path();

    write_file(home / "Tumblewick.desktop", bytes);
    const bool targets = setup::shortcut_targets_installation(home / "Tumblewick.desktop", installation);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The two launcher tests leave room between them. Without "Exec=" a text may not match, and
    // the exact text the setup writes must match; for anything else either answer passes.
    if (targets && text.find("Exec=") == std::string_view::npos)
        throw ParserInputFault("a launcher without a program that names the installation");
    if (!targets && text == setup::game_shortcut_text(installation))
        throw ParserInputFault("the installation's own launcher is not recognised");

    write_file(setup::registration_path(), bytes);
    // No registration at all is a valid answer; only values that were returned are examined.
    if (const auto values = setup::read_registration())
        for (const auto& [key, value] : *values)
            if (key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos)
                throw ParserInputFault("a registration value that spans lines or holds its key's sign");

    write_file(home / "config" / "user-dirs.dirs", bytes);
    const fs::path desktop = host::user_desktop_folder();
    if (!desktop.is_absolute())
        throw ParserInputFault("a desktop folder that is no absolute path");
    // A path object can hold a NUL, but system calls stop at it: "/home/player/Desk", NUL, "top"
    // would be opened as "/home/player/Desk". The folder list with a NUL among the seeds leads
    // here.
    if (desktop.native().find('\0') != std::string::npos)
        throw ParserInputFault("a desktop folder that the host reads only up to its NUL");

    write_file(installation / "data" / "local" / "settings.cfg", bytes);
    try {
        bool holds_copy = true;
        const fs::path image = setup::find_installed_game_image(installation, holds_copy);
        // symlink_status does not follow links, so a link to a regular file is still seen as a
        // link. The error code overload keeps a missing path from throwing, and an empty path,
        // meaning no image is offered, passes whatever the status says.
        std::error_code error;
        const fs::file_status status = fs::symlink_status(image, error);
        if (!image.empty() && (error || status.type() == fs::file_type::directory ||
                               status.type() == fs::file_type::symlink || status.type() == fs::file_type::not_found))
            throw ParserInputFault("an offered image that is missing, a folder or a link");
        return "";
    } catch (const ParserInputFault&) {
        // Passed on unchanged, because the handler below would wrap the fault's text in
        // "unexpected error".
        throw;
    } catch (const std::exception& error) {
        // Whatever the file holds, the setup window must open: no settings text may end the lookup.
        throw ParserInputFault(std::string("unexpected error: ") + error.what());
    }
}

std::vector<std::uint8_t> seed_payload_manifest()
{
    return build_payload(sample_payload_members()).manifest;
}

std::vector<std::uint8_t> seed_payload_cabinet()
{
    return build_payload(sample_payload_members()).cabinet;
}

std::vector<std::vector<std::uint8_t>> seed_setup_user_files()
{
    using namespace std::string_view_literals;
    // The space, quotes, dollar, percent, backslash and backticks all have a meaning in a
    // launcher's Exec line, so the shortcut text has to escape them.
    const std::filesystem::path odd = "/home/player/Games/Tumble \"Weed\" $HOME%\\`x`";
    // The first launcher names the shared installation and so reaches the recognition test. The
    // text with the embedded NUL needs its sv suffix: as a plain literal it would end at "Desk"
    // and lose the rest. The settings repeat the disc key, with a path that does not exist between
    // two that do.
    return {bytes_of(setup::game_shortcut_text(user_files_installation())), bytes_of(setup::game_shortcut_text(odd)),
            bytes_of("DisplayName=Tumblewick\nDisplayVersion=1.1.0\nInstallLocation=/home/player/Tumblewick\n"
                     "NoModify=1\nDesktopShortcut=0\n"),
            bytes_of("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"),
            bytes_of("XDG_DESKTOP_DIR=\"/home/player/Desk\0top\"\n"sv),
            bytes_of("executable=data/local/default.xbe\ndisc=data/local/game.iso\r\ndisc=elsewhere.iso\n"
                     "disc=data/local/game.iso\n")};
}

std::vector<std::uint8_t> seed_install_manifest()
{
    // The last line differs on purpose from the others: a backslash between folders and a CR LF
    // end.
    return bytes_of("QORN-INSTALL-V1\nUninstall\ndata/local/default.xbe\ndata/local/game.iso\n"
                    "knowledge/supported_target.json\nqorn\nqorn-tool\nresources\\qorn.png\r\n");
}

std::vector<std::string> write_runner_output(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    // In each output an entry as the runner writes it there, given by the path of its file below
    // the output (nothing for a file output); the settings only where a test has not given the
    // player's own.
    const std::map<std::string_view, std::function<fs::path(const fs::path&)>> samples{
        {settings_output.path,
         [](const fs::path& settings) {
             // Existing settings stay untouched, yet the file is still listed in the result, since
             // the path is added whether or not it was written here.
             if (!fs::exists(settings)) {
                 Settings defaults;
                 default_settings(defaults, {});
                 write_settings(defaults, settings);
             }
             return fs::path();
         }},
        {hud_cache_output.path,
         [](const fs::path& cache) {
             const fs::path file = hud_cache_file_name(0x0123456789ABCDEFull, 2);
             write_file(cache / file, seed_hud_cache_file());
             return file;
         }},
        {save_storage_output.path,
         [](const fs::path& storage) {
             write_file(storage / "storage.key", std::vector<std::uint8_t>(32, 0x5A));
             return fs::path("storage.key");
         }},
        {captures_output.path,
         [&](const fs::path& captures) {
             // The directory is made from the application folder, not from the captures folder
             // passed in, so the result is turned into a path relative to the latter before it is
             // returned.
             const fs::path capture = new_capture_directory(folder, "frame", 1798848000000, 77);
             fs::create_directories(capture);
             write_file(capture / "manifest.json", "{\"format\":\"qorn-frame-capture-v1\",\"frame\":1}\n");
             return (capture / "manifest.json").lexically_relative(captures);
         }},
        {stopped_game_reports_output.path,
         [](const fs::path& logs) {
             const fs::path report = stopped_game_report_name(1798848000000);
             write_file(logs / report, "{\"format\":\"qorn-boot-v1\"}\n");
             return report;
         }},
    };
    // A set, because outputs may share parent folders and each is to be listed once; it also
    // leaves the result sorted.
    std::set<std::string> written;
    for (const RunnerOutput& output : runner_outputs) {
        const auto sample = samples.find(output.path);
        // An output added to runner_outputs without a sample here stops the test instead of being
        // left out silently.
        if (sample == samples.end())
            throw std::logic_error("No sample of the runner's output " + std::string(output.path));
        const fs::path place = runner_output_path(folder, output);
        // For a file output only the parent is created; making the path itself a folder would
        // block the write of the file.
        fs::create_directories(output.folder ? place : place.parent_path());
        const fs::path below = sample->second(place);
        // An empty result means the output is the file itself. Otherwise, an output "a/b" with the
        // entry "c" gives "a/b/c".
        const fs::path file = below.empty() ? fs::path(output.path) : fs::path(output.path) / below;
        written.insert(file.string());
        // Adds each folder above the file: "a/b/c" gives "a/b/" and "a/". The loop ends because
        // the parent of "a" is empty, so output paths have to be relative; the parent of "/" is
        // "/" again.
        for (fs::path above = file.parent_path(); !above.empty(); above = above.parent_path())
            written.insert(above.string() + "/");
    }
    return {written.begin(), written.end()};
}

} // namespace qorn::test
