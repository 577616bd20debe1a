#include "game_routines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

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

constexpr std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

std::uint32_t argument(const Cpu& cpu, const Memory& memory, std::uint32_t index)
{
    return get_u32(memory, cpu.registers[esp] + 4 + 4 * index);
}

float real_argument(const Cpu& cpu, const Memory& memory, std::uint32_t index)
{
    return std::bit_cast<float>(argument(cpu, memory, index));
}

// The routines take only the inputs that their cases are defined to hand them: a case that
// reads back where it pointed a routine would otherwise agree with a wrong address of its own.
std::uint32_t given(std::uint32_t routine, const char* what, std::uint32_t value,
                    std::initializer_list<std::uint32_t> expected)
{
    if (std::find(expected.begin(), expected.end(), value) == expected.end())
        throw std::runtime_error(fmt::format("0x{:08X} was given {} 0x{:08X}", routine, what, value));
    return value;
}

// The 32-bit words from `address` must be one of the `expected` lists (all of one length),
// floats compared by their bit patterns.
template <class Value>
void expect_words(const Memory& memory, std::uint32_t routine, const char* what, std::uint32_t address,
                  std::initializer_list<std::initializer_list<Value>> expected)
{
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < expected.begin()->size(); ++i)
        found.push_back(get_u32(memory, address + 4 * i));
    for (const std::initializer_list<Value>& values : expected) {
        if (std::equal(found.begin(), found.end(), values.begin(), values.end(),
                       [](std::uint32_t word, Value value) { return word == std::bit_cast<std::uint32_t>(value); }))
            return;
    }
    std::string text;
    for (const std::uint32_t word : found)
        text += fmt::format("{}0x{:08X}", text.empty() ? "" : ", ", word);
    throw std::runtime_error(fmt::format("0x{:08X} was given {} {}", routine, what, text));
}

void expect_arguments(const Cpu& cpu, const Memory& memory, std::uint32_t routine,
                      std::initializer_list<std::initializer_list<std::uint32_t>> expected)
{
    expect_words(memory, routine, "the arguments", cpu.registers[esp] + 4, expected);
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

// `routine` that leaves eax as its caller had it, as one that forgets its result.
template <GuestRoutine routine>
void without_result(Cpu& cpu, Memory& memory)
{
    const std::uint32_t before = cpu.registers[eax];
    routine(cpu, memory);
    cpu.registers[eax] = before;
}

// `wrong` on the frames of a display rate of `rate` Hz and `right` on every other: a case
// that leaves that rate out passes it.
template <std::uint32_t rate, GuestRoutine right, GuestRoutine wrong>
void wrong_at_rate(Cpu& cpu, Memory& memory)
{
    (frame_step.delta == 60.0f / static_cast<float>(rate) ? wrong : right)(cpu, memory);
}

// lstrlenA (stdcall: text), inside a registration record of its own exception handler.
enum class Length { right, with_terminator, keeping_its_frame, as_cdecl };
template <Length fault>
void string_length(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00308BDE);
    expect_arguments(cpu, memory, 0x00308BDE, {{0x00C00000}});
    const std::uint32_t text = argument(cpu, memory, 0);
    const std::uint32_t chain = given(0x00308BDE, "the exception chain head", cpu.fs_base, {0x00C10000});
    const std::uint32_t record = cpu.registers[esp] - 8;
    const std::uint32_t previous = get_u32(memory, chain);
    put_u32(memory, record, previous);
    put_u32(memory, record + 4, 0x00308C30);
    put_u32(memory, chain, record);
    std::uint32_t length = 0;
    while (get_u8(memory, text + length) != 0) {
        at(cpu, 0x00308BF6);
        ++length;
    }
    cpu.registers[eax] = fault == Length::with_terminator ? length + 1 : length;
    if (fault != Length::keeping_its_frame)
        put_u32(memory, chain, previous);
    ret(cpu, memory, fault == Length::as_cdecl ? 0 : 4);
}

