/*
 * Draws the setup window with ImGui and keeps the textures, font and DPI that drawing needs.
 * attach hands over the surface and has to come before the first frame; change_dpi later rebuilds
 * what depends on the DPI. A frame copies the shared state under its lock, paints the window, lays
 * the controls over the painting and renders. Edits land straight in the window's controls, while
 * a pressed button runs as a command only after rendering. A failing command becomes the window's
 * error text, and a failing layout is thrown to the caller once ImGui's frame is closed.
 */
#include "window/setup_view.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "host/fonts.h"
#include "host/png.h"
#include "io/failure_text.h"
#include "setup_ui_state.h"

namespace qorn::setup {
namespace {

constexpr ImU32 cream = IM_COL32(255, 242, 201, 255);
constexpr ImU32 amber = IM_COL32(255, 204, 31, 255);
constexpr ImU32 background_colour = IM_COL32(48, 27, 10, 255);
constexpr int body_size = 18;
// Limits each side of the picture in pixels; with four bytes a pixel the decoded data may take at
// most 4096 × 4096 × 4 bytes, which is 64 MiB.
constexpr std::uint32_t largest_icon = 4096;

// The alpha inside the packed colour is dropped in favour of the argument, so a translucent colour
// has to be asked for through `alpha`.
ImVec4 colour_of(ImU32 packed, float alpha = 1.0f)
{
    ImVec4 value = ImGui::ColorConvertU32ToFloat4(packed);
    value.w = alpha;
    return value;
}

// Writes into the current ImGui context, so it can run only after the context has been created.
void apply_setup_style()
{
    ImGuiStyle& style = ImGui::GetStyle();
    style.FrameBorderSize = 1.0f;
    style.FrameRounding = 0.0f;
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = colour_of(cream);
    colours[ImGuiCol_TextDisabled] = colour_of(cream, 0.6f);
    colours[ImGuiCol_FrameBg] = colour_of(background_colour);
    colours[ImGuiCol_FrameBgHovered] = colour_of(IM_COL32(64, 38, 16, 255));
    colours[ImGuiCol_FrameBgActive] = colour_of(IM_COL32(72, 44, 18, 255));
    colours[ImGuiCol_Border] = colour_of(IM_COL32(183, 129, 51, 255));
    colours[ImGuiCol_CheckMark] = colour_of(amber);
    colours[ImGuiCol_TextSelectedBg] = colour_of(amber, 0.35f);
    colours[ImGuiCol_NavCursor] = colour_of(cream);
}

// InputText edits the string's own storage and calls this when the text needs another length.
// Resizing may move the storage, so Buf has to be pointed at the new place or ImGui would go on
// writing into freed memory.
int resize_text(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// A control's place: each of left, top, width and height scaled on its own.
struct Placement {
    ImVec2 min;
    ImVec2 size;
    ImVec2 max() const { return {min.x + size.x, min.y + size.y}; }
};

Placement place(const WindowScale& scale, UnitRect rect)
{
    // Width and height come from the unscaled differences: {728, 172, 832, 206} is 104 by 34 units
    // before scaling.
    return {{scale.length(rect.left), scale.length(rect.top)},
            {scale.length(rect.right - rect.left), scale.length(rect.bottom - rect.top)}};
}

// Holds the painting by reference, so the SetupPainting has to outlive the drawer; both live for
// one call of lay_out_frame.
class ControlDrawer {
public:
    explicit ControlDrawer(const SetupPainting& painting) : painting_(painting) {}

    bool text_box(const char* id, std::string& text, UnitRect rect, bool enabled, bool focus)
    {
        const Placement at = place(painting_.scale, rect);
        const float font_size = painting_.scale.length(body_size);
        ImGui::SetCursorScreenPos(at.min);
        // The padding centres the line of text: a box 34 units high with text of 18 leaves 8 above
        // and 8 below. The clamp keeps the padding from going negative in a box lower than its
        // text.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            {painting_.scale.length(6), std::max(0.0f, (at.size.y - font_size) / 2)});
        ImGui::SetNextItemWidth(at.size.x);
        ImGui::BeginDisabled(!enabled);
        if (focus)
            ImGui::SetKeyboardFocusHere();
        // The size passed counts the terminating NUL, which capacity() leaves out, hence the added
        // one. Longer text goes through resize_text first.
        const bool edited =
            ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, resize_text, &text);
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
        return edited;
    }

    // ImGui only supplies the behaviour here, through an invisible item; the visible face is
    // painted afterwards from the state that item reports. The IsItem queries refer to the last
    // item submitted, so they have to follow InvisibleButton directly.
    bool button(const char* id, UnitRect rect, const std::string& text, ButtonRole role, bool enabled, bool focus)
    {
        const Placement at = place(painting_.scale, rect);
        ImGui::SetCursorScreenPos(at.min);
        ImGui::BeginDisabled(!enabled);
        if (focus)
            ImGui::SetKeyboardFocusHere();
        const bool pressed = ImGui::InvisibleButton(id, at.size);
        // A button held down while the pointer is dragged off it is painted as released.
        const bool held = ImGui::IsItemActive() && ImGui::IsItemHovered();
        const bool focused = ImGui::IsItemFocused() && ImGui::GetIO().NavVisible;
        ImGui::EndDisabled();
        paint_button_face(*ImGui::GetWindowDrawList(), painting_, role, at.min, at.max(), text, enabled, held,
                          focused);
        return pressed && enabled;
    }

    void check_box(const char* label, bool& value, UnitRect rect, bool enabled)
    {
        const Placement at = place(painting_.scale, rect);
        const float font_size = painting_.scale.length(body_size);
        ImGui::SetCursorScreenPos(at.min);
        // ImGui makes the square as high as the text plus twice this padding. A row of 26 with
        // text of 18 gives a padding of 3 and a square of 24 at a scale of one.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0.0f, std::max(0.0f, (at.size.y - font_size) / 2 - 1)});
        ImGui::BeginDisabled(!enabled);
        ImGui::Checkbox(label, &value);
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
    }

    void progress_bar(UnitRect rect, std::uint32_t position)
    {
        const Placement at = place(painting_.scale, rect);
        ImDrawList& list = *ImGui::GetWindowDrawList();
        list.AddRectFilled(at.min, at.max(), background_colour);
        // Positions above 100 fill the bar and no more. A bar 800 wide at position 25 is filled
        // for 200.
        const float filled = at.size.x * static_cast<float>(std::min<std::uint32_t>(position, 100)) / 100.0f;
        if (filled > 0.0f)
            list.AddRectFilled(at.min, {at.min.x + filled, at.min.y + at.size.y}, amber);
    }

private:
    const SetupPainting& painting_;
};

} // namespace

SetupIcon load_setup_icon(std::span<const std::uint8_t> png, int size)
{
    host::DecodedImage image;
    std::string error;
    // The size test is handed to the decoder along with the byte limit. An empty picture, a zero
    // side or a target size of zero or less ends in the same exception, so the divisions below
    // never meet a zero.
    if (!host::decode_png_rgba(
            png, [](std::uint32_t width, std::uint32_t height) { return width <= largest_icon && height <= largest_icon; },
            std::uint64_t{largest_icon} * largest_icon * 4, image, error) ||
        image.pixels.empty() || image.width == 0 || image.height == 0 || size <= 0)
        throw std::runtime_error(
            fmt::format("Cannot load the installer icon ({}).", error.empty() ? "not a usable picture" : error));
    // Each pixel of the icon averages the picture's pixels under it, weighted by their
    // coverage, with colours weighted by alpha so that transparent pixels add no colour.
    SetupIcon icon;
    icon.size = size;
    icon.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    // Picture pixels per icon pixel, which need not be whole: 72 pixels scaled to 48 give a step
    // of 1.5. A step below one enlarges the picture, and neighbouring icon pixels then share a
    // source pixel.
    const double step_x = static_cast<double>(image.width) / size;
    const double step_y = static_cast<double>(image.height) / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The icon pixel's area in picture coordinates. With a step of 1.5, x = 1 spans 1.5 to
            // 3.0 and so takes half of source column 1 and the whole of column 2.
            const double x0 = x * step_x, x1 = (x + 1) * step_x, y0 = y * step_y, y1 = (y + 1) * step_y;
            double sum[4] = {}, weight = 0;
            // Starts at the source row that holds y0, as the cast cuts off the fraction. The test
            // against the height keeps a y1 rounded slightly past the picture's edge from reading
            // beyond the last row.
            for (auto sy = static_cast<std::uint32_t>(y0); sy < image.height && sy < y1; ++sy) {
                const double cover_y = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (auto sx = static_cast<std::uint32_t>(x0); sx < image.width && sx < x1; ++sx) {
                    const double cover = cover_y * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const std::uint8_t* texel = image.pixels.data() + (std::size_t{sy} * image.width + sx) * 4;
                    const double alpha = texel[3] / 255.0;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += texel[c] * alpha * cover;
                    sum[3] += alpha * cover;
                    weight += cover;
                }
            }
            std::uint8_t* out = icon.rgba.data() + (static_cast<std::size_t>(y) * size + x) * 4;
            // Dividing by the summed alpha undoes the weighting, so the result is straight, not
            // premultiplied, colour. An opaque red pixel and a transparent one of equal cover give
            // red 255 with alpha 128. Where nothing under the pixel is opaque at all, the colour
            // is 0 and the division is skipped.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(sum[3] > 0 ? std::lround(std::min(255.0, sum[c] / sum[3])) : 0);
            out[3] = static_cast<std::uint8_t>(weight > 0 ? std::lround(std::min(255.0, 255.0 * sum[3] / weight)) : 0);
        }
    }
    return icon;
}

