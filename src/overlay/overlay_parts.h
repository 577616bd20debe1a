#pragma once
// What the files of the settings overlay share among themselves.
#include <functional>

#include <imgui.h>

#include "overlay/settings_overlay.h"

namespace qorn {

ImGuiStyle settings_style();
// Sizes the interface for the window's display (the ratio of its scale to its pixel density).
void apply_interface_scale(SettingsOverlay& overlay);
float interface_scale();

// The settings window's content; true when a control changed the settings.
bool build_settings_window(SettingsOverlay& overlay, bool recording, const std::function<void()>& capture_frame,
                           const std::function<void()>& toggle_performance);
// The frame-rate and recording window; its draw list, which the fade leaves alone, or null
// when it is not shown.
ImDrawList* build_status_window(SettingsOverlay& overlay, bool recording, double frame_rate);

} // namespace qorn
