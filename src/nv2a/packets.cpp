// The push-buffer walk: packet headers, the bulk paths for state runs and uploads, and the
// per-word dispatch of every method to its register shadow and its effect.
#include "diagnostics/frame_capture.h"
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "nv2a/object_methods.h"
#include "nv2a/vertex_programs.h"
#include "recording/performance_recorder.h"
#include "render/programs.h"
#include "render/renderer.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

// Bits 31, 29, 17, 16, 1 and 0 must be clear. The rest of a header is bit 30 for a fixed method,
// bits 18 to 28 for the count, 13 to 15 for the subchannel and 2 to 12 for the method.
constexpr std::uint32_t refused_header_bits = 0xA0030003;
// In bytes, so one submission holds at most 4 MiB.
constexpr std::uint32_t submission_limit = 0x400000;
// In words: 0x200000 words are 0x800000 bytes, the same bound that append_inline_word keeps for
// single words.
constexpr std::uint32_t inline_word_limit = 0x200000;

struct MethodRange {
    std::uint32_t first, last;
};

// Runs of plain state that need no per-word dispatch.
constexpr MethodRange stored_ranges[] = {{0x200, 0x2BC},   {0x300, 0x43C},   {0x9C0, 0x9C8},   {0xA60, 0xADC},
                                         {0x1720, 0x17F8}, {0x181C, 0x187C}, {0x1B00, 0x1BFC}, {0x1E20, 0x1E7C}};

// The run must fit in one range, both ends included. The gaps matter: 0x2C0 to 0x2FC are left out
// because execute_word copies them into later registers, and 0x17FC because it begins and ends
// primitives. A method with an effect must not be put in a range, as the bulk path would only
// store it.
bool inside_stored_range(std::uint32_t first, std::uint32_t last)
{
    for (const MethodRange& range : stored_ranges)
        if (first >= range.first && last <= range.last)
            return true;
    return false;
}

// Methods that write constant registers: word w of a group goes to register
// base + 8 x (w / 16) + (w / 4) mod 4, component w mod 4.
struct ConstantGroup {
    std::uint32_t first, last, base;
};
// Two pairs of groups interleave, which is why blocks of four registers are spaced eight apart:
// 0x480 fills registers 8 to 11, 16 to 19 and so on, while 0x580 fills 12 to 15, 20 to 23 and so
// on. The groups at 0x840 and 0x6C0 share registers 64 to 95 in the same way.
constexpr ConstantGroup constant_groups[] = {{0x440, 0x47C, 4},  {0x480, 0x57C, 8},  {0x580, 0x67C, 12},
                                             {0x680, 0x6BC, 0},  {0x6C0, 0x7BC, 68}, {0x840, 0x93C, 64},
                                             {0x9D0, 0x9DC, 57}, {0xA20, 0xA2C, 59}, {0xA50, 0xA5C, 56},
                                             {0xAF0, 0xAFC, 58}};

float as_float(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// There is one range, with its end exclusive, so it also covers untouched registers between two
// writes: changing registers 4 and 68 marks 4 up to 69.
void widen_dirty_range(Gpu& gpu, std::uint32_t first, std::uint32_t end)
{
    gpu.dirty_lowest = std::min(gpu.dirty_lowest, first);
    gpu.dirty_end = std::max(gpu.dirty_end, end);
}

bool write_constant_method(Gpu& gpu, std::uint32_t method, std::uint32_t value)
{
    // These are the lowest and highest methods of the table. Methods in its gaps, such as 0x7C0,
    // also return false and go on to the later handlers.
    if (method < 0x440 || method > 0xAFC)
        return false;
    for (const ConstantGroup& group : constant_groups) {
        if (method < group.first || method > group.last)
            continue;
        // Method 0x4D4 lies in the group at 0x480 with base 8: w is 21, so the register is 8 + 8 x
        // 1 + 1 = 17 and the component is 1.
        const std::uint32_t w = (method - group.first) / 4;
        const std::uint32_t reg = group.base + 8 * (w / 16) + (w / 4) % 4;
        gpu.constants[reg * 4 + w % 4] = value;
        widen_dirty_range(gpu, reg, reg + 1);
        return true;
    }
    return false;
}

std::uint32_t inline_vertex_size(const Gpu& gpu)
{
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t format = gpu.registers[0][(0x1760 + 4 * i) / 4];
        // Bits 4 to 7 are zero for an attribute that is not in the stream. Inline data arrives in
        // whole words, so each attribute is rounded up to four bytes: one of 6 bytes takes 8.
        if ((format >> 4) & 0xF)
            size += (vertex_attribute_size(format & 0xFF) + 3) & ~3u;
    }
    return size;
}

