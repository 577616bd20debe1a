// The packet and fence cases of the texture-cache check: texture identifiers of uploads,
// graphics callbacks behind fences, timestamp queries that add no fence, and whole packets
// against the same words handed over one method call at a time.
#include "graphics_checks/texture_cache_check.h"

#include "render/texture_upload.h"

#include <bit>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace qorn::graphics_checks {
namespace {

constexpr std::uint32_t packet_address = 0x1000;
// The bytes at packet_address under a second guest address with bit 31 set. The words are still
// written at 0x1000, and only the address they are fetched from changes.
constexpr std::uint32_t packet_alias = 0x80001000;

// Bit 30 sends every word to the same method; without it the method advances by 4 for each word.
// Method 0x0B80 with 4 words gives 0x00100B80. The count is not masked, so it must stay at or
// below 2047, the most that fits in bits 18 to 28.
std::uint32_t packet_header(std::uint32_t method, std::uint32_t count, bool same_method)
{
    return (same_method ? 0x40000000u : 0u) | (count << 18) | method;
}

// The message of the call's runtime error, empty when it returns.
template <class Call>
std::string error_text(Call call)
{
    // The text itself is kept, so two paths agree only if they fail with the same message.
    // Anything not derived from std::exception passes through and ends the check.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// The reference path: each word goes straight to nv2a_method without a header or guest memory. If
// a word throws, the words before it stay applied, and that partial state is what the packet path
// is compared with.
void run_scalar(Gpu& gpu, std::uint32_t method, const std::vector<std::uint32_t>& words, bool same_method)
{
    for (std::size_t k = 0; k < words.size(); ++k)
        nv2a_method(gpu, 0, same_method ? method : method + 4 * static_cast<std::uint32_t>(k), words[k]);
}

void run_bulk(TextureCacheFixture& f, std::uint32_t method, const std::vector<std::uint32_t>& words, bool same_method,
              std::uint32_t from)
{
    // An empty word list still yields a packet, the header alone: 0x40001818 for method 0x1818
    // with same_method set.
    std::vector<std::uint32_t> packet{packet_header(method, static_cast<std::uint32_t>(words.size()), same_method)};
    packet.insert(packet.end(), words.begin(), words.end());
    f.execute_words(packet, from);
}

void capture_ids_case(TextureCacheFixture& f)
{
    TextureUpload upload;
    upload.width = 8;
    upload.height = 8;
    upload.format = 0x12;
    upload.payload = &f.ram->bytes[0x4000];
    upload.payload_size = 256;
    upload.pitch = 32;
    const std::uint32_t first = upload_texture(*f.renderer, upload, true);
    // Released before the second upload so that the first identifier could be handed out again.
    // With both textures alive, differing identifiers would prove nothing.
    release_texture(*f.renderer, first);
    const std::uint32_t second = upload_texture(*f.renderer, upload, false);
    f.record("capture uploads do not recycle earlier resource IDs", second != first);
    release_texture(*f.renderer, second);
}

void callback_case(TextureCacheFixture& f)
{
    Gpu& gpu = *f.gpu;
    bool in_order = true;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> log;
    gpu.completion = [&f, &in_order, &log](std::uint32_t target, std::uint32_t context) {
        // The fence value must already be in guest memory whenever a callback arrives, which shows
        // that the fence issued before the packet was completed first.
        if (f.load32(0x300) != 0x12345678)
            in_order = false;
        log.emplace_back(target, context);
    };
    flush_draw_queue(gpu);
    issue_completion(gpu, 0x300, 0x12345678, false);
    // Header 0x00040000 binds handle 0x0D on subchannel 0. Each 0x00081D8C header writes a target
    // and a context, and the following 0x0100 requests the callback. The second pair overwrites
    // the same two registers, so a callback that read them late would report 0x5678 twice.
    f.execute_words({0x00040000, 0x0000000D, 0x00081D8C, 0x00001234, 0x000000AA, 0x00040100, 0x00000006, 0x00081D8C,
                     0x00005678, 0x000000BB, 0x00040110, 0x00000000, 0x00040100, 0x00000007});
    flush_and_wait(gpu);
    // The callback statistic is compared as a total and not as a difference, so a callback counted
    // before this case would make it fail.
    const bool passed = in_order && log == std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x1234, 0xAA}, {0x5678, 0xBB}} &&
                        gpu.statistics.callbacks == 2;
    f.record("graphics callbacks preserve packet order, target, context and preceding fences", passed);
    // Later cases deliver no callbacks; the recorder must not outlive this frame's locals.
    gpu.completion = [](std::uint32_t, std::uint32_t) {};
}

