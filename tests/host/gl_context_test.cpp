// The headless path that the renderer and the graphics checks stand on: SDL3's offscreen
// video driver gives an OpenGL 4.5 core context on Mesa, which can clear and read back.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "support/private_display.h"

namespace {

// OpenGL entry points are looked up at run time, so the test links against no GL library for them.
// The signatures must match the GL ones exactly, as the cast in load() checks nothing.
struct GlFunctions {
    void(APIENTRY* get_integer)(GLenum, GLint*);
    void(APIENTRY* viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* clear_color)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY* clear)(GLbitfield);
    void(APIENTRY* read_pixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    void(APIENTRY* finish)();
};

// T is deduced from the member passed in, which gives the cast its signature. The pointer leaves
// through the reference because ASSERT_NE can be used only in a function returning void.
template <typename T> void load(T& function, const char* name)
{
    function = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    ASSERT_NE(function, nullptr) << name;
}

TEST(GlContext, OffscreenCoreContextClearsAndReadsBack)
{
    // SDL picks its video driver inside SDL_Init, so the choice has to come first.
    ASSERT_TRUE(qorn::test::use_video_driver("offscreen"));
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // The attributes apply to windows and contexts created after them; set later, they would not
    // affect this one.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("qorn-gl-test", 64, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();

    GlFunctions gl{};
    load(gl.get_integer, "glGetIntegerv");
    load(gl.viewport, "glViewport");
    load(gl.clear_color, "glClearColor");
    load(gl.clear, "glClear");
    load(gl.read_pixels, "glReadPixels");
    load(gl.finish, "glFinish");

    GLint major = 0, minor = 0, profile = 0;
    gl.get_integer(GL_MAJOR_VERSION, &major);
    gl.get_integer(GL_MINOR_VERSION, &minor);
    gl.get_integer(GL_CONTEXT_PROFILE_MASK, &profile);
    // Version 4.5 becomes 45. A driver may answer the request with a later compatible version,
    // hence the lower bound.
    EXPECT_GE(major * 10 + minor, 45);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    gl.viewport(0, 0, 64, 32);
    gl.clear_color(1.0f, 0.5f, 0.0f, 1.0f);
    gl.clear(GL_COLOR_BUFFER_BIT);
    gl.finish();
    std::array<std::uint8_t, 4> pixel{};
    gl.read_pixels(10, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    EXPECT_EQ(pixel[0], 255);
    // 0.5 x 255 is 127.5, which may be stored as 127 or 128.
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 255);

    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

TEST(HostLibrary, SdlCarriesTheDriversTheProgramsUse)
{
    // SDL lists the drivers it was built with, whether or not they would work on this machine, so
    // no SDL_Init is needed here. Sets make the order of the lists irrelevant.
    std::set<std::string> video, audio;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
        video.insert(SDL_GetVideoDriver(i));
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        audio.insert(SDL_GetAudioDriver(i));
    for (const char* driver : {"x11", "wayland", "offscreen", "dummy"})
        EXPECT_TRUE(video.count(driver)) << "video driver " << driver;
    for (const char* driver : {"pulseaudio", "pipewire", "alsa", "dummy"})
        EXPECT_TRUE(audio.count(driver)) << "audio driver " << driver;
}

} // namespace