// Draws nothing yet, but starts or extends the pending range. The top byte is the vertex count
// less one and the low 24 bits are the first vertex, so 0x04000010 means 5 vertices from 16.
// execute_word flushes the pending range before any word that does not continue it, so the start
// of a later word needs no check here.
void draw_arrays(Gpu& gpu, std::uint32_t value)
{
    if (gpu.open_primitive == 0 || !gpu.inline_elements.empty() || !gpu.inline_vertex_bytes.empty())
        throw std::runtime_error("NV097 array range has no primitive or mixes vertex sources");
    const std::uint32_t more = value >> 24;
    const std::uint32_t pending = gpu.pending_count;
    // Keeps the total at 0x8000 vertices or fewer. The subtraction cannot wrap, because the
    // pending count never passes that bound.
    if (more >= 0x8000 - pending)
        throw std::runtime_error("NV097 array primitive exceeds its vertex bound");
    // A merged range keeps the start, command address and call site of its first word.
    if (pending == 0) {
        gpu.pending_first = value & 0xFFFFFF;
        gpu.pending_command = gpu.command_address;
        gpu.pending_callsite = gpu.callsite;
    }
    gpu.pending_count = pending + more + 1;
}

// A nonzero value opens that primitive and zero closes it. Inline data is collected in between and
// drawn at the close; array ranges have been flushed by then, because execute_word flushes the
// pending range before it handles this word.
void begin_end(Gpu& gpu, std::uint32_t value)
{
    if (value != 0) {
        if (gpu.open_primitive != 0)
            throw std::runtime_error("Nested NV097 begin/end");
        gpu.open_primitive = value;
        gpu.inline_elements.clear();
        gpu.inline_vertex_bytes.clear();
        return;
    }
    if (!gpu.inline_vertex_bytes.empty()) {
        if (!gpu.inline_elements.empty())
            throw std::runtime_error("NV097 inline arrays and elements are mixed");
        const std::uint32_t size = inline_vertex_size(gpu);
        const std::uint64_t bytes = gpu.inline_vertex_bytes.size();
        // The zero test comes first, as it also protects the division when no attribute is
        // enabled.
        if (size == 0 || bytes % size != 0)
            throw std::runtime_error("Incomplete NV097 inline vertex");
        nv2a_draw(gpu, 0, static_cast<std::uint32_t>(bytes / size), {}, true);
    }
    if (!gpu.inline_elements.empty()) {
        // The vertex count has to cover the highest index: elements 3, 7 and 5 need 8 vertices.
        const std::uint32_t largest = *std::max_element(gpu.inline_elements.begin(), gpu.inline_elements.end());
        nv2a_draw(gpu, 0, largest + 1, gpu.inline_elements, false);
        gpu.inline_elements.clear();
    }
    // Cleared only after the draws, which are not handed the primitive as an argument.
    gpu.open_primitive = 0;
}

void append_inline_word(Gpu& gpu, std::uint32_t value)
{
    std::vector<std::uint8_t>& bytes = gpu.inline_vertex_bytes;
    // At 0x7FFFFC bytes one more word still fits and brings the total to exactly 0x800000.
    if (bytes.size() > 0x7FFFFC)
        throw std::runtime_error("NV097 inline draw exceeds its bound");
    const std::size_t at = bytes.size();
    bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &value, 4);
}

