#include "game_routines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>

#include "checks/processor/guest_values.h"
#include "runtime/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/flags.h"
#include "runtime/memory.h"
#include "support/guest_program.h"
#include "support/synthetic_target.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

using checks::get_f32;
using checks::get_u16;
using checks::get_u32;
using checks::get_u8;
using checks::put_f32;
using checks::put_u16;
using checks::put_u32;
using checks::put_u8;

// The two player callbacks that the executable's actor table holds at 0x00235BAC and
// 0x00235BFC.
constexpr std::uint32_t actor_table = 0x00235000;
constexpr std::array<std::uint32_t, 2> actor_callbacks = {0x0009E3C0, 0x0009E4F0};

// The game's sprite records; the pool holds one "in use" byte per record.
constexpr std::uint32_t sprites = 0x007289F8;
constexpr std::uint32_t sprite_size = 208;
constexpr std::uint32_t sprite_tag = 0x0F;
constexpr std::uint32_t sprite_callback = 56;
constexpr std::uint32_t sprite_pool_size = 80;

// Function entries and loop heads, where translated code checks in.
constexpr auto at = GuestProgram::checkpoint_at;

std::uint32_t argument(const Cpu& cpu, const Memory& memory, std::uint32_t index)
{
    return get_u32(memory, cpu.registers[esp] + 4 + 4 * index);
}

float real_argument(const Cpu& cpu, const Memory& memory, std::uint32_t index)
{
    return std::bit_cast<float>(argument(cpu, memory, index));
}

// RET with the bytes of arguments the routine removes.
void ret(Cpu& cpu, Memory& memory, std::uint32_t removed = 0)
{
    cpu.eip = get_u32(memory, cpu.registers[esp]);
    cpu.registers[esp] += 4 + removed;
}

void push(Cpu& cpu, Memory& memory, std::uint32_t value)
{
    cpu.registers[esp] -= 4;
    put_u32(memory, cpu.registers[esp], value);
}

// CALL as translated code makes it: the return address pushed, the callee run, its return
// to the next instruction checked.
void call(Cpu& cpu, Memory& memory, std::uint32_t return_address, std::uint32_t target, GuestRoutine callee)
{
    push(cpu, memory, return_address);
    cpu.eip = target;
    callee(cpu, memory);
    if (cpu.eip != return_address)
        throw std::runtime_error("Unexpected return from a call");
}

struct Target {
    std::uint32_t address;
    GuestRoutine routine;
};

// An indirect call whose targets were proven for its site: any other is refused.
void call_verified(Cpu& cpu, Memory& memory, std::uint32_t return_address, std::uint32_t target,
                   std::span<const Target> targets)
{
    for (const Target& proven : targets) {
        if (proven.address == target) {
            call(cpu, memory, return_address, target, proven.routine);
            return;
        }
    }
    push(cpu, memory, return_address);
    throw NativeBoundary(target, "call target is outside its verified table");
}

std::span<const CompiledFunction> game_routines();

// An indirect call of a site without proven targets: whatever the function table holds.
void call_unverified(Cpu& cpu, Memory& memory, std::uint32_t return_address, std::uint32_t target)
{
    push(cpu, memory, return_address);
    invoke_native(cpu, memory, target, game_routines());
    if (cpu.eip != return_address)
        throw std::runtime_error("Unexpected return from a call");
}

// A routine that only returns, as the callbacks the dispatch cases stop at.
template <std::uint32_t address>
void leaf(Cpu& cpu, Memory& memory)
{
    at(cpu, address);
    ret(cpu, memory);
}

// lstrlenA (stdcall: text), inside a registration record of its own exception handler.
enum class Length { right, with_terminator, keeping_its_frame, as_cdecl };
template <Length fault>
void string_length(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00308BDE);
    const std::uint32_t text = argument(cpu, memory, 0);
    const std::uint32_t record = cpu.registers[esp] - 8;
    const std::uint32_t previous = get_u32(memory, cpu.fs_base);
    put_u32(memory, record, previous);
    put_u32(memory, record + 4, 0x00308C30);
    put_u32(memory, cpu.fs_base, record);
    std::uint32_t length = 0;
    while (get_u8(memory, text + length) != 0) {
        at(cpu, 0x00308BF6);
        ++length;
    }
    cpu.registers[eax] = fault == Length::with_terminator ? length + 1 : length;
    if (fault != Length::keeping_its_frame)
        put_u32(memory, cpu.fs_base, previous);
    ret(cpu, memory, fault == Length::as_cdecl ? 0 : 4);
}