void timestamp_case(TextureCacheFixture& f)
{
    Gpu& gpu = *f.gpu;
    // Both values are measured from the next timestamp in unsigned arithmetic, which keeps their
    // order across the wrap. With 17 written and 22 next, request 15 gives 0xFFFFFFFB >=
    // 0xFFFFFFF9 and is complete, while request 19 gives 0xFFFFFFFD and is pending. With
    // 0xFFFFFFFD written and 4 next, request 0xFFFFFFFF is still pending.
    auto complete = [&](std::uint32_t request, std::uint32_t next) {
        gpu_wait_completion(gpu, false);
        const std::uint32_t written = f.load32(0x380);
        return written - next >= request - next;
    };
    bool passed = true;
    f.store32(0x380, 17);
    passed = passed && complete(17, 22) && complete(15, 22) && !complete(19, 22);
    f.store32(0x380, 0xFFFFFFFD);
    passed = passed && !complete(0xFFFFFFFF, 4);
    flush_draw_queue(gpu);
    issue_completion(gpu, 0x380, 1, false);
    flush_and_wait(gpu);
    // Read after this case's own fence has completed, so that any later increase can come only
    // from the waits below.
    const std::uint64_t fences = gpu.statistics.completions;
    passed = passed && complete(0xFFFFFFFF, 4) && complete(1, 4);
    gpu_wait_completion(gpu, false);
    // A wait that issued a fence of its own would show here, either as a higher completion count
    // or as timestamp 3, the one just before 4, over the written 1.
    passed = passed && f.load32(0x380) != 3 && gpu.statistics.completions == fences;
    f.record("SDK timestamp completion preserves pending, completed and wrapped requests without adding fences",
             passed);
}

// The state the upload packets change.
struct UploadState {
    RegisterFile registers;
    VertexProgram program;
    std::array<std::uint32_t, constant_registers * 4> constants;
    std::uint32_t program_slot, constant_slot;
    std::uint64_t method_words;
    bool operator==(const UploadState&) const = default;
};

// Copies only the registers of subchannel 0, the one both run_scalar and the packet headers
// address.
UploadState upload_state(const Gpu& gpu)
{
    return {gpu.registers[0], gpu.program, gpu.constants, gpu.program_load_slot, gpu.constant_load_slot,
            gpu.statistics.method_words};
}

void restore(Gpu& gpu, const UploadState& state)
{
    gpu.registers[0] = state.registers;
    gpu.program = state.program;
    gpu.constants = state.constants;
    gpu.program_load_slot = state.program_slot;
    gpu.constant_load_slot = state.constant_slot;
    gpu.statistics.method_words = state.method_words;
    // prepared_program is not part of UploadState. It is zeroed because the program has just been
    // replaced directly, and an identifier prepared from the previous run's tokens must not stand
    // for the restored ones.
    gpu.prepared_program = 0;
}

void shader_upload_case(TextureCacheFixture& f)
{
    struct Packet {
        std::uint32_t method, count, start;
        bool same_method;
    };
    // The starts sit at the ends of the 136 program slots and 192 constants. 32 words from slot
    // 128 fill rows 128 to 135 exactly, while 8 words from 135 run one row over. Methods 0x0B04
    // and 0x0B84 begin inside a row, and 33 words from 0x0B80 reach method 0x0C00, past the
    // 32-word upload window.
    constexpr Packet packets[] = {{0x0B00, 32, 128, false}, {0x0B80, 32, 184, false}, {0x0B00, 4, 135, false},
                                  {0x0B80, 4, 191, false},  {0x0B04, 3, 135, false},  {0x0B84, 3, 191, false},
                                  {0x0B00, 8, 135, true},   {0x0B80, 8, 191, true},   {0x0B80, 33, 184, false},
                                  {0x0B00, 8, 135, false},  {0x0B80, 8, 191, false}};
    Gpu& gpu = *f.gpu;
    bool passed = true;
    for (const Packet& p : packets) {
        // Every third word is a signalling NaN pattern such as 0x7F800001, whose bits could change
        // if a path moved the words as floating-point values instead of copying them.
        std::vector<std::uint32_t> words(p.count);
        for (std::uint32_t j = 0; j < p.count; ++j)
            words[j] = j % 3 == 0 ? 0x7F800001 + j : 0x80000000 + j * 0x01020304;
        gpu.program_load_slot = gpu.constant_load_slot = p.start;
        const UploadState before = upload_state(gpu);
        const std::string scalar_error = error_text([&] { run_scalar(gpu, p.method, words, p.same_method); });
        const UploadState scalar = upload_state(gpu);
        restore(gpu, before);
        const std::string bulk_error =
            error_text([&] { run_bulk(f, p.method, words, p.same_method, packet_address); });
        // The states are compared even when both runs failed, so the packet must have applied the
        // same words before stopping as the single calls did.
        passed = passed && scalar_error == bulk_error && upload_state(gpu) == scalar;
    }
    f.record("bulk shader uploads match scalar processing, including partial rows and bounds failures", passed);
}