void set_current_attribute(Gpu& gpu, std::uint32_t method, std::uint32_t value)
{
    auto half = [](std::uint32_t word, int shift) {
        return static_cast<float>(static_cast<std::int16_t>(word >> shift));
    };
    // Two floats per attribute, eight bytes apart: 0x188C is the second component of attribute 1.
    // The first component resets the others to 0, 0 and 1, so it has to be written before the
    // second.
    if (method <= 0x18FC) {
        std::array<float, 4>& a = gpu.current[(method - 0x1880) / 8];
        if ((method & 4) == 0)
            a = {as_float(value), 0, 0, 1};
        else
            a[1] = as_float(value);
    } else if (method <= 0x193C) {
        // Two signed halves, low half first, converted without scaling: 0xFFFF0002 gives (2, -1,
        // 0, 1).
        gpu.current[(method - 0x1900) / 4] = {half(value, 0), half(value, 16), 0, 1};
    } else if (method <= 0x197C) {
        // Four bytes, lowest first, scaled so that 255 becomes 1.0.
        std::array<float, 4>& a = gpu.current[(method - 0x1940) / 4];
        for (int c = 0; c < 4; ++c)
            a[c] = static_cast<float>((value >> (8 * c)) & 0xFF) / 255.0f;
    } else if (method <= 0x19FC) {
        // Four signed halves over two words. Each word sets its own pair and leaves the other pair
        // as it was.
        std::array<float, 4>& a = gpu.current[(method - 0x1980) / 8];
        const int at = (method & 4) ? 2 : 0;
        a[at] = half(value, 0);
        a[at + 1] = half(value, 16);
    } else {
        // Four floats, 16 bytes per attribute, each set alone: 0x1A34 is component 1 of attribute
        // 3.
        gpu.current[(method - 0x1A00) / 16][(method / 4) % 4] = as_float(value);
    }
}

void upload_program_word(Gpu& gpu, std::uint32_t method, std::uint32_t value)
{
    if (gpu.program_load_slot > program_slots - 1)
        throw std::runtime_error("NV097 program upload outside instruction memory");
    // Only the place within a group of four words picks the token; the instruction comes from the
    // load slot, whichever group of the method bank is written.
    std::uint32_t& word = gpu.program.tokens[gpu.program_load_slot][(method / 4) % 4];
    // Uploading the same program again keeps the prepared one; only a word that differs drops it.
    if (word != value) {
        word = value;
        gpu.prepared_program = 0;
    }
    // The slot moves on after an instruction's fourth word, so that word has to come last.
    if (method % 16 == 12)
        ++gpu.program_load_slot;
}

// Advances like the program upload, but marks the register dirty even when the value is unchanged.
void upload_constant_word(Gpu& gpu, std::uint32_t method, std::uint32_t value)
{
    const std::uint32_t slot = gpu.constant_load_slot;
    if (slot > constant_registers - 1)
        throw std::runtime_error("NV097 constant upload outside context memory");
    gpu.constants[slot * 4 + (method / 4) % 4] = value;
    widen_dirty_range(gpu, slot, slot + 1);
    if (method % 16 == 12)
        ++gpu.constant_load_slot;
}

void end_of_frame(Gpu& gpu)
{
    flush_draw_queue(gpu);
    nv2a_set_surface(gpu);
    // The game draws into auxiliary targets only; the flip shows the bound one on the main
    // image.
    copy_auxiliary_to_main(gpu.renderer);
    ++gpu.statistics.presented_frames;
    // The capture needs the target of the frame just shown, so it is told before the binding is
    // cleared below.
    if (gpu.capture.pending)
        capture_frame_boundary(gpu, gpu.bound_target);
    gpu.bound_target = 0;
    if (gpu.present)
        gpu.present();
}

void release_semaphore(Gpu& gpu, std::uint32_t value)
{
    const RegisterFile& r = gpu.registers[0];
    const std::uint32_t offset = r[0x1D6C / 4];
    // With offset 92 as the highest, the four-byte store ends within the first 96 bytes of the
    // notification block.
    if (r[0x1A4 / 4] != 8 || offset > 92)
        throw std::runtime_error("Unbound NV097 semaphore DMA range");
    // The value is not written now but goes through the ring, so the game cannot see it before the
    // draws ahead of it are done.
    issue_completion(gpu, gpu.notification_block + offset, value, false);
}