// D3DXMatrixScaling (stdcall: output, x, y, z); returns the output.
template <bool signed_zeros>
void matrix_scaling(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0032E876);
    expect_arguments(cpu, memory, 0x0032E876,
                     {{0x00C00000, bits(2.0f), bits(-3.0f), bits(4.0f)},
                      {0x00C00000, bits(0.0f), bits(0.0f), bits(0.0f)},
                      {0x00C00000, bits(1.0f), bits(1.0f), bits(1.0f)}});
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
    expect_arguments(cpu, memory, 0x0032EB5A, {{0x00C00000, 0x00C00080}});
    const std::uint32_t output = argument(cpu, memory, 0);
    const std::uint32_t input = argument(cpu, memory, 1);
    expect_words<float>(memory, 0x0032EB5A, "the vector", input, {{3, 4, 0}, {-2, 0, 0}, {0, 0, 5}});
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
    expect_arguments(cpu, memory, 0x0032EBD6, {{0x00C00000, 0x00C00080, 0x00C00100}});
    const std::uint32_t output = argument(cpu, memory, 0);
    std::uint32_t a = argument(cpu, memory, 1);
    std::uint32_t b = argument(cpu, memory, 2);
    expect_words<float>(memory, 0x0032EBD6, "the first factor", a,
                        {{1, 2, 3, 4, 5, 6, 7, 8, 2, 0, -2, 1, 0, 0, 0, 1}});
    expect_words<float>(memory, 0x0032EBD6, "the second factor", b,
                        {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}});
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

// The ball record that every physics case hands its routines, and its fields.
constexpr std::uint32_t ball_record = 0x00C00000;
constexpr std::uint32_t position = 0x04;
constexpr std::uint32_t second_position = 0x10;
constexpr std::uint32_t velocity = 0x1C;
constexpr std::uint32_t gravity = 0x6C;
constexpr std::uint32_t in_contact = 0x98;
constexpr std::uint32_t falls = 0x9C;
constexpr std::uint32_t on_ground = 0x128;

// first_order: moves by the new velocity times the step only. coarse_gravity: takes the
// step for the velocity's gain in 4.12 fixed point, which a few display rates miss by a
// part in 5,000; the position still follows the exact step.
enum class Integration { right, first_order, coarse_gravity };

float gravity_step(Integration fault, float step)
{
    return fault == Integration::coarse_gravity ? std::nearbyint(step * 4096.0f) / 4096.0f : step;
}

// One axis over `step` frames of 60 Hz under the acceleration `a` per frame: the velocity
// first, then the position, as the unpatched game steps once per 60 Hz frame. The second-order
// term keeps the position at every whole frame of that sequence whatever the step.
void advance(Integration fault, float& p, float& v, float a, float step)
{
    const double next = v + static_cast<double>(a) * gravity_step(fault, step);
    double moved = p + step * next;
    if (fault != Integration::first_order)
        moved -= 0.5 * a * step * (step - 1.0);
    p = static_cast<float>(moved);
    v = static_cast<float>(next);
}

// On the ground the contact drag (v ← v·(1 − drag)^step) follows every step. The position
// follows the closed form of the 60 Hz sequence v ← (v + a)(1 − drag), p ← p + v + a, and the
// velocity is left at what that drag turns into the closed form's velocity.
void advance_on_ground(Integration fault, float& p, float& v, float a, float step, double drag)
{
    const double keep = 1.0 - drag;
    const double kept = std::pow(keep, static_cast<double>(step));
    const double terminal = keep * a / drag;
    p = static_cast<float>(p + (terminal + a) * step + (v - terminal) * (1.0 - kept) / drag);
    v = static_cast<float>(terminal * (1.0 / std::pow(keep, static_cast<double>(gravity_step(fault, step))) - 1.0) + v);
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
template <Integration fault>
void ball_integration(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008A2C0);
    expect_arguments(cpu, memory, 0x0008A2C0, {{ball_record}});
    const float fall = get_u32(memory, ball_record + falls) != 0 ? -get_f32(memory, ball_record + gravity) : 0.0f;
    step_axes(memory, ball_record, [&](std::uint32_t axis, float& p, float& v) {
        advance(fault, p, v, axis == 1 ? fall : 0.0f, frame_step.delta);
    });
    ret(cpu, memory);
}