// D3DXMatrixScaling (stdcall: output, x, y, z); returns the output.
template <bool signed_zeros>
void matrix_scaling(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0032E876);
    const std::uint32_t output = argument(cpu, memory, 0);
    const float diagonal[4] = {real_argument(cpu, memory, 1), real_argument(cpu, memory, 2),
                               real_argument(cpu, memory, 3), 1.0f};
    for (std::uint32_t r = 0; r < 4; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            const float identity = r == c ? 1.0f : 0.0f;
            const float element = signed_zeros ? diagonal[r] * identity : r == c ? diagonal[r] : 0.0f;
            put_f32(memory, output + 16 * r + 4 * c, element);
        }
    }
    cpu.registers[eax] = output;
    ret(cpu, memory, 16);
}

// D3DXVec3Normalize (stdcall: output, input); returns the output.
template <bool in_the_plane>
void vector_normalization(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0032EB5A);
    const std::uint32_t output = argument(cpu, memory, 0);
    const std::uint32_t input = argument(cpu, memory, 1);
    const float x = get_f32(memory, input), y = get_f32(memory, input + 4), z = get_f32(memory, input + 8);
    const float length = std::sqrt((in_the_plane ? 0.0f : z * z) + (x * x + y * y));
    put_f32(memory, output, x / length);
    put_f32(memory, output + 4, y / length);
    put_f32(memory, output + 8, z / length);
    cpu.registers[eax] = output;
    ret(cpu, memory, 8);
}

// D3DXMatrixMultiply (stdcall: output, a, b): a times b; returns the output.
template <bool reversed>
void matrix_product(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0032EBD6);
    const std::uint32_t output = argument(cpu, memory, 0);
    std::uint32_t a = argument(cpu, memory, 1);
    std::uint32_t b = argument(cpu, memory, 2);
    if (reversed)
        std::swap(a, b);
    float product[4][4];
    for (std::uint32_t r = 0; r < 4; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < 4; ++k)
                sum += get_f32(memory, a + 16 * r + 4 * k) * get_f32(memory, b + 16 * k + 4 * c);
            product[r][c] = sum;
        }
    }
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t c = 0; c < 4; ++c)
            put_f32(memory, output + 16 * r + 4 * c, product[r][c]);
    cpu.registers[eax] = output;
    ret(cpu, memory, 12);
}

// Ball record fields.
constexpr std::uint32_t position = 0x04;
constexpr std::uint32_t second_position = 0x10;
constexpr std::uint32_t velocity = 0x1C;
constexpr std::uint32_t gravity = 0x6C;
constexpr std::uint32_t in_contact = 0x98;
constexpr std::uint32_t falls = 0x9C;
constexpr std::uint32_t on_ground = 0x128;

// One axis over `step` frames of 60 Hz under the acceleration `a` per frame: the velocity
// first, then the position, as the unpatched game steps once per 60 Hz frame. The second-order
// term keeps the position at every whole frame of that sequence whatever the step.
template <bool first_order>
void advance(float& p, float& v, float a, float step)
{
    const double next = v + static_cast<double>(a) * step;
    double moved = p + step * next;
    if (!first_order)
        moved -= 0.5 * a * step * (step - 1.0);
    p = static_cast<float>(moved);
    v = static_cast<float>(next);
}

// On the ground the contact drag (v ← v·(1 − drag)^step) follows every step. The position
// follows the closed form of the 60 Hz sequence v ← (v + a)(1 − drag), p ← p + v + a, and the
// velocity is left at what that drag turns into the closed form's velocity.
void advance_on_ground(float& p, float& v, float a, float step, double drag)
{
    const double keep = 1.0 - drag;
    const double kept = std::pow(keep, static_cast<double>(step));
    const double terminal = keep * a / drag;
    p = static_cast<float>(p + (terminal + a) * step + (v - terminal) * (1.0 - kept) / drag);
    v = static_cast<float>(terminal * (1.0 / kept - 1.0) + v);
}