void clear_surface(Gpu& gpu, std::uint32_t flags)
{
    flush_draw_queue(gpu);
    nv2a_set_surface(gpu);
    const RegisterFile& r = gpu.registers[0];
    const std::uint32_t horizontal = r[0x1D98 / 4], vertical = r[0x1D9C / 4];
    // The registers hold inclusive edges, first in the low half and last in the high half. Adding
    // one makes the far edge exclusive: 0x027F0000 clears from 0 up to 640.
    const std::array<std::int32_t, 4> rectangle = {
        static_cast<std::int32_t>(horizontal & 0xFFFF), static_cast<std::int32_t>(vertical & 0xFFFF),
        static_cast<std::int32_t>((horizontal >> 16) + 1), static_cast<std::int32_t>((vertical >> 16) + 1)};
    // With 24-bit depth the upper three bytes are depth and the low byte is stencil, so 0xFFFFFF00
    // is depth 1.0 and stencil 0. With 16-bit depth the low half is the depth.
    const std::uint32_t depth_stencil = r[0x1D8C / 4];
    const bool sixteen_bit_depth = ((r[0x208 / 4] >> 4) & 0xF) == 1;
    const float depth = sixteen_bit_depth ? static_cast<float>((depth_stencil & 0xFFFF) / 65535.0)
                                          : static_cast<float>((depth_stencil >> 8) / 16777215.0);
    clear_with_constants(gpu.renderer, flags, r[0x1D90 / 4], depth, depth_stencil & 0xFF, rectangle.data(), 4);
    if (gpu.capture.current_frame)
        capture_record_clear(gpu, flags, depth_stencil, rectangle);
    ++gpu.statistics.clears;
}

// Runs the uploaded program once for its writes to the constants. Queued draws are flushed first,
// as they were issued before those writes.
void launch_transform(Gpu& gpu, std::uint32_t start)
{
    flush_draw_queue(gpu);
    // A copy takes the launch address, so the start that draws use and their prepared program stay
    // as they are.
    VertexProgram program = gpu.program;
    program.start = start;
    const std::uint32_t id = prepare_vertex_program(gpu.renderer, program, 1);
    std::array<float, 64> inputs{};
    // The four words from 0x1E80 become input 0; the other fifteen inputs stay zero.
    std::memcpy(inputs.data(), &gpu.registers[0][0x1E80 / 4], 16);
    std::array<float, constant_registers * 4> constants;
    std::memcpy(constants.data(), gpu.constants.data(), constants_bytes);
    launch_prepared_transform(gpu.renderer, id, constants.data(), inputs.data());
    std::memcpy(gpu.constants.data(), constants.data(), constants_bytes);
    // The program may have written any register, so all of them count as changed.
    widen_dirty_range(gpu, 0, constant_registers);
}

// The effects of the 3D class on subchannel 0, in the order they are looked for.
void nv097_method(Gpu& gpu, std::uint32_t method, std::uint32_t value)
{
    switch (method) {
    case 0x1810:
        return draw_arrays(gpu, value);
    case 0x17FC:
        return begin_end(gpu, value);
    case 0x1800:
        // This word adds two elements, low half first, so its limit is one lower than the one for
        // 0x1808. Both stop at 0x8000 elements.
        if (gpu.inline_elements.size() > 0x7FFE)
            throw std::runtime_error("NV097 inline draw exceeds its bound");
        gpu.inline_elements.push_back(value & 0xFFFF);
        gpu.inline_elements.push_back(value >> 16);
        return;
    case 0x1808:
        if (gpu.inline_elements.size() > 0x7FFF)
            throw std::runtime_error("NV097 inline draw exceeds its bound");
        gpu.inline_elements.push_back(value);
        return;
    case 0x1818:
        return append_inline_word(gpu, value);
    default:
        break;
    }
    if (method >= 0x1880 && method <= 0x1AFC)
        return set_current_attribute(gpu, method, value);
    if (write_constant_method(gpu, method, value))
        return;
    switch (method) {
    case 0x1EA4:
        gpu.constant_load_slot = value;
        return;
    case 0x1EA0:
        // Setting the same start again keeps the prepared program.
        if (gpu.program.start != value) {
            gpu.program.start = value;
            gpu.prepared_program = 0;
        }
        return;
    case 0x1E9C:
        gpu.program_load_slot = value;
        return;
    default:
        break;
    }
    if (method >= 0xB00 && method <= 0xB7C)
        return upload_program_word(gpu, method, value);
    if (method >= 0xB80 && method <= 0xBFC)
        return upload_constant_word(gpu, method, value);
    switch (method) {
    case 0x100:
        if (value == 6 || value == 7) {
            // Checked while the command runs, so that a missing callback is not first found when
            // the ring delivers the entry.
            if (!gpu.completion)
                throw std::runtime_error("Native graphics completion callbacks are not bound");
            // Both registers are also the clear values of clear_surface. They are read now, so
            // later writes to them do not change what the callback receives.
            issue_completion(gpu, gpu.registers[0][0x1D8C / 4], gpu.registers[0][0x1D90 / 4], true);
        }
        return;
    case 0x110:
        return flush_draw_queue(gpu);
    case 0x12C:
        return end_of_frame(gpu);
    case 0x1D70:
        return release_semaphore(gpu, value);
    case 0x1D94:
        return clear_surface(gpu, value);
    case 0x1E90:
        return launch_transform(gpu, value);
    // Any other method has no effect beyond the register that execute_word has already stored.
    default:
        return;
    }
}