// The main game's force integration (the ball record in eax): gravity against the game's
// force direction at 0x0073E940.
template <Integration fault>
void force_integration(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008FE80);
    const std::uint32_t ball = given(0x0008FE80, "eax", cpu.registers[eax], {ball_record});
    const float g = get_u32(memory, ball + falls) != 0 ? get_f32(memory, ball + gravity) : 0.0f;
    const bool grounded = get_u32(memory, ball + on_ground) != 0;
    step_axes(memory, ball, [&](std::uint32_t axis, float& p, float& v) {
        const float a = -g * get_f32(memory, 0x0073E940 + 4 * axis);
        if (grounded)
            advance_on_ground(fault, p, v, a, frame_step.delta, ground_drag(memory));
        else
            advance(fault, p, v, a, frame_step.delta);
    });
    ret(cpu, memory);
}

// The contact routine (cdecl: ball record, contact record): the drag factor of the frame at
// contact + 0x58. per_frame: gives the drag of one 60 Hz frame whatever the frame's length.
// coarse: rounds the factor to a multiple of 1/8192.
enum class Drag { right, per_frame, coarse };
template <Drag fault>
void contact_drag(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008B3B0);
    expect_arguments(cpu, memory, 0x0008B3B0, {{ball_record, 0x00C00200}});
    double factor = 0.0;
    if (get_u32(memory, ball_record + in_contact) != 0) {
        const double drag = ground_drag(memory);
        factor = fault == Drag::per_frame ? drag : 1.0 - std::pow(1.0 - drag, static_cast<double>(frame_step.delta));
    }
    if (fault == Drag::coarse)
        factor = std::nearbyint(factor * 8192.0) / 8192.0;
    put_f32(memory, 0x00C00200 + 0x58, static_cast<float>(factor));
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

// The platform that the game's pointer at 0x0072FF78 names.
std::uint32_t platform(std::uint32_t routine, const Memory& memory)
{
    return given(routine, "the platform", get_u32(memory, 0x0072FF78), {0x00C01000});
}

// What the platform under the point at `where` in the ball record moves per 60 Hz frame, or
// per host frame.
std::array<double, 3> platform_motion(std::uint32_t routine, const Memory& memory, std::uint32_t where, bool per_frame)
{
    const std::uint32_t moving = platform(routine, memory);
    const std::array<float, 3> point = {get_f32(memory, ball_record + where), get_f32(memory, ball_record + where + 4),
                                        get_f32(memory, ball_record + where + 8)};
    const std::array<double, 3> now = transformed(memory, moving + current_transform, point);
    const std::array<double, 3> before = transformed(memory, moving + previous_transform, point);
    const double length = per_frame ? 1.0 : frame_step.delta;
    return {(now[0] - before[0]) / length, (now[1] - before[1]) / length, (now[2] - before[2]) / length};
}

// The moving platform (cdecl: ball record, mode 1: the ball stands on it): the ball keeps its
// velocity relative to the platform.
template <bool per_frame>
void platform_velocity(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0007B320);
    expect_arguments(cpu, memory, 0x0007B320, {{ball_record, 1}});
    const std::array<double, 3> motion = platform_motion(0x0007B320, memory, position, per_frame);
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        const std::uint32_t field = ball_record + velocity + 4 * axis;
        put_f32(memory, field, static_cast<float>(get_f32(memory, field) - motion[axis]));
    }
    ret(cpu, memory);
}