void constant_snapshot_case(TextureCacheFixture& f)
{
    Gpu& gpu = *f.gpu;
    const auto saved = gpu.constants;
    const std::uint32_t saved_cursor = gpu.constant_load_slot;
    // Returns the index of the newest snapshot. An unchanged index after a second call means that
    // the existing entry was shared and none was appended.
    const auto snapshot = [&] {
        snapshot_constants(gpu);
        return gpu.constant_snapshots.size() - 1;
    };
    const auto word_of = [&](std::size_t snapshot_index, std::uint32_t constant) {
        return std::bit_cast<std::uint32_t>(gpu.constant_snapshots[snapshot_index][constant * 4]);
    };
    // Method 0x0AF0 lands in the first component of constant 58. 0x80000000 is negative zero,
    // equal to 0 as a float, so a and b stay apart only if bits are compared. Before c the value
    // goes to 0 and back, so c equals b only if contents count and not the fact of a write.
    nv2a_method(gpu, 0, 0x0AF0, 0);
    const std::size_t a = snapshot();
    nv2a_method(gpu, 0, 0x0AF0, 0x80000000);
    const std::size_t b = snapshot();
    nv2a_method(gpu, 0, 0x0AF0, 0);
    nv2a_method(gpu, 0, 0x0AF0, 0x80000000);
    const std::size_t c = snapshot();
    // 0x7FC12345 is a NaN and never equals itself as a float; snapshot e can share d only through
    // a comparison of bits.
    const std::vector<std::uint32_t> packet{packet_header(0x0B80, 4, false), 0x7FC12345, 0x80000000, 0, 0};
    gpu.constant_load_slot = 191;
    f.execute_words(packet);
    const std::size_t d = snapshot();
    // The cursor is set again so that the repeated packet writes constant 191 once more and not
    // the row after it.
    gpu.constant_load_slot = 191;
    f.execute_words(packet);
    const std::size_t e = snapshot();
    f.record("constant snapshots preserve queued bytes and share repeated scalar and packet values",
             c == b && d != c && e == d && word_of(a, 58) == 0 && word_of(b, 58) == 0x80000000 &&
                 word_of(d, 191) == 0x7FC12345);
    gpu.constant_snapshots.clear();
    gpu.constants = saved;
    gpu.constant_load_slot = saved_cursor;
}

