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

namespace qorn {

struct TargetKnowledge;

// Takes a percentage (0 to 100) and a message. An empty callback reports nothing.
using ProgressCallback = std::function<void(std::uint32_t percent, std::string_view message)>;

// "qorn-install-disc-v1": the image opens and its "default.xbe" is the supported executable.
std::string run_verify_disc_command(const std::filesystem::path& iso, const ProgressCallback& progress,
                                    const TargetKnowledge& knowledge);

// "qorn-install-files-v1": fills `folder`/data/local with "default.xbe" and "settings.cfg",
// and with "game.iso" when `copy_disc` is set. Every file is written under a name ending in
// ".installing" and moved over its final name only when it is complete and checked. Another
// thread may set `cancel` at any time; it is read at fixed points between the steps.
std::string run_install_files_command(const std::filesystem::path& iso, const std::filesystem::path& folder,
                                      bool copy_disc, const ProgressCallback& progress,
                                      const std::atomic<bool>* cancel, const TargetKnowledge& knowledge);

// The settings text of an installation: the executable and disc lines, then every line of
// the existing file (its bytes, empty when there is none) but its own executable and disc
// lines. Both texts are limited to 16 KiB.
std::string merge_installed_settings(std::string_view disc_value, std::span<const std::uint8_t> existing);

// `path` when nothing exists there; a leftover of an interrupted run is refused and kept.
std::filesystem::path reserve_installing_path(const std::filesystem::path& path);

// Moves a finished file over its final name, replacing an older one, and forces the move
// to storage.
void replace_installed_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Owns one reserved ".installing" path: the file there is removed when the guard goes,
// unless it was released after being moved into place.
class TemporaryInstallFile {
public:
    explicit TemporaryInstallFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryInstallFile(const TemporaryInstallFile&) = delete;
    TemporaryInstallFile& operator=(const TemporaryInstallFile&) = delete;
    ~TemporaryInstallFile();

    const std::filesystem::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

} // namespace qorn