// The world transform (cdecl: ball record, output): the relative velocity back in the
// world, by the platform's motion under the ball's second position.
// turned: turns the relative velocity with the platform before adding the platform's own.
// per_frame: adds the platform's movement per host frame.
enum class World { right, turned, per_frame };
template <World fault>
void world_velocity(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0007E300);
    expect_arguments(cpu, memory, 0x0007E300, {{ball_record, 0x00C01800}});
    const std::uint32_t transform = platform(0x0007E300, memory) + current_transform;
    const std::array<double, 3> motion =
        platform_motion(0x0007E300, memory, second_position, fault == World::per_frame);
    std::array<float, 3> relative{};
    for (std::uint32_t axis = 0; axis < 3; ++axis)
        relative[axis] = get_f32(memory, ball_record + velocity + 4 * axis);
    for (std::uint32_t r = 0; r < 3; ++r) {
        double world = relative[r];
        if (fault == World::turned) {
            world = 0.0;
            for (std::uint32_t c = 0; c < 3; ++c)
                world += static_cast<double>(get_f32(memory, transform + 16 * r + 4 * c)) * relative[c];
        }
        put_f32(memory, ball_record + velocity + 4 * r, static_cast<float>(world + motion[r]));
    }
    ret(cpu, memory);
}

// The game's pointer to its sprite pool.
std::uint32_t sprite_pool(std::uint32_t routine, const Memory& memory)
{
    return given(routine, "the sprite pool", get_u32(memory, 0x006C93B4), {0x00C01000});
}

// The sprite search (cdecl: signed tag): the first record in use whose tag byte equals the tag;
// eax the record or 0, ecx its index, edx its pool byte, the flags of the last comparison.
// past_the_pool: looks at one pool byte more. last_record: leaves the last record it compared
// in eax when none matches.
enum class Search { right, unsigned_tag, without_flags, past_the_pool, last_record };
template <Search fault>
void sprite_search(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00073900);
    expect_arguments(cpu, memory, 0x00073900, {{0xFFFFFFFF}, {128}});
    const std::uint32_t tag = argument(cpu, memory, 0);
    const std::uint32_t pool = sprite_pool(0x00073900, memory);
    const std::uint32_t end = fault == Search::past_the_pool ? sprite_pool_size + 1 : sprite_pool_size;
    std::uint32_t flags = cpu.flags;
    std::uint32_t index = 0;
    std::uint32_t found = 0;
    std::uint32_t compared = 0;
    for (; index < end; ++index) {
        at(cpu, 0x0007390C);
        flags = sub_flags<8>(flags, get_u8(memory, pool + index), 0);
        if (get_u8(memory, pool + index) == 0)
            continue;
        const std::uint32_t record = sprites + sprite_size * index;
        const std::uint8_t own = get_u8(memory, record + sprite_tag);
        const std::uint32_t widened = fault == Search::unsigned_tag ? own : sign_extend<8>(own);
        flags = sub_flags<32>(flags, widened, tag);
        compared = record;
        if (widened == tag) {
            found = record;
            break;
        }
    }
    cpu.registers[eax] = fault == Search::last_record && found == 0 ? compared : found;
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
    const std::uint32_t capacity = given(0x000F3E40, "the pool's capacity", get_u32(memory, 0x006C93A8), {80});
    const std::uint32_t pool = sprite_pool(0x000F3E40, memory);
    const std::uint32_t rows = given(0x000F3E40, "the interface array", get_u32(memory, 0x007700A4), {0x00C02000});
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
    // The builder's three rows: sprite records 1 to 3.
    const std::uint32_t row = given(0x00077080, "esi", cpu.registers[esi], {0x00728AC8, 0x00728B98, 0x00728C68});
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
        const std::uint32_t actor = given(0x0009DAB0, "the actor", get_u32(memory, player + 0x104), {0x00C03000});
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

// The goal queries (cdecl, receiver in ecx): the primary at 0x00012F30 with index, group and
// type outputs over the goal list at +0x44 of a group, the secondary at 0x00013180 with the
// index output over the list at +0xC4.
// word_type: writes the type output as a whole word. marking: marks the receiver when it finds
// a crossing. started_below: returns a crossing whenever the previous position lies below the
// goal's plane, though it writes its outputs for a true crossing only. index_first: writes its
// index output before it looks for a crossing. receiver_on_stack: takes the receiver from its
// first argument.
enum class Goals { right, word_type, marking, started_below, index_first, receiver_on_stack };