SetupView::SetupView()
{
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without these names ImGui writes no settings or log file into the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // A blinking caret would ask for a frame every half second of an idle window.
    io.ConfigInputTextCursorBlink = false;
    // After a failed frame the library's stacks are closed quietly; the error line says why.
    io.ConfigErrorRecoveryEnableAssert = false;
    io.ConfigErrorRecoveryEnableDebugLog = false;
    io.ConfigErrorRecoveryEnableTooltip = false;
    const std::filesystem::path font = host::find_font_file("DejaVu Sans", false);
    if (!font.empty())
        font_ = io.Fonts->AddFontFromFileTTF(font.c_str(), static_cast<float>(body_size));
    // Covers both a font that was not found and one that ImGui could not load, so that font_ is
    // set for the frames.
    if (font_ == nullptr)
        font_ = io.Fonts->AddFontDefault();
    apply_setup_style();
}

// The textures need their surface and the surface is used with the ImGui context, so the three go
// in that order.
SetupView::~SetupView()
{
    release_textures();
    surface_.reset();
    ImGui::DestroyContext(context_);
}

void SetupView::release_textures()
{
    if (!surface_)
        return;
    // Has to run while the surface that made these textures is still held. The numbers are zeroed
    // because change_dpi destroys whatever icon_texture_ holds, and a number left from an earlier
    // surface could name a texture of the new one.
    surface_->destroy_texture(background_a_);
    surface_->destroy_texture(background_b_);
    surface_->destroy_texture(icon_texture_);
    background_a_ = background_b_ = icon_texture_ = 0;
}