void inline_vertex_case(TextureCacheFixture& f)
{
    Gpu& gpu = *f.gpu;
    // Covers guest memory from 0x1000 to the end of the 64 KiB, so that 0x80001000 names byte
    // 0x1000 of the same storage.
    f.memory->map_guest_mappings(packet_alias, std::span(f.ram->bytes).subspan(packet_address, 0xF000));
    const RegisterFile registers = gpu.registers[0];
    const std::uint64_t counter = gpu.statistics.method_words;
    struct Packet {
        std::uint32_t count;
        bool same_method;
        std::uint32_t from;
    };
    // 2047 words and their header take 8192 bytes, from 0x1000 up to 0x3000. The packet without
    // same_method sends only its first word to 0x1818 and the other two to 0x181C and 0x1820, so
    // its run has to end after one word.
    constexpr Packet packets[] = {{0, true, packet_address}, {1, true, packet_address},    {8, true, packet_address},
                                  {2047, true, packet_address}, {3, false, packet_address}, {8, true, packet_alias}};
    constexpr std::uint32_t marker = 0xAABBCCDD;
    const auto start = [&] {
        gpu.registers[0] = registers;
        gpu.statistics.method_words = counter;
        // Four marker bytes are in the buffer before each run. A packet that replaced the contents
        // or wrote from the start, instead of appending, would lose them.
        gpu.inline_vertex_bytes.assign(4, 0);
        std::memcpy(gpu.inline_vertex_bytes.data(), &marker, 4);
    };
    bool passed = true;
    for (const Packet& p : packets) {
        std::vector<std::uint32_t> words(p.count);
        for (std::uint32_t k = 0; k < p.count; ++k)
            words[k] = 0x3F800000 + k * 0x00010203;
        start();
        run_scalar(gpu, 0x1818, words, p.same_method);
        const RegisterFile scalar_registers = gpu.registers[0];
        const std::vector<std::uint8_t> scalar_bytes = gpu.inline_vertex_bytes;
        const std::uint64_t scalar_counter = gpu.statistics.method_words;
        start();
        run_bulk(f, 0x1818, words, p.same_method, p.from);
        passed = passed && gpu.registers[0] == scalar_registers && gpu.inline_vertex_bytes == scalar_bytes &&
                 gpu.statistics.method_words == scalar_counter;
    }
    gpu.inline_vertex_bytes.clear();
    f.record("inline vertex packets match scalar processing, including RAM aliases and maximum packet size", passed);
}

void register_packet_case(TextureCacheFixture& f)
{
    struct Packet {
        std::uint32_t method, count;
        bool same_method;
    };
    constexpr Packet packets[] = {{0x0260, 8, false}, {0x09C0, 3, false}, {0x0A60, 32, false},
                                  {0x1760, 16, false}, {0x181C, 3, false}, {0x1B00, 8, true},
                                  {0x1E40, 9, false}, {0x043C, 2, false}, {0x17F8, 2, false}};
    Gpu& gpu = *f.gpu;
    bool passed = true;
    for (const Packet& p : packets) {
        std::vector<std::uint32_t> words(p.count);
        for (std::uint32_t k = 0; k < p.count; ++k) {
            const std::uint32_t method = p.same_method ? p.method : p.method + 4 * k;
            // 0x17FC is reached only by the last packet, as its second word. It changes the open
            // primitive and not just a register, so it gets the small value 6 in place of a NaN
            // pattern.
            words[k] = method == 0x17FC ? 6 : 0x7F800001 + k;
        }
        const RegisterFile registers = gpu.registers[0];
        const auto constants = gpu.constants;
        const std::uint32_t primitive = gpu.open_primitive;
        const std::uint64_t counter = gpu.statistics.method_words;
        run_scalar(gpu, p.method, words, p.same_method);
        const RegisterFile scalar_registers = gpu.registers[0];
        const auto scalar_constants = gpu.constants;
        const std::uint32_t scalar_primitive = gpu.open_primitive;
        gpu.registers[0] = registers;
        gpu.constants = constants;
        gpu.open_primitive = primitive;
        gpu.statistics.method_words = counter;
        run_bulk(f, p.method, words, p.same_method, packet_alias);
        // The counter must grow by one for each data word and by nothing for the header.
        passed = passed && gpu.registers[0] == scalar_registers && gpu.open_primitive == scalar_primitive &&
                 gpu.constants == scalar_constants && gpu.statistics.method_words == counter + p.count;
        // Undone after every packet, so that the primitive opened through 0x17FC and the test
        // patterns reach neither the next packet nor the code after this case.
        gpu.registers[0] = registers;
        gpu.constants = constants;
        gpu.open_primitive = primitive;
        gpu.statistics.method_words = counter;
    }
    f.record("register packets match scalar writes and stop at methods with side effects", passed);
}

} // namespace

void run_packet_cases(TextureCacheFixture& f)
{
    capture_ids_case(f);
    callback_case(f);
    timestamp_case(f);
    shader_upload_case(f);
    constant_snapshot_case(f);
    // Has to stay ahead of register_packet_case, which executes from packet_alias without mapping
    // it itself.
    inline_vertex_case(f);
    register_packet_case(f);
}

} // namespace qorn::graphics_checks