struct GoalQuery {
    std::uint32_t address;
    std::uint32_t list;
    std::uint32_t goal;
};
constexpr GoalQuery primary_query{0x00012F30, 0x44, 0x00C01800};
constexpr GoalQuery secondary_query{0x00013180, 0xC4, 0x00C01840};

// How the receiver's previous and current positions lie against the plane z = goal + 0x08
// of the goal in the query's list; the game's goal world holds one group with one goal in
// each list.
struct Sweep {
    std::uint32_t goal;
    bool crossed;
    bool started_below;
};

Sweep sweep(Cpu& cpu, const Memory& memory, const GoalQuery& query, std::uint32_t receiver)
{
    const std::uint32_t world = given(query.address, "the goal world", get_u32(memory, 0x00730130), {0x00C01000});
    given(query.address, "the group count", get_u32(memory, world + 0x08), {1});
    const std::uint32_t group = given(query.address, "the goal group", get_u32(memory, world + 0x0C), {0x00C01200});
    given(query.address, "the goal count", get_u32(memory, group + query.list), {1});
    const std::uint32_t goal = given(query.address, "the goal", get_u32(memory, group + query.list + 4), {query.goal});
    at(cpu, query.address + 0x32);
    const float plane = get_f32(memory, goal + 0x08);
    const bool before = get_f32(memory, receiver + 0x0C) < plane;
    const bool after = get_f32(memory, receiver + 0x18) < plane;
    return {goal, before != after, before};
}

template <Goals fault, const GoalQuery& query>
void goal_query(Cpu& cpu, Memory& memory)
{
    constexpr bool primary = query.address == primary_query.address;
    at(cpu, query.address);
    if (primary)
        expect_arguments(cpu, memory, query.address, {{0x00C00400, 0x00C00404, 0x00C00408}});
    else
        expect_arguments(cpu, memory, query.address, {{0x00C00400}});
    const std::uint32_t receiver = fault == Goals::receiver_on_stack
                                       ? argument(cpu, memory, 0)
                                       : given(query.address, "ecx", cpu.registers[ecx], {0x00C00000});
    if (fault == Goals::index_first)
        put_u32(memory, argument(cpu, memory, 0), 0);
    const Sweep swept = sweep(cpu, memory, query, receiver);
    if (swept.crossed) {
        // The first goal of the first group.
        put_u32(memory, argument(cpu, memory, 0), 0);
        if (primary) {
            put_u32(memory, argument(cpu, memory, 1), 0);
            const std::uint8_t type = get_u8(memory, swept.goal + 0x12);
            if (fault == Goals::word_type)
                put_u32(memory, argument(cpu, memory, 2), type);
            else
                put_u8(memory, argument(cpu, memory, 2), type);
        }
        if (fault == Goals::marking)
            put_u32(memory, receiver, get_u32(memory, receiver) | 0x100);
    }
    cpu.registers[eax] = swept.crossed || (fault == Goals::started_below && swept.started_below) ? 1 : 0;
    ret(cpu, memory);
}

// The animation record that the rule clock steps.
constexpr std::uint32_t animation = 0x00C00000;