// Each axis of the ball record's position and velocity through `step(axis, p, v)`.
template <class Step>
void step_axes(Memory& memory, std::uint32_t ball, Step step)
{
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        float p = get_f32(memory, ball + position + 4 * axis);
        float v = get_f32(memory, ball + velocity + 4 * axis);
        step(axis, p, v);
        put_f32(memory, ball + position + 4 * axis, p);
        put_f32(memory, ball + velocity + 4 * axis, v);
    }
}

// The game's drag per 60 Hz frame on the ground: one part in [0x006C7EA8].
double ground_drag(const Memory& memory) { return 1.0 / get_u32(memory, 0x006C7EA8); }

// The ball's integration (cdecl: ball record).
template <bool first_order>
void ball_integration(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008A2C0);
    const std::uint32_t ball = argument(cpu, memory, 0);
    const float fall = get_u32(memory, ball + falls) != 0 ? -get_f32(memory, ball + gravity) : 0.0f;
    step_axes(memory, ball, [&](std::uint32_t axis, float& p, float& v) {
        advance<first_order>(p, v, axis == 1 ? fall : 0.0f, frame_step.delta);
    });
    ret(cpu, memory);
}

// The main game's force integration (the ball record in eax): gravity against the game's
// force direction at 0x0073E940.
template <bool first_order>
void force_integration(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008FE80);
    const std::uint32_t ball = cpu.registers[eax];
    const float g = get_u32(memory, ball + falls) != 0 ? get_f32(memory, ball + gravity) : 0.0f;
    const bool grounded = get_u32(memory, ball + on_ground) != 0;
    step_axes(memory, ball, [&](std::uint32_t axis, float& p, float& v) {
        const float a = -g * get_f32(memory, 0x0073E940 + 4 * axis);
        if (grounded)
            advance_on_ground(p, v, a, frame_step.delta, ground_drag(memory));
        else
            advance<first_order>(p, v, a, frame_step.delta);
    });
    ret(cpu, memory);
}

// The contact routine (cdecl: ball record, contact record): the drag factor of the frame at
// contact + 0x58.
template <bool per_frame>
void contact_drag(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008B3B0);
    const std::uint32_t ball = argument(cpu, memory, 0);
    const std::uint32_t contact = argument(cpu, memory, 1);
    double factor = 0.0;
    if (get_u32(memory, ball + in_contact) != 0) {
        const double drag = ground_drag(memory);
        factor = per_frame ? drag : 1.0 - std::pow(1.0 - drag, static_cast<double>(frame_step.delta));
    }
    put_f32(memory, contact + 0x58, static_cast<float>(factor));
    ret(cpu, memory);
}

// The platform's rows of three by four: current transform, previous transform.
constexpr std::uint32_t current_transform = 0xD4;
constexpr std::uint32_t previous_transform = 0x104;

std::array<double, 3> transformed(const Memory& memory, std::uint32_t transform, const std::array<float, 3>& point)
{
    std::array<double, 3> result{};
    for (std::uint32_t r = 0; r < 3; ++r) {
        double sum = get_f32(memory, transform + 16 * r + 12);
        for (std::uint32_t c = 0; c < 3; ++c)
            sum += static_cast<double>(get_f32(memory, transform + 16 * r + 4 * c)) * point[c];
        result[r] = sum;
    }
    return result;
}

// What the platform under the point at `where` in the ball record moves per 60 Hz frame.
template <bool per_frame>
std::array<double, 3> platform_motion(const Memory& memory, std::uint32_t ball, std::uint32_t where)
{
    const std::uint32_t platform = get_u32(memory, 0x0072FF78);
    const std::array<float, 3> point = {get_f32(memory, ball + where), get_f32(memory, ball + where + 4),
                                        get_f32(memory, ball + where + 8)};
    const std::array<double, 3> now = transformed(memory, platform + current_transform, point);
    const std::array<double, 3> before = transformed(memory, platform + previous_transform, point);
    const double length = per_frame ? 1.0 : frame_step.delta;
    return {(now[0] - before[0]) / length, (now[1] - before[1]) / length, (now[2] - before[2]) / length};
}

