#pragma once
// The game files of an installation, made from the user's disc image: the check that the
// image is the supported release, and the preparation of the game-data folder "data/local"
// (the executable, the settings that point the runner at it and at the image, and on request
// a copy of the image). The tool runs them as its "verify-disc" and "install-files" commands;
// the setup program runs the same operations with its own progress and cancellation.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/file_lock.h"

namespace qorn {

struct TargetKnowledge;

// Takes a percentage (0 to 100) and a message. An empty callback reports nothing.
using ProgressCallback = std::function<void(std::uint32_t percent, std::string_view message)>;

// "qorn-install-disc-v1": the image opens and its "default.xbe" is the supported executable.
std::string run_verify_disc_command(const std::filesystem::path& iso, const ProgressCallback& progress,
                                    const TargetKnowledge& knowledge);

// The "disc=" value of an installation's settings: the copy inside it, or the image it refers
// to as an absolute path; "The game-image path is too long or contains a line break." for one
// that the settings line cannot hold.
std::string installed_disc_value(const std::filesystem::path& iso, bool copy_disc);

// "qorn-install-files-v1": fills `folder`/data/local with "default.xbe" and "settings.cfg",
// and with "game.iso" when `copy_disc` is set. Every file is written under a name ending in
// ".installing" and moved over its final name only when it is complete and checked. Another
// thread may set `cancel` at any time; it is read at fixed points between the steps. Messages
// name the files in `named_folder`/data/local when one is given: the folder that `folder`
// prepares the files for (the setup's staging folder is gone when the player reads them).
std::string run_install_files_command(const std::filesystem::path& iso, const std::filesystem::path& folder,
                                      bool copy_disc, const ProgressCallback& progress,
                                      const std::atomic<bool>* cancel, const TargetKnowledge& knowledge,
                                      const std::filesystem::path& named_folder = {});

// The settings text of an installation: the executable and disc lines, then every line of
// the existing file (its bytes, empty when there is none) but its own executable and disc
// lines. Both texts are limited to 16 KiB, and a zero byte is refused; the refusals name
// `file`, the settings file as the player knows it, and say what to do.
std::string merge_installed_settings(std::string_view disc_value, std::span<const std::uint8_t> existing,
                                     const std::filesystem::path& file);

// Whether the settings file that an installation keeps is there: false when nothing is at the
// path, true when a regular file is. Anything else, a link as well, is refused with "Existing
// settings file is not a regular file. FILE is a folder: rename it, or remove it, and try
// again." (or "a link", "a named pipe", "a socket", "a device"; a link's way out is to put the
// settings file itself in its place), FILE being `shown`, the file as the player knows it.
bool check_kept_settings(const std::filesystem::path& path, const std::filesystem::path& shown);

// Fails with "There is not enough free space in FOLDER for the installation: it needs N MiB,
// and its file system has M MiB free. Choose another folder, or make room there, and try
// again." unless the file system that `folder` is on (or is to be made on) has room for
// `installation_size` bytes and the margin of 16 MiB: what an installation writes there, its
// application and its game files, without a copy of the image.
void check_space_for_installation(const std::filesystem::path& folder, std::uint64_t installation_size);

// Fails with "There is not enough free space to copy the game image. Choose another folder or
// keep the image in its current location." unless the file system that `folder` is on (or is
// to be made on) has room for a copy of an image of `image_size` bytes and its executable, a
// margin of 16 MiB, and `also_needed` bytes that the caller writes there besides.
void check_space_for_image_copy(std::filesystem::path folder, std::uint64_t image_size,
                                std::uint64_t executable_size, std::uint64_t also_needed);

// Moves a finished file over its final name, replacing an older one, and forces the move
// to storage.
void replace_installed_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Owns one ".installing" file of this run, open for writing. The file carries this run's lock
// for as long as the guard lives, so that a later run tells it from the leftover of a run that
// is gone; it is removed when the guard goes (or a stop signal ends the run), unless it was
// moved into place.
class TemporaryInstallFile {
public:
    TemporaryInstallFile(std::filesystem::path path, host::LockedFile file)
        : path_(std::move(path)), file_(std::move(file))
    {
    }

    const std::filesystem::path& path() const { return path_; }
    const host::File& file() const { return file_.file(); }
    // Moves the finished file over `target` as replace_installed_file does; from then on it
    // is the installed file, which stays.
    void install_as(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    host::LockedFile file_;
};

// The ".installing" file at `path`, new and empty. A leftover of a run that is gone (one that
// no running install holds) is taken over and emptied. The file of a running install is
// refused with "Another installation is writing PATH. Let it finish, or stop it, and try
// again.", anything else than a file at the path with "An unfinished installation file already
// exists: " and the path; either is kept.
TemporaryInstallFile reserve_installing_path(const std::filesystem::path& path);

} // namespace qorn