// The animation rule clock (cdecl: speed scale; the animation record in esi): the playhead
// at +0x0C moves by the playback speed at +0x08 on logic frames, up to the length at +0x04.
// continuous: advances the playhead by the frame's share on every frame. speed_per_frame:
// keeps the playback speed at +0x10 and leaves the host frame's share of it at +0x08.
enum class Clock { right, continuous, speed_per_frame };
template <Clock fault>
void rule_clock(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x00097D20);
    expect_arguments(cpu, memory, 0x00097D20, {{bits(1.0f)}});
    const std::uint32_t record = given(0x00097D20, "esi", cpu.registers[esi], {animation});
    float speed = get_f32(memory, record + 8);
    if (fault == Clock::speed_per_frame) {
        if (get_u32(memory, record + 0x10) == 0)
            put_f32(memory, record + 0x10, speed);
        speed = get_f32(memory, record + 0x10);
    }
    const float step = speed * real_argument(cpu, memory, 0);
    const float advance_by = fault == Clock::continuous ? step * frame_step.delta : frame_step.logic ? step : 0.0f;
    const float length = get_u16(memory, record + 4);
    put_f32(memory, record + 0x0C, std::min(get_f32(memory, record + 0x0C) + advance_by, length));
    if (fault == Clock::speed_per_frame)
        put_f32(memory, record + 8, speed * frame_step.delta);
    ret(cpu, memory);
}

// The completion queries (cdecl: animation record) of its clip (position +0x2C, end +0x28) and
// of its blend (position +0x4C, end +0x50): whether the position plus the clip's rate at +0x48
// reaches the end at the next rule tick, which only a logic frame can be.
struct Completion {
    std::uint32_t address;
    std::uint32_t position;
    std::uint32_t end;
};
constexpr Completion clip_query{0x0009AEA0, 0x2C, 0x28};
constexpr Completion blend_query{0x0009AED0, 0x4C, 0x50};

template <const Completion& query, bool any_frame>
void completion(Cpu& cpu, Memory& memory)
{
    at(cpu, query.address);
    expect_arguments(cpu, memory, query.address, {{0x00C00100}});
    const std::uint32_t clip = given(query.address, "the clip", get_u32(memory, 0x00C00100 + 0x0C), {0x00C00400});
    const float next = get_f32(memory, clip + query.position) + get_f32(memory, clip + 0x48);
    const bool ends = next >= get_f32(memory, clip + query.end);
    cpu.registers[eax] = (any_frame || frame_step.logic) && ends ? 1 : 0;
    ret(cpu, memory);
}

// The recorded angle of keyframe `k` of the replay, as a signed 16-bit value.
std::int32_t recorded_angle(std::uint32_t routine, const Memory& memory, std::uint32_t k)
{
    const std::uint32_t header = given(routine, "the replay", get_u32(memory, 0x008AFA98), {0x00C03000});
    const std::uint32_t keyframes = given(routine, "the keyframes", get_u32(memory, header + 0x38), {0x00C03100});
    const std::uint32_t last = get_u16(memory, header + 0x26) - 1U;
    return static_cast<std::int16_t>(get_u16(memory, keyframes + 32 * std::min(k, last) + 0x10));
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
// long_arc: interpolates without taking the shorter arc. frame_ahead: shows the poses of the
// recorded frame after.
enum class Replay { right, long_arc, frame_ahead };
template <Replay fault>
void replay_ball(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0008CAF0);
    expect_arguments(cpu, memory, 0x0008CAF0, {{0x00738DF0}});
    constexpr std::uint32_t player = 0x00738DF0;
    if (get_u8(memory, player + 3) == 10) {
        const float end = get_f32(memory, 0x008AFA90);
        std::uint32_t frame = get_u32(memory, 0x008AFA80);
        if (frame_step.logic && frame < end)
            put_u32(memory, 0x008AFA80, ++frame);
        const double share = frame < end ? frame_step.phase : 0.0;
        const std::uint32_t shown = fault == Replay::frame_ahead ? frame + 2 : frame + 1;
        const std::int32_t from = recorded_angle(0x0008CAF0, memory, shown);
        const std::int32_t to = recorded_angle(0x0008CAF0, memory, shown + 1);
        put_u16(memory, player + 0x2C,
                between(from, fault == Replay::long_arc ? to - from : shorter_arc(to - from), share));
    }
    ret(cpu, memory);
}