// The moving platform (cdecl: ball record, mode): a ball standing on it (mode 1) keeps its
// velocity relative to the platform.
template <bool per_frame>
void platform_velocity(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0007B320);
    const std::uint32_t ball = argument(cpu, memory, 0);
    if (argument(cpu, memory, 1) == 1) {
        const std::array<double, 3> motion = platform_motion<per_frame>(memory, ball, position);
        for (std::uint32_t axis = 0; axis < 3; ++axis) {
            const std::uint32_t field = ball + velocity + 4 * axis;
            put_f32(memory, field, static_cast<float>(get_f32(memory, field) - motion[axis]));
        }
    }
    ret(cpu, memory);
}

// The world transform (cdecl: ball record, output): the relative velocity back in the
// world, by the platform's motion under the ball's second position.
template <bool turned>
void world_velocity(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0007E300);
    const std::uint32_t ball = argument(cpu, memory, 0);
    const std::uint32_t transform = get_u32(memory, 0x0072FF78) + current_transform;
    const std::array<double, 3> motion = platform_motion<false>(memory, ball, second_position);
    std::array<float, 3> relative{};
    for (std::uint32_t axis = 0; axis < 3; ++axis)
        relative[axis] = get_f32(memory, ball + velocity + 4 * axis);
    for (std::uint32_t r = 0; r < 3; ++r) {
        double world = relative[r];
        if (turned) {
            world = 0.0;
            for (std::uint32_t c = 0; c < 3; ++c)
                world += static_cast<double>(get_f32(memory, transform + 16 * r + 4 * c)) * relative[c];
        }
        put_f32(memory, ball + velocity + 4 * r, static_cast<float>(world + motion[r]));
    }
    ret(cpu, memory);
}

// The sprite search (cdecl: signed tag): the first record in use whose tag byte equals the tag;
// eax the record or 0, ecx its index, edx its pool byte, the flags of the last comparison.
enum class Search { right, unsigned_tag, without_flags };
template <Search fault>
void sprite_search(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00073900);
    const std::uint32_t tag = argument(cpu, memory, 0);
    const std::uint32_t pool = get_u32(memory, 0x006C93B4);
    std::uint32_t flags = cpu.flags;
    std::uint32_t index = 0;
    std::uint32_t found = 0;
    for (; index < sprite_pool_size; ++index) {
        at(cpu, 0x0007390C);
        flags = sub_flags<8>(flags, get_u8(memory, pool + index), 0);
        if (get_u8(memory, pool + index) == 0)
            continue;
        const std::uint32_t record = sprites + sprite_size * index;
        const std::uint8_t own = get_u8(memory, record + sprite_tag);
        const std::uint32_t widened = fault == Search::unsigned_tag ? own : sign_extend<8>(own);
        flags = sub_flags<32>(flags, widened, tag);
        if (widened == tag) {
            found = record;
            break;
        }
    }
    cpu.registers[eax] = found;
    cpu.registers[ecx] = index;
    cpu.registers[edx] = pool + index;
    if (fault != Search::without_flags)
        cpu.flags = flags;
    ret(cpu, memory);
}

// The Batwhirl interface builder: three rows from the sprite pool, after the last record
// handed out, each with the row callback, published in the interface array; then the rows'
// layout at 0x000F3B50.
template <bool from_the_start>
void interface_builder(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x000F3E40);
    const std::uint32_t capacity = get_u32(memory, 0x006C93A8);
    const std::uint32_t pool = get_u32(memory, 0x006C93B4);
    const std::uint32_t rows = get_u32(memory, 0x007700A4);
    std::uint32_t last = from_the_start ? 0xFFFFFFFF : get_u32(memory, 0x006C93AC);
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::uint32_t index = last + 1;
        while (index < capacity && get_u8(memory, pool + index) != 0)
            ++index;
        if (index >= capacity)
            break;
        put_u8(memory, pool + index, 1);
        put_u32(memory, 0x006C93B0, get_u32(memory, 0x006C93B0) + 1);
        const std::uint32_t record = sprites + sprite_size * index;
        put_u32(memory, record + sprite_callback, 0x000F3AA0);
        put_u32(memory, rows + 0x404 + 4 * k, record);
        last = index;
    }
    put_u32(memory, 0x006C93AC, last);
    call(cpu, memory, 0x000F3EA5, 0x000F3B50, leaf<0x000F3B50>);
    ret(cpu, memory);
}

