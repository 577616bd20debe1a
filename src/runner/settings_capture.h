#pragma once
// The settings capture mode (--settings-capture): the settings window photographed on each of
// its seven pages and through its opening and closing, with a report, into a new directory;
// the run then ends without loading the game.
#include <filesystem>

#include "host/window.h"

namespace qorn {

struct Renderer;
struct SettingsOverlay;

// Refuses an existing directory ("Use a fresh settings capture directory"); a failure, a
// request to quit among them, removes what the capture made.
void run_settings_capture(Renderer& renderer, SettingsOverlay& overlay, host::Window* window,
                          const std::filesystem::path& directory);

} // namespace qorn
