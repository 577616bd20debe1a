#include "host/interface_backends.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_opengl3_loader.h>
#include <imgui_impl_sdl3.h>

#include <SDL3/SDL.h>

namespace qorn::host {
namespace {

// The frame's lists as one: the renderer backend uploads each list into the same buffers
// before it draws it, and a software rasterizer finishes everything drawn so far before each
// upload into a buffer it still reads. The commands keep their order; their offsets move
// with the list they came from.
std::unique_ptr<ImDrawList> merged_list;

void merge_lists(const ImDrawData& data, ImDrawList& merged)
{
    merged.CmdBuffer.resize(0);
    merged.VtxBuffer.resize(0);
    merged.IdxBuffer.resize(0);
    for (const ImDrawList* list : data.CmdLists) {
        const auto vertex_base = static_cast<unsigned int>(merged.VtxBuffer.Size);
        const auto index_base = static_cast<unsigned int>(merged.IdxBuffer.Size);
        merged.VtxBuffer.reserve(merged.VtxBuffer.Size + list->VtxBuffer.Size);
        for (const ImDrawVert& vertex : list->VtxBuffer)
            merged.VtxBuffer.push_back(vertex);
        merged.IdxBuffer.reserve(merged.IdxBuffer.Size + list->IdxBuffer.Size);
        for (const ImDrawIdx index : list->IdxBuffer)
            merged.IdxBuffer.push_back(index);
        for (ImDrawCmd command : list->CmdBuffer) {
            command.VtxOffset += vertex_base;
            command.IdxOffset += index_base;
            merged.CmdBuffer.push_back(command);
        }
    }
}

// The renderer backend draws for a window, whose rows run bottom-up; the layer's textures run
// top-down, so positions and clip rectangles are mirrored before drawing.
void mirror_rows(const ImDrawData& data, ImDrawList& list)
{
    const float top = data.DisplayPos.y;
    const float bottom = data.DisplayPos.y + data.DisplaySize.y;
    for (ImDrawVert& vertex : list.VtxBuffer)
        vertex.pos.y = top + bottom - vertex.pos.y;
    for (ImDrawCmd& command : list.CmdBuffer) {
        const float clip_top = command.ClipRect.y;
        command.ClipRect.y = top + bottom - command.ClipRect.w;
        command.ClipRect.w = top + bottom - clip_top;
    }
}

} // namespace

bool start_interface_backends(Window* window, gpu::Device& device)
{
    device.context().flush(); // makes the device's context current
    if (!ImGui_ImplSDL3_InitForOpenGL(window, device.host_context()))
        return false;
    if (!ImGui_ImplOpenGL3_Init("#version 450")) {
        ImGui_ImplSDL3_Shutdown();
        return false;
    }
    merged_list = std::make_unique<ImDrawList>(nullptr);
    return true;
}

void stop_interface_backends(gpu::Device& device)
{
    device.context().flush();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    merged_list.reset();
    // The renderer backend loads the driver's functions only into an empty table: emptied, it
    // loads them again for the next window system, whose driver may sit at other addresses
    // once this one has ended (a restarted run).
    imgl3wShutdown();
    imgl3wProcs = {};
}

void interface_backend_event(const Event& event)
{
    ImGui_ImplSDL3_ProcessEvent(reinterpret_cast<const SDL_Event*>(event.native.data()));
}

void interface_backends_new_frame()
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
}

bool render_interface(gpu::Device& device, const std::shared_ptr<gpu::Texture>& target, ImDrawData* data)
{
    if (data == nullptr || !target || !merged_list)
        return false;
    std::shared_ptr<gpu::RenderTargetView> view;
    if (gpu::failed(device.create_render_target_view(target, nullptr, view)))
        return false;
    gpu::Context& context = device.context();
    context.set_render_targets(view, nullptr);
    context.set_viewport({0, 0, static_cast<float>(target->desc().width), static_cast<float>(target->desc().height), 0, 1});
    context.begin_host_drawing();
    merge_lists(*data, *merged_list);
    mirror_rows(*data, *merged_list);
    ImDrawData frame = *data;
    frame.CmdLists.resize(0);
    frame.CmdLists.push_back(merged_list.get());
    frame.CmdListsCount = 1;
    ImGui_ImplOpenGL3_RenderDrawData(&frame);
    // A view left bound would hold the back buffer and block the swap chain's resizes.
    context.set_render_targets(nullptr, nullptr);
    return true;
}

bool create_interface_texture(gpu::Device& device, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> pixels, InterfaceTexture& out)
{
    out = {};
    if (pixels.size() < std::size_t{width} * height * 4)
        return false;
    gpu::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = gpu::Format::r8g8b8a8_unorm;
    desc.usage = gpu::Usage::immutable;
    desc.bind_flags = gpu::bind::shader_resource;
    const gpu::InitialData initial{pixels.data(), width * 4, width * height * 4};
    if (gpu::failed(device.create_texture(desc, std::span(&initial, 1), out.texture)))
        return false;
    out.id = out.texture->host_texture();
    // The renderer backend binds no sampler for images of its user: the texture's own state
    // must make it complete (one level, so no mipmapped filter) and repeat for tiling.
    using Parameter = void(APIENTRY*)(GLuint, GLenum, GLint);
    const auto set = reinterpret_cast<Parameter>(SDL_GL_GetProcAddress("glTextureParameteri"));
    if (set == nullptr)
        return false;
    const auto name = static_cast<GLuint>(out.id);
    set(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    set(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    set(name, GL_TEXTURE_WRAP_S, GL_REPEAT);
    set(name, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return true;
}

} // namespace qorn::host
