// Dear ImGui with its SDL3 and OpenGL 3 backends draws into the headless GL context, as the
// settings overlay will.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <cstdint>
#include <vector>

#include "support/private_display.h"

namespace {

TEST(Overlay, DrawsAFilledWindowIntoTheFramebuffer)
{
    ASSERT_TRUE(qorn::test::use_video_driver("offscreen"));
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("qorn-overlay-test", 128, 96, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Without a file name ImGui neither loads nor saves window settings, so an earlier run cannot
    // influence this one and no file is left in the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    // The backends attach to the current ImGui context and the current GL context, so both must
    // exist by now.
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 450"));

    auto clear = reinterpret_cast<void(APIENTRY*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"));
    auto clear_color = reinterpret_cast<void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
        SDL_GL_GetProcAddress("glClearColor"));
    auto read_pixels = reinterpret_cast<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
        SDL_GL_GetProcAddress("glReadPixels"));

    // The font atlas is built on the first frame; draw twice so the second frame is complete.
    for (int frame = 0; frame < 2; ++frame) {
        // The backends go first: the SDL one supplies the display size and the time that
        // ImGui::NewFrame works with.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(128, 96));
        // Pushed before Begin, which draws the background. Opaque green against the blue clear
        // colour tells the window from the bare framebuffer.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 1.0f, 0.0f, 1.0f));
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("qorn");
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::Render();
        // Clearing has to precede RenderDrawData, or it would wipe the window just drawn.
        clear_color(0.0f, 0.0f, 1.0f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }

    std::vector<std::uint8_t> pixel(4);
    // GL counts rows from the bottom, so row 20 of 96 is row 75 from the top, far from the text in
    // the upper left corner.
    read_pixels(100, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255) << "the window background covers the clear colour";
    EXPECT_EQ(pixel[2], 0);

    // Reverse order of creation: the OpenGL backend frees its GL objects while the context is
    // still alive.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace
