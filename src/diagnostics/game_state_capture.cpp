/*
 * Saves the emulated machine's memory and kernel state beside a frame capture and ties the fate of
 * the two together. The writer arms the frame capture first, then publishes the RAM image, the
 * allocation contents and the JSON description in that order, and an error on the way also fails
 * the armed capture. The two functions that build the contents take a const state and return their
 * result in memory, so they can be called without writing a file.
 */
#include "diagnostics/game_state_capture.h"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "diagnostics/frame_capture.h"
#include "io/publish.h"
#include "io/text.h"
#include "kernel/guest_thread.h"
#include "kernel/scheduler.h"
#include "nv2a/gpu.h"

namespace qorn {
namespace {

constexpr std::uint32_t page = Xbox::page_size;
// The floating-point record as the file gives it: the x87 image and its shadow up to the
// host save area's pointer, then the vector registers.
constexpr std::size_t floating_head_bytes = offsetof(FloatingState, host_state) + sizeof(void*);

std::string quoted_hex(std::uint32_t value)
{
    return "\"" + hex32(value) + "\"";
}

std::string_view boolean(bool value)
{
    return value ? "true" : "false";
}

// The host bytes behind an allocation, or null when it has none.
const std::uint8_t* allocation_bytes(const Xbox::State& state, std::uint32_t base, const Xbox::GuestAllocation& allocation)
{
    // A virtual allocation has host memory of its own. For the others the guest address serves as
    // an offset into RAM, so the whole range must fit. The sum is taken in 64 bits: base
    // 0xFFFFF000 with size 0x2000 would wrap to 0x1000 in 32 bits and pass the test.
    if (allocation.is_virtual())
        return allocation.reservation.base();
    if (std::uint64_t{base} + allocation.size <= state.ram.size && state.ram.host != nullptr)
        return state.ram.host + base;
    return nullptr;
}

void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    // Lowest byte first, whatever the host's byte order: 0x00012000 is stored as 00 20 01 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}


std::string floating_text(const FloatingState& floating)
{
    // Copied in two parts, so that any bytes lying between the host pointer and the vector
    // registers stay out of the text.
    std::vector<std::uint8_t> bytes(floating_head_bytes + sizeof floating.xmm);
    std::memcpy(bytes.data(), &floating, floating_head_bytes);
    std::memcpy(bytes.data() + floating_head_bytes, floating.xmm.data(), sizeof floating.xmm);
    return "\"" + format_hex_bytes(bytes) + "\"";
}

} // namespace

std::string format_game_state(const Xbox::State& state)
{
    // Without graphics the frame number is 0, so the description can also be formatted before the
    // game has set up the GPU.
    const std::uint64_t frame = state.gpu ? state.gpu->statistics.presented_frames : 0;
    std::string text = fmt::format(
        "{{\"format\":\"qorn-game-state-v1\",\"phase\":\"capture_request\",\"source_sha256\":{},\"frame\":{},"
        "\"active_thread\":{},\"gpu_cursor\":{},\"memory\":{{\"base\":0,\"size\":{},\"data\":\"guest-memory.bin\"}},"
        "\"recent_io_enabled\":{},\"audio_muted\":{},\"unlimited_render_distance\":{},\"threads\":[",
        json_escape(state.knowledge.identity.file_sha256), frame,
        state.current_thread != nullptr ? state.current_thread->id : 0, quoted_hex(state.last_submitted), state.ram.size,
        boolean(state.host.keep_storage_history), boolean(state.host.muted),
        boolean(state.host.unlimited_render_distance));
    // The comma goes before each entry but the first, so an empty list still gives valid JSON. The
    // lists below do the same with a flag, as they have no index to test.
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        const Xbox::GuestThread& thread = *state.threads[i];
        const Cpu& cpu = thread.cpu;
        text += fmt::format("{}{{\"id\":{},\"routine\":{},\"state\":{},\"suspended\":{},\"wait_object\":{},\"eip\":{},"
                            "\"flags\":{},\"fs_base\":{},\"stack_base\":{},\"stack_size\":{},\"floating\":{},\"registers\":",
                            i == 0 ? "" : ",", thread.id, quoted_hex(thread.start_routine),
                            json_escape(Xbox::run_state_name(thread.run_state)), boolean(thread.suspended),
                            quoted_hex(thread.wait_object), quoted_hex(cpu.eip), quoted_hex(cpu.flags),
                            quoted_hex(cpu.fs_base), quoted_hex(thread.stack_base), thread.stack_size,
                            floating_text(cpu.floating));
        // Appends the eight general registers as the value of the "registers" key left open above;
        // the brace after it closes the thread's object.
        format_hex_words(text, cpu.registers.data(), 8);
        text += "}";
    }
    text += "],\"allocations\":[";
    bool first = true;
    for (const auto& [base, allocation] : state.allocations) {
        text += fmt::format("{}{{\"address\":{},\"size\":{},\"protect\":{}}}", first ? "" : ",", quoted_hex(base),
                            allocation.size, quoted_hex(allocation.protect));
        first = false;
    }
    text += "],\"io\":[";
    first = true;
    for (const Xbox::StorageIoRecord& io : state.storage_history) {
        text += fmt::format("{}{{\"ordinal\":{},\"status\":{},\"information\":{},\"callsite\":{},\"path\":{},\"options\":{},"
                            "\"requested\":{},\"offset\":{},\"buffer\":{}}}",
                            first ? "" : ",", io.ordinal, quoted_hex(io.status), io.bytes, quoted_hex(io.callsite),
                            json_escape(io.path), io.options_or_class, io.requested, io.offset, quoted_hex(io.buffer));
        first = false;
    }
    text += "],\"services\":[";
    first = true;
    // The index into the counters is the kernel ordinal itself, so skipping the unused ones loses
    // no information.
    for (std::uint32_t ordinal = 0; ordinal < state.call_counts.size(); ++ordinal) {
        if (state.call_counts[ordinal] == 0)
            continue;
        text += fmt::format("{}{{\"ordinal\":{},\"calls\":{}}}", first ? "" : ",", ordinal, state.call_counts[ordinal]);
        first = false;
    }
    text += "]}\n";
    return text;
}

// The file is a magic, then one record for each run of pages with data (address, length,
// contents), then an empty record as the end mark. Allocations without host bytes are left out.
std::vector<std::uint8_t> virtual_memory_file_bytes(const Xbox::State& state)
{
    std::vector<std::uint8_t> bytes(std::begin(virtual_memory_magic), std::end(virtual_memory_magic));
    for (const auto& entry : state.allocations) {
        const std::uint32_t base = entry.first;
        const auto& allocation = entry.second;
        const std::uint8_t* host = allocation_bytes(state, base, allocation);
        if (host == nullptr)
            continue;
        // The smaller of the two counts bounds the loop, because holds_data indexes the page list
        // without a check of its own.
        const std::size_t pages = std::min<std::size_t>(allocation.pages.size(), allocation.page_count());
        // A page holds data when committed; a virtual one also needs its host page mapped,
        // or reading it would fault.
        const auto holds_data = [&](std::size_t index) {
            return allocation.pages[index] != 0
                && (!allocation.is_virtual() || (index < allocation.mapped.size() && allocation.mapped[index]));
        };
        // Joins neighbouring pages with data into one record. For pages held as yes, yes, no, yes
        // it writes two records: two pages at the base, and one page at the base plus three pages.
        for (std::size_t first = 0; first < pages;) {
            if (!holds_data(first)) {
                ++first;
                continue;
            }
            std::size_t end = first;
            while (end < pages && holds_data(end))
                ++end;
            const auto address = static_cast<std::uint32_t>(base + page * first);
            const auto length = static_cast<std::uint32_t>(page * (end - first));
            append_word(bytes, address);
            append_word(bytes, length);
            bytes.insert(bytes.end(), host + page * first, host + page * first + length);
            // The run holds at least the page it began with, so this moves forward and the loop
            // ends.
            first = end;
        }
    }
    // Address 0 and length 0. A real record is at least one page long, so its length cannot be
    // mistaken for this mark.
    bytes.insert(bytes.end(), 8, 0);
    return bytes;
}

void write_game_state_capture(Xbox::State& state, const std::filesystem::path& directory)
{
    if (!state.gpu)
        throw std::runtime_error("The game has not initialized graphics yet");
    // Stands outside the try block: when arming is refused, the handler below must not fail a
    // capture that this call did not arm.
    request_frame_capture(*state.gpu, directory, state.knowledge.identity.file_sha256);
    try {
        publish_output_file(directory / "guest-memory.bin", {state.ram.host, static_cast<std::size_t>(state.ram.size)},
                            true);
        publish_output_file(directory / "virtual-memory.bin", virtual_memory_file_bytes(state), true);
        publish_output_text(directory / "game-state.json", format_game_state(state), true);
        // Set last, after the description is written. The description's "recent_io_enabled"
        // therefore gives the setting as it was before this request.
        state.host.keep_storage_history = true;
    } catch (const std::exception& failure) {
        fail_pending_capture(state.gpu.get(), failure.what());
        throw;
    }
}

void fail_requested_capture(Xbox::State& state, const std::string& message)
{
    // Callers may already be handling another error, so a second one raised here is dropped.
    try {
        fail_pending_capture(state.gpu.get(), message);
    } catch (...) {
    }
}

} // namespace qorn
