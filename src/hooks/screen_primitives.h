#pragma once
// Completion of the game's screen-space primitives: at the start of the game's immediate
// primitive completion routine, quads that the game has just written inline into its push
// buffer are culled for the ultrawide screen, moved onto exact positions of the 1/16-pixel grid
// at the viewport's borders, and reported to an observer with their texture rectangles.
#include <cstdint>

namespace qorn {

class Memory;

namespace Xbox {
class State;
}

struct ScreenQuadRecord {
    // Per texture set: u min, v min, u max, v max over the four vertices.
    float rect[2][4];
    // Per texture set: u lo, v lo, u hi, v hi at the first and last covered pixel centres.
    float samples[2][4];
    // Vertex-space position of the first covered pixel column's left and row's top edge.
    float pixel_x;
    float pixel_y;
    std::uint32_t rect_valid;
    std::uint32_t samples_valid;
    // Bit 2s + c (c 0 for u, 1 for v): the coordinate decreases along its screen axis.
    std::uint32_t reversed;
    // Bit 2s + c: the coordinate varies along screen y.
    std::uint32_t along_y;
    // Bit 0: screen x decreases as vertex x grows; bit 1: the same for y.
    std::uint8_t mirrored;
};

struct ScreenPrimitiveObserver {
    void (*texture_used)(void* context, std::uint32_t data_address) = nullptr;
    void (*screen_quad)(void* context, std::uint64_t key, const ScreenQuadRecord* quad) = nullptr;
    void* context = nullptr;
};

// Replaces the process-wide observer; all null clears it.
void set_screen_primitive_observer(const ScreenPrimitiveObserver& observer);

// Reports the screen quads and their textures to the interface-art registry of the state's
// graphics interpreter, for as long as the state keeps one; the registry keeps each textured
// quad's texture rectangles, inside which its texels are sampled.
void observe_screen_primitives(Xbox::State& state);
// Clears the observer when it reports to `state`.
void stop_observing_screen_primitives(const Xbox::State& state);

// Grid positions: where the rasteriser snaps a pixel position, and a position placed so that
// it snaps to exactly `grid` - 1/32.
float snap_pixel(float position);
float place_on_grid(float grid);

inline constexpr std::uint32_t screen_quad_limit = 8192;

} // namespace qorn
