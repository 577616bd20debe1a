#pragma once
// The picture of the setup window without a user: the window is built as for a normal run,
// at a chosen DPI, never shown, drawn into a picture file and described by a line of JSON
// beside it. The idle picture first proves that an idle window asks for no repaint.
#include <filesystem>

namespace qorn::setup {

class SetupView;
class SetupWindow;
struct SetupUiState;

// A 32-bit bottom-up BMP at `output`, and its description at `output` + ".json".
void capture_setup_preview(SetupWindow& window, SetupView& view, SetupUiState& state,
                           const std::filesystem::path& output);

} // namespace qorn::setup