constexpr Target row_callbacks[] = {{0x000F3AA0, leaf<0x000F3AA0>}};

// The Batwhirl interface dispatch (the row in esi): the row's callback with the row as its
// argument, returning into the draw loop at 0x000770DD.
enum class Interface { right, unverified, without_row };
template <Interface fault>
void interface_dispatch(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00077080);
    const std::uint32_t row = cpu.registers[esi];
    const std::uint32_t callback = get_u32(memory, row + sprite_callback);
    if (fault != Interface::without_row)
        push(cpu, memory, row);
    if (fault == Interface::unverified)
        call_unverified(cpu, memory, 0x000770DD, callback);
    else
        call_verified(cpu, memory, 0x000770DD, callback, row_callbacks);
    if (fault != Interface::without_row)
        cpu.registers[esp] += 4;
    ret(cpu, memory);
}

constexpr Target player_callbacks[] = {{actor_callbacks[0], leaf<actor_callbacks[0]>},
                                       {actor_callbacks[1], leaf<actor_callbacks[1]>}};

// The Batwhirl actor dispatch: for each active player (state 2) of the eight, its actor's
// callback with (actor, 0), returning to 0x0009DAFF.
enum class Actors { right, first_player, unverified };
template <Actors fault>
void actor_dispatch(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0009DAB0);
    const std::uint32_t players = fault == Actors::first_player ? 1 : 8;
    for (std::uint32_t k = 0; k < players; ++k) {
        at(cpu, 0x0009DAC6);
        const std::uint32_t player = 0x00738DF0 + 432 * k;
        if (get_u8(memory, player) != 2)
            continue;
        const std::uint32_t actor = get_u32(memory, player + 0x104);
        const std::uint32_t callback = get_u32(memory, actor + 0x5C);
        push(cpu, memory, 0);
        push(cpu, memory, actor);
        if (fault == Actors::unverified)
            call_unverified(cpu, memory, 0x0009DAFF, callback);
        else
            call_verified(cpu, memory, 0x0009DAFF, callback, player_callbacks);
        cpu.registers[esp] += 8;
    }
    ret(cpu, memory);
}

struct Crossing {
    std::uint32_t group;
    std::uint32_t index;
    std::uint32_t goal;
};

// The first goal of a group list (count and pointer at `list` in each group) whose plane
// z = goal + 0x08 the receiver's previous and current positions lie on both sides of.
std::optional<Crossing> swept_crossing(Cpu& cpu, const Memory& memory, std::uint32_t receiver, std::uint32_t list)
{
    const std::uint32_t world = get_u32(memory, 0x00730130);
    const float before = get_f32(memory, receiver + 0x0C);
    const float after = get_f32(memory, receiver + 0x18);
    for (std::uint32_t g = 0; g < get_u32(memory, world + 8); ++g) {
        const std::uint32_t group = get_u32(memory, world + 0x0C) + 0x100 * g;
        for (std::uint32_t i = 0; i < get_u32(memory, group + list); ++i) {
            at(cpu, 0x00012F62);
            const std::uint32_t goal = get_u32(memory, group + list + 4) + 0x40 * i;
            const float plane = get_f32(memory, goal + 0x08);
            if ((before < plane) != (after < plane))
                return Crossing{g, i, goal};
        }
    }
    return std::nullopt;
}

// The primary goal query (cdecl: index, group and type outputs; receiver in ecx).
enum class Goals { right, word_type, marking };
template <Goals fault>
void primary_goal_query(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00012F30);
    const std::uint32_t receiver = cpu.registers[ecx];
    const std::optional<Crossing> crossing = swept_crossing(cpu, memory, receiver, 0x44);
    if (crossing) {
        put_u32(memory, argument(cpu, memory, 0), crossing->index);
        put_u32(memory, argument(cpu, memory, 1), crossing->group);
        const std::uint8_t type = get_u8(memory, crossing->goal + 0x12);
        if (fault == Goals::word_type)
            put_u32(memory, argument(cpu, memory, 2), type);
        else
            put_u8(memory, argument(cpu, memory, 2), type);
        if (fault == Goals::marking)
            put_u32(memory, receiver, get_u32(memory, receiver) | 0x100);
    }
    cpu.registers[eax] = crossing ? 1 : 0;
    ret(cpu, memory);
}

