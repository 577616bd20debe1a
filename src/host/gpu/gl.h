#pragma once
// The OpenGL 4.5 core functions the GPU layer calls, loaded through SDL for one context.
// Only files of the GPU layer include this header.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <memory>

namespace qorn::host::gpu {

#define QORN_GL_FUNCTIONS(X)                                                                       \
    X(glGetError) X(glGetIntegerv) X(glGetString) X(glGetStringi) X(glGetInternalformativ)        \
    X(glEnable) X(glDisable) X(glEnablei) X(glDisablei) X(glFinish) X(glFlush) X(glClipControl)   \
    X(glCreateTextures) X(glDeleteTextures) X(glTextureStorage2D) X(glTextureStorage3D)           \
    X(glTextureStorage2DMultisample) X(glTextureSubImage2D) X(glTextureSubImage3D)                \
    X(glCompressedTextureSubImage2D) X(glCompressedTextureSubImage3D) X(glTextureParameteri)      \
    X(glTextureView) X(glGenTextures) X(glBindTextureUnit) X(glGetTextureSubImage)                \
    X(glGetCompressedTextureSubImage) X(glGenerateTextureMipmap) X(glTextureBufferRange)          \
    X(glCopyImageSubData) X(glPixelStorei) X(glBindBuffer)                                        \
    X(glCreateBuffers) X(glDeleteBuffers) X(glNamedBufferStorage) X(glNamedBufferSubData)         \
    X(glGetNamedBufferSubData) X(glMapNamedBufferRange) X(glUnmapNamedBuffer)                     \
    X(glCopyNamedBufferSubData) X(glClearNamedBufferSubData) X(glBindBufferRange)                 \
    X(glCreateFramebuffers) X(glDeleteFramebuffers) X(glNamedFramebufferTexture)                  \
    X(glNamedFramebufferTextureLayer) X(glBindFramebuffer) X(glCheckNamedFramebufferStatus)       \
    X(glNamedFramebufferDrawBuffer) X(glNamedFramebufferReadBuffer) X(glBlitNamedFramebuffer)     \
    X(glClearNamedFramebufferfv) X(glClearNamedFramebufferfi) X(glClearNamedFramebufferiv)        \
    X(glClearNamedFramebufferuiv)                                                                 \
    X(glCreateShaderProgramv) X(glDeleteProgram) X(glGetProgramiv) X(glGetProgramInfoLog)         \
    X(glCreateProgramPipelines) X(glDeleteProgramPipelines) X(glUseProgramStages)                 \
    X(glBindProgramPipeline) X(glUseProgram) X(glValidateProgramPipeline)                          \
    X(glCreateVertexArrays) X(glDeleteVertexArrays) X(glBindVertexArray)                          \
    X(glEnableVertexArrayAttrib) X(glDisableVertexArrayAttrib) X(glVertexArrayAttribFormat) X(glVertexArrayAttribIFormat)       \
    X(glVertexArrayAttribBinding) X(glVertexArrayVertexBuffer) X(glVertexArrayBindingDivisor)     \
    X(glVertexArrayElementBuffer)                                                                 \
    X(glDrawArrays) X(glDrawElementsBaseVertex) X(glDispatchCompute) X(glMemoryBarrier)           \
    X(glViewportIndexedf) X(glDepthRangeIndexed) X(glScissor)                                     \
    X(glBlendFuncSeparatei) X(glBlendEquationSeparatei) X(glColorMaski) X(glBlendColor)           \
    X(glSampleMaski) X(glDepthFunc) X(glDepthMask) X(glStencilFuncSeparate)                       \
    X(glStencilOpSeparate) X(glStencilMaskSeparate) X(glStencilMask) X(glCullFace) X(glFrontFace) \
    X(glPolygonOffset) X(glPolygonMode)                                                           \
    X(glCreateSamplers) X(glDeleteSamplers) X(glSamplerParameteri) X(glSamplerParameterf)         \
    X(glSamplerParameterfv) X(glBindSampler) X(glBindImageTexture)                                \
    X(glCreateQueries) X(glDeleteQueries) X(glQueryCounter) X(glGetQueryObjectiv)                 \
    X(glGetQueryObjectui64v) X(glFenceSync) X(glDeleteSync) X(glClientWaitSync) X(glGetSynciv)    \
    X(glDebugMessageCallback) X(glDebugMessageControl) X(glDebugMessageInsert)                    \
    X(glObjectLabel) X(glReadPixels) X(glReadBuffer) X(glNamedBufferData) X(glBindBufferBase)           \
    X(glClearTexImage) X(glClearTexSubImage) X(glTextureParameteriv) X(glDrawArraysInstanced)   \
    X(glDrawElementsInstancedBaseVertex) X(glMapNamedBuffer) X(glGetTextureImage) \
    X(glNamedFramebufferDrawBuffers) X(glDepthRangef) X(glColorMask) X(glViewport) X(glBindTexture)

struct GlFunctions {
#define QORN_GL_MEMBER(name) decltype(&::name) name = nullptr;
    QORN_GL_FUNCTIONS(QORN_GL_MEMBER)
#undef QORN_GL_MEMBER
};

// The window and GL context a device draws with; every GPU object keeps it alive, so that
// objects released after their device still delete their GL names in the right context.
// The one kind of framebuffer that the program's windows and contexts share: OpenGL 4.5
// core, double-buffered RGBA without depth or stencil. A window must be made under the same
// attributes as the contexts that draw to it: an EGL surface of another configuration cannot
// take them (EGL_BAD_MATCH).
void request_program_framebuffer();

class GlContext {
public:
    // A context on the given window, which the context destroys with itself when it owns it.
    GlContext(SDL_Window* window, bool owns_window, bool debug);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    // Makes this context current on the calling thread, with the window it last drew to,
    // when another context is current.
    void make_current() const;
    // Draws to the given window from now on (the context's own window when null); false
    // when the host refuses the window.
    bool make_current_on(SDL_Window* window);
    SDL_Window* window() const { return window_; }
    SDL_GLContext handle() const { return context_; }
    // The context started SDL's video subsystem for itself and ends it last.
    void hold_video_subsystem() { holds_video_ = true; }
    const GlFunctions& gl() const { return gl_; }

private:
    SDL_Window* window_ = nullptr;
    SDL_Window* drawable_ = nullptr;
    bool owns_window_ = false;
    bool holds_video_ = false;
    SDL_GLContext context_ = nullptr;
    GlFunctions gl_;
};

using GlContextHandle = std::shared_ptr<GlContext>;

} // namespace qorn::host::gpu