WindowScale SetupView::scale() const
{
    // Before a surface is attached the pixel density counts as 1.
    return {dpi_, surface_ ? surface_->pixel_density() : 1.0f};
}

void SetupView::attach(std::unique_ptr<host::InterfaceSurface> surface, std::span<const std::uint8_t> icon_png,
                       std::uint32_t dpi)
{
    // The old textures belong to the old surface, so they go before the next line replaces it.
    release_textures();
    surface_ = std::move(surface);
    const SetupBackgrounds pictures = build_setup_backgrounds();
    background_a_ = surface_->create_texture(background_width, background_height, background_rgba(pictures.a), true);
    background_b_ = surface_->create_texture(background_width, background_height, background_rgba(pictures.b), true);
    // The backgrounds have a fixed size and are made once for each surface; only the icon and the
    // surface's size follow the DPI.
    change_dpi(icon_png, dpi);
}

void SetupView::change_dpi(std::span<const std::uint8_t> icon_png, std::uint32_t dpi)
{
    const WindowScale scaled{dpi, 1.0f};
    // The old icon goes only once the new one is there.
    SetupIcon icon = load_setup_icon(icon_png, scaled.pixels(icon_units));
    // Loading the icon and making its texture come before any member changes, so an exception from
    // either leaves the former icon, DPI and size in place.
    const std::uint64_t texture = surface_->create_texture(icon.size, icon.size, icon.rgba, true);
    surface_->destroy_texture(icon_texture_);
    icon_texture_ = texture;
    icon_ = std::move(icon);
    dpi_ = dpi;
    surface_->resize(scaled.pixels(client_width), scaled.pixels(client_height));
}