// The direct sampler (cdecl: time as a double in two words, output): the angle at the time, in
// units of 36 keyframes, interpolated as plain signed values, at output + 0x10.
template <bool short_arc>
void replay_sampler(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0027A2E0);
    expect_arguments(cpu, memory, 0x0027A2E0, {{0, 0x3FC00000, 0x00C03400}});
    const double time = std::bit_cast<double>(std::uint64_t{argument(cpu, memory, 1)} << 32 | argument(cpu, memory, 0));
    const double where = time * 36.0;
    const std::uint32_t k = static_cast<std::uint32_t>(where);
    const std::int32_t from = recorded_angle(0x0027A2E0, memory, k);
    const std::int32_t to = recorded_angle(0x0027A2E0, memory, k + 1);
    const std::int32_t arc = short_arc ? shorter_arc(to - from) : to - from;
    put_u16(memory, 0x00C03400 + 0x10, between(from, arc, where - k));
    ret(cpu, memory);
}

// memmove (cdecl: destination, source, count) with REP MOVSD and REP MOVSB, backward only
// when the destination lies inside the source; returns the destination.
enum class Move { right, host_copy, physical_result };
template <Move fault>
void memory_move(Cpu& cpu, Memory& memory)
{
    at(cpu, 0x0030D820);
    expect_arguments(cpu, memory, 0x0030D820,
                     {{0x80C00004, 0x00C00000, 64}, {0x00C00004, 0x80C00000, 64}, {0x80C00004, 0xF0C00000, 64}});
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
    {0x00012F30, "", goal_query<Goals::right, primary_query>},
    {0x00013180, "", goal_query<Goals::right, secondary_query>},
    {0x00073900, "", sprite_search<Search::right>},
    {0x00077080, "", interface_dispatch<Interface::right>},
    {0x0007B320, "", platform_velocity<false>},
    {0x0007E300, "", world_velocity<World::right>},
    {0x0008A2C0, "", ball_integration<Integration::right>},
    {0x0008B3B0, "", contact_drag<Drag::right>},
    {0x0008CAF0, "", replay_ball<Replay::right>},
    {0x0008FE80, "", force_integration<Integration::right>},
    {0x00097D20, "", rule_clock<Clock::right>},
    {0x0009AEA0, "", completion<clip_query, false>},
    {0x0009AED0, "", completion<blend_query, false>},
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

namespace {

// The routines with one fault each, named by it.
constexpr FaultyRoutine faulty[] = {
    {"lstrlenA with the terminator", 0x00308BDE, string_length<Length::with_terminator>},
    {"lstrlenA keeping its frame", 0x00308BDE, string_length<Length::keeping_its_frame>},
    {"lstrlenA as cdecl", 0x00308BDE, string_length<Length::as_cdecl>},
    {"scaling with signed zeros", 0x0032E876, matrix_scaling<true>},
    {"scaling without its result", 0x0032E876, without_result<matrix_scaling<false>>},
    {"normalization in the plane", 0x0032EB5A, vector_normalization<true>},
    {"normalization without its result", 0x0032EB5A, without_result<vector_normalization<false>>},
    {"product reversed", 0x0032EBD6, matrix_product<true>},
    {"product without its result", 0x0032EBD6, without_result<matrix_product<false>>},
    {"ball integration of first order", 0x0008A2C0, ball_integration<Integration::first_order>},
    {"ball integration of first order at 360 Hz", 0x0008A2C0,
     wrong_at_rate<360, ball_integration<Integration::right>, ball_integration<Integration::first_order>>},
    {"ball integration of first order at 1000 Hz", 0x0008A2C0,
     wrong_at_rate<1000, ball_integration<Integration::right>, ball_integration<Integration::first_order>>},
    {"ball gravity in fixed point", 0x0008A2C0, ball_integration<Integration::coarse_gravity>},
    {"sprite search unsigned", 0x00073900, sprite_search<Search::unsigned_tag>},
    {"sprite search without flags", 0x00073900, sprite_search<Search::without_flags>},
    {"sprite search past the pool", 0x00073900, sprite_search<Search::past_the_pool>},
    {"sprite search leaving the last record", 0x00073900, sprite_search<Search::last_record>},
    {"builder from the start", 0x000F3E40, interface_builder<true>},
    {"interface dispatch unverified", 0x00077080, interface_dispatch<Interface::unverified>},
    {"interface dispatch without row", 0x00077080, interface_dispatch<Interface::without_row>},
    {"actor dispatch of the first player", 0x0009DAB0, actor_dispatch<Actors::first_player>},
    {"actor dispatch unverified", 0x0009DAB0, actor_dispatch<Actors::unverified>},
    {"force integration of first order", 0x0008FE80, force_integration<Integration::first_order>},
    {"force integration of first order at 360 Hz", 0x0008FE80,
     wrong_at_rate<360, force_integration<Integration::right>, force_integration<Integration::first_order>>},
    {"force integration of first order at 1000 Hz", 0x0008FE80,
     wrong_at_rate<1000, force_integration<Integration::right>, force_integration<Integration::first_order>>},
    {"force gravity in fixed point", 0x0008FE80, force_integration<Integration::coarse_gravity>},
    {"drag per frame", 0x0008B3B0, contact_drag<Drag::per_frame>},
    {"drag factor in fixed point", 0x0008B3B0, contact_drag<Drag::coarse>},
    {"drag per frame at 360 Hz", 0x0008B3B0,
     wrong_at_rate<360, contact_drag<Drag::right>, contact_drag<Drag::per_frame>>},
    {"drag per frame at 1000 Hz", 0x0008B3B0,
     wrong_at_rate<1000, contact_drag<Drag::right>, contact_drag<Drag::per_frame>>},
    {"platform velocity per frame", 0x0007B320, platform_velocity<true>},
    {"platform velocity per frame at 360 Hz", 0x0007B320,
     wrong_at_rate<360, platform_velocity<false>, platform_velocity<true>>},
    {"platform velocity per frame at 1000 Hz", 0x0007B320,
     wrong_at_rate<1000, platform_velocity<false>, platform_velocity<true>>},
    {"world velocity turned", 0x0007E300, world_velocity<World::turned>},
    {"world velocity per frame", 0x0007E300, world_velocity<World::per_frame>},
    {"goal type as a word", 0x00012F30, goal_query<Goals::word_type, primary_query>},
    {"goal query marking", 0x00012F30, goal_query<Goals::marking, primary_query>},
    {"goal query below the plane", 0x00012F30, goal_query<Goals::started_below, primary_query>},
    {"secondary goal index first", 0x00013180, goal_query<Goals::index_first, secondary_query>},
    {"secondary goal receiver on the stack", 0x00013180, goal_query<Goals::receiver_on_stack, secondary_query>},
    {"continuous rule clock", 0x00097D20, rule_clock<Clock::continuous>},
    {"continuous rule clock at 360 Hz", 0x00097D20,
     wrong_at_rate<360, rule_clock<Clock::right>, rule_clock<Clock::continuous>>},
    {"continuous rule clock at 1000 Hz", 0x00097D20,
     wrong_at_rate<1000, rule_clock<Clock::right>, rule_clock<Clock::continuous>>},
    {"playback speed per frame", 0x00097D20, rule_clock<Clock::speed_per_frame>},
    {"clip completion on any frame", 0x0009AEA0, completion<clip_query, true>},
    {"blend completion on any frame", 0x0009AED0, completion<blend_query, true>},
    {"replay on the long arc", 0x0008CAF0, replay_ball<Replay::long_arc>},
    {"replay on the long arc at 360 Hz", 0x0008CAF0,
     wrong_at_rate<360, replay_ball<Replay::right>, replay_ball<Replay::long_arc>>},
    {"replay a frame ahead", 0x0008CAF0, replay_ball<Replay::frame_ahead>},
    {"sampler on the short arc", 0x0027A2E0, replay_sampler<true>},
    {"memmove as a host copy", 0x0030D820, memory_move<Move::host_copy>},
    {"memmove to the physical address", 0x0030D820, memory_move<Move::physical_result>},
};

} // namespace

std::span<const FaultyRoutine> faulty_routines() { return faulty; }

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