void execute_word(Gpu& gpu, std::uint32_t subchannel, std::uint32_t method, std::uint32_t value)
{
    // A draw-arrays word that continues the pending range joins it without a flush.
    const bool merged = gpu.pending_count != 0 && subchannel == 0 && method == 0x1810 &&
                        (value & 0xFFFFFF) == std::uint64_t{gpu.pending_first} + gpu.pending_count;
    if (!merged) {
        // The draw has to be queued while the registers still hold the state it was issued with,
        // so this comes before the store below.
        if (gpu.pending_count != 0)
            flush_pending_draw(gpu);
        ++gpu.statistics.method_words;
        // Method 0 binds an object. The handle is kept apart from the register file, and its class
        // decides how later words on the subchannel are handled.
        if (method == 0) {
            auto found = gpu.object_classes.find(value);
            if (found == gpu.object_classes.end())
                throw std::runtime_error(fmt::format("Graphics object 0x{:X} has no verified class", value));
            gpu.subchannel_handles[subchannel] = value;
            gpu.subchannel_classes[subchannel] = found->second;
            return;
        }
    }
    RegisterFile& file = gpu.registers[subchannel];
    file[method / 4] = value;
    const std::uint32_t object_class = gpu.subchannel_classes[subchannel];
    if (object_class != nv097_class)
        return object_method(gpu, subchannel, method, value);
    // A write also fills the registers after it in its group of eight: 0x2C8 is copied to 0x2CC up
    // to 0x2DC. Writing a whole group in ascending order therefore leaves each register with its
    // own value.
    if (method >= 0x2C0 && method <= 0x2FC) {
        for (std::uint32_t later = method + 4; later <= (method | 0x1C); later += 4)
            file[later / 4] = value;
    }
    if (subchannel != 0)
        throw std::runtime_error("Native 3D commands require the SDK's channel zero");
    if (method == 0x100 && value == 0)
        return;
    nv097_method(gpu, method, value);
}

// The bulk paths for a packet on subchannel 0 while it holds the 3D object; false when the
// packet needs the per-word path.
bool execute_bulk(Gpu& gpu, std::uint32_t method, std::uint32_t count, bool advancing, const std::uint8_t* data)
{
    const std::uint32_t last = advancing ? method + 4 * (count - 1) : method;
    RegisterFile& file = gpu.registers[0];
    if (inside_stored_range(method, last)) {
        // As in execute_word, the pending draw is queued before its state changes; the other bulk
        // paths do the same.
        flush_pending_draw(gpu);
        if (advancing && count > 1)
            std::memcpy(&file[method / 4], data, 4 * count);
        else
            std::memcpy(&file[method / 4], data + 4 * (count - 1), 4);
        gpu.statistics.method_words += count;
        return true;
    }
    // Whole slots from the start of the bank, at most the 32 words it holds. Partial or offset
    // uploads take the per-word path.
    if (advancing && (method == 0xB00 || method == 0xB80) && count % 4 == 0 && count <= 32) {
        const std::uint32_t slots = count / 4;
        const bool program = method == 0xB00;
        std::uint32_t& slot = program ? gpu.program_load_slot : gpu.constant_load_slot;
        // Nothing has been changed yet, so the per-word path can store the slots that still fit
        // and throw at the first one that does not.
        if (std::uint64_t{slot} + slots > (program ? program_slots : constant_registers))
            return false;
        flush_pending_draw(gpu);
        std::memcpy(&file[method / 4], data, 4 * count);
        if (program) {
            std::uint32_t* target = gpu.program.tokens[slot].data();
            // The whole upload is compared at once, for the same reason as in upload_program_word.
            if (std::memcmp(target, data, 4 * count) != 0) {
                std::memcpy(target, data, 4 * count);
                gpu.prepared_program = 0;
            }
        } else {
            std::memcpy(&gpu.constants[slot * 4], data, 4 * count);
            widen_dirty_range(gpu, slot, slot + slots);
        }
        slot += slots;
        gpu.statistics.method_words += count;
        return true;
    }
    // An upload that would pass the limit is left to append_inline_word, which throws once the
    // buffer is full.
    if (!advancing && method == 0x1818 && gpu.inline_vertex_bytes.size() / 4 + count <= inline_word_limit) {
        flush_pending_draw(gpu);
        gpu.inline_vertex_bytes.insert(gpu.inline_vertex_bytes.end(), data, data + 4 * count);
        std::memcpy(&file[method / 4], data + 4 * (count - 1), 4);
        gpu.statistics.method_words += count;
        return true;
    }
    return false;
}

} // namespace