// The secondary goal query (cdecl: index output; receiver in ecx), over the second list.
void secondary_goal_query(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00013180);
    const std::optional<Crossing> crossing = swept_crossing(cpu, memory, cpu.registers[ecx], 0xC4);
    if (crossing)
        put_u32(memory, argument(cpu, memory, 0), crossing->index);
    cpu.registers[eax] = crossing ? 1 : 0;
    ret(cpu, memory);
}

// The animation rule clock (cdecl: speed scale; the animation record in esi): the playhead
// at +0x0C moves by the playback speed at +0x08 on logic frames, up to the length at +0x04.
template <bool continuous>
void rule_clock(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00097D20);
    const std::uint32_t record = cpu.registers[esi];
    const float step = get_f32(memory, record + 8) * real_argument(cpu, memory, 0);
    const float advance_by = continuous ? step * frame_step.delta : frame_step.logic ? step : 0.0f;
    const float length = get_u16(memory, record + 4);
    put_f32(memory, record + 0x0C, std::min(get_f32(memory, record + 0x0C) + advance_by, length));
    ret(cpu, memory);
}

// Whether the clip of an animation record reaches an end at its next rule tick: the position
// at `at_offset` plus the clip's rate at +0x48 against the end at `end_offset`.
bool ends_next_tick(const Memory& memory, std::uint32_t record, std::uint32_t at_offset, std::uint32_t end_offset)
{
    const std::uint32_t clip = get_u32(memory, record + 0x0C);
    return get_f32(memory, clip + at_offset) + get_f32(memory, clip + 0x48) >= get_f32(memory, clip + end_offset);
}

// The clip completion query (cdecl: animation record); completion counts on logic frames only.
template <bool any_frame>
void clip_completion(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0009AEA0);
    const bool due = any_frame || frame_step.logic;
    cpu.registers[eax] = due && ends_next_tick(memory, argument(cpu, memory, 0), 0x2C, 0x28) ? 1 : 0;
    ret(cpu, memory);
}

// The blend completion query (cdecl: animation record), on the blend's position and end.
void blend_completion(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0009AED0);
    cpu.registers[eax] = frame_step.logic && ends_next_tick(memory, argument(cpu, memory, 0), 0x4C, 0x50) ? 1 : 0;
    ret(cpu, memory);
}

// The recorded angle of keyframe `k` of the replay, as a signed 16-bit value.
std::int32_t recorded_angle(const Memory& memory, std::uint32_t k)
{
    const std::uint32_t header = get_u32(memory, 0x008AFA98);
    const std::uint32_t last = get_u16(memory, header + 0x26) - 1U;
    return static_cast<std::int16_t>(get_u16(memory, get_u32(memory, header + 0x38) + 32 * std::min(k, last) + 0x10));
}

std::int32_t shorter_arc(std::int32_t difference) { return static_cast<std::int16_t>(difference); }

std::uint16_t between(std::int32_t from, std::int32_t arc, double share)
{
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(std::lround(from + arc * share)));
}

// The replay of the ball (cdecl: player record): a player in replay (state 10 at +3) counts the
// logic frames at 0x008AFA80 up to the replay's end at 0x008AFA90, and shows the angle between
// the recorded frames it lies between (keyframe 0 holds the pose before the first frame) at
// the frame's phase, at +0x2C.
template <bool long_arc>
void replay_ball(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008CAF0);
    const std::uint32_t player = argument(cpu, memory, 0);
    if (get_u8(memory, player + 3) == 10) {
        const float end = get_f32(memory, 0x008AFA90);
        std::uint32_t frame = get_u32(memory, 0x008AFA80);
        if (frame_step.logic && frame < end)
            put_u32(memory, 0x008AFA80, ++frame);
        const double share = frame < end ? frame_step.phase : 0.0;
        const std::int32_t from = recorded_angle(memory, frame + 1);
        const std::int32_t to = recorded_angle(memory, frame + 2);
        put_u16(memory, player + 0x2C, between(from, long_arc ? to - from : shorter_arc(to - from), share));
    }
    ret(cpu, memory);
}

