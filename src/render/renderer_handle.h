#pragma once
// The owning handle of a renderer, for records that hold one without the renderer's header.
#include <memory>

namespace qorn {

struct Renderer;

struct RendererDeleter {
    void operator()(Renderer* renderer) const;
};
using RendererHandle = std::unique_ptr<Renderer, RendererDeleter>;

} // namespace qorn