void nv2a_method(Gpu& gpu, std::uint32_t subchannel, std::uint32_t method, std::uint32_t value)
{
    execute_word(gpu, subchannel, method, value);
}

void nv2a_execute(Gpu& gpu, std::uint32_t start, std::uint32_t end, std::uint32_t callsite)
{
    // The order is tested first, so the subtraction cannot wrap.
    if (end < start || end - start > submission_limit || (end - start) % 4 != 0)
        throw std::runtime_error("Invalid native GPU submission range");
    PerfScope scope(gpu.renderer.performance, phase_gpu_commands);
    ++gpu.statistics.submissions;
    gpu.callsite = callsite;
    const std::uint32_t length = end - start;
    // The whole submission is looked up once; word_at and the bulk paths read from this pointer.
    const std::uint8_t* bytes = gpu.memory.access(start, length);
    auto word_at = [bytes, start](std::uint32_t address) {
        std::uint32_t word;
        std::memcpy(&word, bytes + (address - start), 4);
        return word;
    };

    std::uint32_t address = start;
    while (address < end) {
        const std::uint32_t header = word_at(address);
        ++gpu.statistics.packets;
        if (header & refused_header_bits)
            throw std::runtime_error(fmt::format("Unsupported NV2A packet 0x{:08X} at 0x{:08X}", header, address));
        const std::uint32_t count = (header >> 18) & 0x7FF;
        // A header without data is one word long and has no effect, whatever its method.
        if (count == 0) {
            address += 4;
            continue;
        }
        // Header 0x00082300 has count 2, subchannel 1 and method 0x300, so its words go to 0x300
        // and 0x304.
        const std::uint32_t method = header & 0x1FFC;
        const std::uint32_t subchannel = (header >> 13) & 7;
        const bool advancing = (header & 0x40000000) == 0;
        const std::uint64_t last_method = advancing ? method + 4ull * (count - 1) : method;
        // Worked out in 64 bits so that an address near the top cannot wrap. The check comes
        // before the first data word, so a packet that does not fit has no partial effect.
        if (std::uint64_t{address} + 4 + 4ull * count > end || last_method > 0x1FFC)
            throw std::runtime_error("NV2A packet extends beyond its submission or method bank");
        const std::uint32_t first_data = address + 4;
        const std::uint32_t after = first_data + 4 * count;

        if (subchannel == 0 && gpu.subchannel_classes[0] == nv097_class &&
            execute_bulk(gpu, method, count, advancing, bytes + (first_data - start))) {
            if (gpu.capture.current_frame)
                gpu.command_address = after - 4;
            address = after;
            continue;
        }
        std::uint32_t m = method;
        for (std::uint32_t at = first_data; at < after; at += 4) {
            if (gpu.capture.current_frame)
                gpu.command_address = at;
            execute_word(gpu, subchannel, m, word_at(at));
            if (advancing)
                m += 4;
        }
        address = after;
    }

    // A bare fence closes each submission. The flush hands the work to the GPU, and the poll
    // delivers whatever has already completed without waiting for the rest.
    issue_completion(gpu, 0, 0, false);
    gpu.renderer.context->flush();
    gpu_wait_completion(gpu, false);
}

} // namespace qorn