// The direct sampler (cdecl: time as a double in two words, output): the angle at the time, in
// units of 36 keyframes, interpolated as plain signed values, at output + 0x10.
template <bool short_arc>
void replay_sampler(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0027A2E0);
    const double time = std::bit_cast<double>(std::uint64_t{argument(cpu, memory, 1)} << 32 | argument(cpu, memory, 0));
    const double where = time * 36.0;
    const std::uint32_t k = static_cast<std::uint32_t>(where);
    const std::int32_t from = recorded_angle(memory, k);
    const std::int32_t to = recorded_angle(memory, k + 1);
    const std::int32_t arc = short_arc ? shorter_arc(to - from) : to - from;
    put_u16(memory, argument(cpu, memory, 2) + 0x10, between(from, arc, where - k));
    ret(cpu, memory);
}

// memmove (cdecl: destination, source, count) with REP MOVSD and REP MOVSB, backward only
// when the destination lies inside the source; returns the destination.
enum class Move { right, host_copy, physical_result };
template <Move fault>
void memory_move(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0030D820);
    const std::uint32_t destination = argument(cpu, memory, 0);
    const std::uint32_t source = argument(cpu, memory, 1);
    const std::uint32_t count = argument(cpu, memory, 2);
    if (fault == Move::host_copy) {
        std::memmove(memory.access(destination, count), memory.access(source, count), count);
    } else if (destination - source < count) {
        memory.move_elements<std::uint8_t>(destination + count - 1, source + count - 1, count, true);
    } else {
        const std::uint32_t words = count / 4;
        memory.move_elements<std::uint32_t>(destination, source, words, false);
        memory.move_elements<std::uint8_t>(destination + 4 * words, source + 4 * words, count % 4, false);
    }
    cpu.registers[eax] = fault == Move::physical_result ? destination & 0x0FFFFFFF : destination;
    ret(cpu, memory);
}

// In ascending order of address, as the batch recompiler writes the table.
constexpr CompiledFunction routines[] = {
    {0x00012F30, "", primary_goal_query<Goals::right>},
    {0x00013180, "", secondary_goal_query},
    {0x00073900, "", sprite_search<Search::right>},
    {0x00077080, "", interface_dispatch<Interface::right>},
    {0x0007B320, "", platform_velocity<false>},
    {0x0007E300, "", world_velocity<false>},
    {0x0008A2C0, "", ball_integration<false>},
    {0x0008B3B0, "", contact_drag<false>},
    {0x0008CAF0, "", replay_ball<false>},
    {0x0008FE80, "", force_integration<false>},
    {0x00097D20, "", rule_clock<false>},
    {0x0009AEA0, "", clip_completion<false>},
    {0x0009AED0, "", blend_completion},
    {0x0009DAB0, "", actor_dispatch<Actors::right>},
    {actor_callbacks[0], "", leaf<actor_callbacks[0]>},
    {actor_callbacks[1], "", leaf<actor_callbacks[1]>},
    {0x000F3AA0, "", leaf<0x000F3AA0>},
    {0x000F3B50, "", leaf<0x000F3B50>},
    {0x000F3E40, "", interface_builder<false>},
    {0x0027A2E0, "", replay_sampler<false>},
    {0x00308BDE, "", string_length<Length::right>},
    {0x0030D820, "", memory_move<Move::right>},
    {0x0032E876, "", matrix_scaling<false>},
    {0x0032EB5A, "", vector_normalization<false>},
    {0x0032EBD6, "", matrix_product<false>},
};

std::span<const CompiledFunction> game_routines() { return routines; }

} // namespace