void SetupView::draw_frame(SetupWindow& window, SetupUiState& state)
{
    ImGuiIO& io = ImGui::GetIO();
    surface_->new_frame();
    // A picture has no window, so its size and time step are set here: ImGui needs a display size
    // and a positive DeltaTime before NewFrame.
    if (surface_->window() == nullptr) {
        io.DisplaySize = {static_cast<float>(surface_->width()), static_cast<float>(surface_->height())};
        io.DisplayFramebufferScale = {1.0f, 1.0f};
        io.DeltaTime = 1.0f / 60.0f;
    }
    ImGui::NewFrame();
    ImGuiErrorRecoveryState opened;
    // Marks how deep ImGui's stacks are at the start of the frame, which is the depth that
    // recovery unwinds to.
    ImGui::ErrorRecoveryStoreState(&opened);
    std::optional<SetupCommand> pressed;
    try {
        pressed = lay_out_frame(window, state);
    } catch (...) {
        // A failure half-way through painting leaves the frame's windows and styles open;
        // they are closed so that the next frame, which shows the error, starts clean.
        ImGui::ErrorRecoveryTryToRecoverState(&opened);
        ImGui::EndFrame();
        throw;
    }
    ImGui::Render();
    surface_->render(ImGui::GetDrawData());
    // Reached only by a frame that was rendered, so after a failed first frame the next one still
    // asks for the keyboard focus.
    first_frame_ = false;

    // Runs outside the ImGui frame, so a command that throws or takes long leaves no frame open.
    if (pressed) {
        try {
            window.command(*pressed);
        } catch (const std::exception& error) {
            window.show_error(failure_text(error));
        }
    }
}

std::optional<SetupCommand> SetupView::lay_out_frame(SetupWindow& window, SetupUiState& state)
{
    const ImGuiIO& io = ImGui::GetIO();
    SetupPainting painting;
    painting.scale = scale();
    painting.uninstall_window = window.uninstall_window();
    painting.background_a = background_a_;
    painting.background_b = background_b_;
    painting.icon = icon_texture_;
    painting.font = font_;
    painting.folder = window.controls.folder_text;
    {
        // The worker thread writes these fields too. Copying them together gives the frame one
        // consistent picture and keeps the lock from being held while painting.
        std::lock_guard guard(state.lock);
        painting.phase = state.phase;
        painting.error = state.error;
        painting.percent = state.percent;
        painting.stage = state.stage;
        painting.busy = state.busy;
        painting.done = state.done;
    }
    if (painting.busy)
        painting.elapsed_ms = current_tick() - state.start_tick;

    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##setup", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushFont(font_, painting.scale.length(body_size));
    // Painting and controls share one draw list, in which later shapes cover earlier ones, so the
    // painting has to come first.
    paint_setup_window(*ImGui::GetWindowDrawList(), painting);

    SetupControls& controls = window.controls;
    ControlDrawer draw(painting);
    std::optional<SetupCommand> pressed;
    // The keyboard's first place in a shown window; a picture has no keyboard.
    const bool focus = first_frame_ && surface_->window() != nullptr;
    // The first focus goes to the image box, or to the primary button when uninstalling, where the
    // input boxes are hidden.
    const bool focus_image = focus && !window.uninstall_window();
    const bool focus_primary = focus && window.uninstall_window();
    if (controls.inputs_visible) {
        const bool enabled = controls.inputs_enabled;
        // The box has already changed the window's text when it returns true; what remains is to
        // decide again whether the primary button may be pressed.
        if (draw.text_box("##image", controls.image_text, {48, 172, 716, 206}, enabled, focus_image))
            window.update_primary_button();
        if (draw.button("##browse-image", {728, 172, 832, 206}, "Browse\u2026", ButtonRole::secondary, enabled, false))
            pressed = SetupCommand::browse_image;
        if (draw.text_box("##folder", controls.folder_text, {48, 286, 716, 320}, enabled, false))
            window.update_primary_button();
        if (draw.button("##browse-folder", {728, 286, 832, 320}, "Browse\u2026", ButtonRole::secondary, enabled, false))
            pressed = SetupCommand::browse_folder;
        draw.check_box("Keep a copy of my ISO with the game (uses additional disk space)", controls.keep_copy,
                       {60, 334, 820, 360}, enabled);
        draw.check_box("Create a desktop shortcut", controls.desktop_shortcut, {60, 378, 820, 404}, enabled);
    }
    draw.progress_bar({40, 524, 840, 544}, controls.progress_position);
    if (draw.button("##primary", {620, 638, 748, 676}, controls.primary_text, ButtonRole::primary,
                    controls.primary_enabled, focus_primary))
        pressed = SetupCommand::primary;
    if (draw.button("##close", {760, 638, 848, 676}, controls.close_text, ButtonRole::secondary,
                    controls.close_enabled, false))
        pressed = SetupCommand::close;
    ImGui::PopFont();
    ImGui::End();
    // Matches the two style variables pushed before Begin; the count has to change with them.
    ImGui::PopStyleVar(2);
    return pressed;
}

} // namespace qorn::setup