namespace faulty {
void string_length_with_terminator(Cpu& cpu, Memory& memory) { string_length<Length::with_terminator>(cpu, memory); }
void string_length_keeping_its_frame(Cpu& cpu, Memory& memory)
{
    string_length<Length::keeping_its_frame>(cpu, memory);
}
void string_length_as_cdecl(Cpu& cpu, Memory& memory) { string_length<Length::as_cdecl>(cpu, memory); }
void matrix_scaling_with_signed_zeros(Cpu& cpu, Memory& memory) { matrix_scaling<true>(cpu, memory); }
void vector_normalization_in_the_plane(Cpu& cpu, Memory& memory) { vector_normalization<true>(cpu, memory); }
void matrix_product_reversed(Cpu& cpu, Memory& memory) { matrix_product<true>(cpu, memory); }
void ball_integration_first_order(Cpu& cpu, Memory& memory) { ball_integration<true>(cpu, memory); }
void sprite_search_unsigned(Cpu& cpu, Memory& memory) { sprite_search<Search::unsigned_tag>(cpu, memory); }
void sprite_search_without_flags(Cpu& cpu, Memory& memory) { sprite_search<Search::without_flags>(cpu, memory); }
void interface_builder_from_the_start(Cpu& cpu, Memory& memory) { interface_builder<true>(cpu, memory); }
void interface_dispatch_unverified(Cpu& cpu, Memory& memory) { interface_dispatch<Interface::unverified>(cpu, memory); }
void interface_dispatch_without_row(Cpu& cpu, Memory& memory)
{
    interface_dispatch<Interface::without_row>(cpu, memory);
}
void actor_dispatch_first_player(Cpu& cpu, Memory& memory) { actor_dispatch<Actors::first_player>(cpu, memory); }
void actor_dispatch_unverified(Cpu& cpu, Memory& memory) { actor_dispatch<Actors::unverified>(cpu, memory); }
void force_integration_first_order(Cpu& cpu, Memory& memory) { force_integration<true>(cpu, memory); }
void contact_drag_per_frame(Cpu& cpu, Memory& memory) { contact_drag<true>(cpu, memory); }
void platform_velocity_per_frame(Cpu& cpu, Memory& memory) { platform_velocity<true>(cpu, memory); }
void world_velocity_turned(Cpu& cpu, Memory& memory) { world_velocity<true>(cpu, memory); }
void primary_goal_query_word_type(Cpu& cpu, Memory& memory) { primary_goal_query<Goals::word_type>(cpu, memory); }
void primary_goal_query_marking(Cpu& cpu, Memory& memory) { primary_goal_query<Goals::marking>(cpu, memory); }
void rule_clock_continuous(Cpu& cpu, Memory& memory) { rule_clock<true>(cpu, memory); }
void clip_completion_any_frame(Cpu& cpu, Memory& memory) { clip_completion<true>(cpu, memory); }
void replay_ball_long_arc(Cpu& cpu, Memory& memory) { replay_ball<true>(cpu, memory); }
void replay_sampler_short_arc(Cpu& cpu, Memory& memory) { replay_sampler<true>(cpu, memory); }
void memory_move_host_copy(Cpu& cpu, Memory& memory) { memory_move<Move::host_copy>(cpu, memory); }
void memory_move_physical_result(Cpu& cpu, Memory& memory) { memory_move<Move::physical_result>(cpu, memory); }
} // namespace faulty

GameRoutineFixture::GameRoutineFixture()
{
    XbeBuilder builder;
    XbeSectionContent text = xbe_section(".text", xbe_section_preload | xbe_section_executable,
                                         std::vector<std::uint8_t>(0x1000, 0xC3));
    text.virtual_address = 0x00011000;
    std::vector<std::uint8_t> data(0x1000, 0);
    for (std::size_t i = 0; i < actor_callbacks.size(); ++i)
        std::memcpy(data.data() + 0xBAC + 0x50 * i, &actor_callbacks[i], 4);
    XbeSectionContent table = xbe_section(".data", xbe_section_preload, data);
    table.virtual_address = actor_table;
    builder.sections = {text, table};
    executable = builder.build().bytes;
    knowledge = knowledge_for_executable(executable);
    const std::filesystem::path path = folder / "default.xbe";
    write_file(path, executable);
    xbe = std::make_unique<Xbe>(parse_xbe(path));
    for (CompiledFunction row : routines) {
        row.executable_sha256 = knowledge.identity.file_sha256;
        functions.push_back(row);
    }
}

std::vector<CompiledFunction> GameRoutineFixture::with(std::uint32_t address, GuestRoutine routine) const
{
    std::vector<CompiledFunction> table = functions;
    for (CompiledFunction& row : table) {
        if (row.address == address)
            row.function = routine;
    }
    return table;
}

} // namespace qorn::test
