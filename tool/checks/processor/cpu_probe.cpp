/*
 * Runs a recipe against guest memory taken from a capture or freshly loaded from the executable,
 * and reports the outcome as JSON. run_cpu_probe_command checks the executable and its function
 * table, then builds a CpuProbe, whose constructor prepares the ProbeState that the recipe works
 * on. run_recipe hands that state to interpret_recipe and turns exceptions into report fields. A
 * failure during preparation therefore reaches the caller as an exception, while one inside the
 * recipe yields a report with passed set to false.
 */
#include "checks/processor/cpu_probe.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "checks/guest_ram.h"
#include "checks/processor/original_routines.h"
#include "diagnostics/virtual_memory_file.h"
#include "io/binary_field.h"
#include "io/digest.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/text.h"
#include "io/xbe.h"
#include "kernel/state.h"
#include "runtime/exceptions.h"

namespace qorn::checks {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t recipe_limit = 65536;
constexpr std::uint64_t capture_record_limit = 4096;
constexpr std::uint64_t snapshot_file_minimum = 16;
// The sum of the other limits: 0x4000000 bytes of regions, 16384 region headers of 8 bytes
// (0x20000), and the 16 bytes of the smallest file.
constexpr std::uint64_t snapshot_file_limit = 0x4020010;
constexpr std::uint64_t snapshot_bytes_limit = 0x4000000;
constexpr std::size_t snapshot_region_limit = 16384;
constexpr std::uint64_t snapshot_ceiling = 0x7FFF0000;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void load_capture(ProbeState& state, const fs::path& directory)
{
    const FileReader record = open_regular_file_reader(directory / "capture.json");
    const FileReader memory = open_regular_file_reader(directory / "guest-memory.bin");
    // The record may be shorter than its limit, but the memory file has to match the guest RAM
    // size exactly because it fills the whole baseline.
    if (record.size > capture_record_limit || memory.size != guest_ram_size)
        throw std::runtime_error("CPU probe capture exceeds its fixed bounds");
    const std::string text = text_of(read_file_range(record, 0, record.size));
    // This is a text search and not a JSON parse, so the key, colon and hash have to stand
    // together; a space after the colon would make the capture count as foreign.
    if (text.find("\"source_sha256\":" + json_escape(state.xbe.sha256)) == std::string::npos)
        throw std::runtime_error("CPU snapshot belongs to another executable");
    read_file_into(memory, 0, state.baseline.span());
    state.snapshot_sha256 = hash_file_prefix(&memory, 0, memory.size, false, {});
}

std::string trap_object(const GuestTrap& trap, const Cpu& cpu)
{
    return fmt::format("{{\"vector\":{},\"address\":{},\"resume\":{},\"flags\":{},\"registers\":[{}]}}", trap.vector,
                       json_escape(hex32(trap.address)), json_escape(hex32(trap.resume)),
                       json_escape(hex32(cpu.flags)), register_list(cpu));
}

} // namespace

std::string register_list(const Cpu& cpu)
{
    std::string list;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i != 0)
            list += ',';
        list += json_escape(hex32(cpu.registers[i]));
    }
    return list;
}

// Reads the magic, then regions made of an address, a size and that many bytes, until a header
// with both fields zero. That end marker has to be the last thing in the file.
void read_virtual_snapshot(const fs::path& file, Memory& memory, VirtualSnapshot& result)
{
    const FileReader snapshot = open_regular_file_reader(file);
    if (snapshot.size < snapshot_file_minimum || snapshot.size > snapshot_file_limit)
        throw std::runtime_error("Virtual snapshot exceeds its physical-memory bound");
    const std::vector<std::uint8_t> magic = read_file_range(snapshot, 0, virtual_memory_magic.size());
    if (!std::equal(magic.begin(), magic.end(), virtual_memory_magic.begin()))
        throw std::runtime_error("Invalid virtual snapshot header");
    std::uint64_t offset = virtual_memory_magic.size();
    std::uint64_t total = 0;
    for (;;) {
        const std::vector<std::uint8_t> header = read_file_range(snapshot, offset, 8);
        const std::uint32_t address = read_binary_u32(header, 0);
        const std::uint32_t size = read_binary_u32(header, 4);
        offset += 8;
        if (address == 0 && size == 0) {
            if (offset != snapshot.size)
                throw std::runtime_error("Trailing virtual snapshot bytes");
            break;
        }
        // Added before the limits are checked, which is harmless: the total is 64-bit, a size has
        // at most 32 bits, and the check below throws as soon as the sum passes the limit.
        // Addresses inside guest RAM are refused because the main memory already covers them.
        total += size;
        if (address < guest_ram_size || size == 0 || address % 4096 != 0 || size % 4096 != 0
            || std::uint64_t{address} + size > snapshot_ceiling || total > snapshot_bytes_limit
            || result.regions.size() >= snapshot_region_limit)
            throw std::runtime_error("Invalid virtual snapshot range");
        VirtualRegion& region = result.regions.emplace_back();
        region.address = address;
        region.baseline = read_file_range(snapshot, offset, size);
        region.working = region.baseline;
        // The guest works directly on this buffer, so it must not be resized while mapped. The
        // separate baseline copy keeps the bytes as they were read.
        memory.map_dynamic_guest(address, region.working);
        offset += size;
    }
    result.sha256 = hash_file_prefix(&snapshot, 0, snapshot.size, false, {});
    result.bytes = total;
}

ProbeState::ProbeState(const Xbe& executable, std::span<const CompiledFunction> table)
    : xbe(executable), functions(table), working(GuestRam::allocate(guest_ram_size)),
      baseline(GuestRam::allocate(guest_ram_size))
{
}

// cpu.clock points at this object's own clock field, so replacing cpu drops the link and it has to
// be set again. For the same reason a ProbeState must stay at the address where it was built.
// clock_start is left as it was.
void ProbeState::reset_processor()
{
    cpu = Cpu{};
    clock = ClockBinding{&clock_start, read_guest_time_stamp};
    cpu.clock = &clock;
}

void ProbeState::append_record(const std::string& record)
{
    if (record_count != 0)
        records += ',';
    records += record;
    ++record_count;
}

CpuProbe::CpuProbe(const Xbe& xbe, const fs::path& capture, const fs::path& recipe,
                   const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions)
{
    // The recipe is opened and its size checked before the two full RAM images are allocated, so a
    // bad path or an oversized file fails early.
    const FileReader recipe_file = open_regular_file_reader(recipe);
    if (recipe_file.size > recipe_limit)
        throw std::runtime_error("CPU probe recipe exceeds its fixed bound");

    state_ = std::make_unique<ProbeState>(xbe, functions);
    ProbeState& state = *state_;
    state.recipe_directory = recipe.parent_path();
    // A single dash in place of the capture directory means no capture: the baseline then holds
    // the executable's image, and no virtual snapshot is looked for.
    const bool bare = capture == "-";
    if (bare)
        load_image_into_ram(xbe, state.baseline.span(), false, knowledge);
    else
        load_capture(state, capture);

    // The recipe's memory is this copy, which leaves the baseline as the unchanged starting state.
    std::memcpy(state.working.data(), state.baseline.data(), guest_ram_size);
    state.memory = std::make_unique<Memory>(0, state.working.span());
    // Rounds the end of the image up to the next 4 KiB page: an end of 0x15001 gives 0x16000,
    // while 0x15000 stays as it is.
    state.heap_start = (xbe.base_address + xbe.image_size + 0xFFF) & ~0xFFFu;
    if (guest_ram_size <= state.heap_start)
        throw std::runtime_error("CPU snapshot has no heap range");
    const std::span<std::uint8_t> heap = state.working.span().subspan(state.heap_start);
    // Both views share the bytes of the working RAM, so a write at heap_start shows up at
    // 0x80000000 + heap_start and 0xF0000000 + heap_start as well. The image below the heap gets
    // no such view.
    state.memory->map_guest_mappings(0x80000000 + state.heap_start, heap);
    state.memory->map_guest_mappings(0xF0000000 + state.heap_start, heap);
    if (!bare && path_exists(capture / "virtual-memory.bin"))
        read_virtual_snapshot(capture / "virtual-memory.bin", *state.memory, state.snapshot);

    recipe_ = text_of(read_file_range(recipe_file, 0, recipe_file.size));
    state.recipe_sha256 = hash_file_prefix(&recipe_file, 0, recipe_file.size, false, {});
    state.clock_start = Xbox::State::steady_now();
    state.reset_processor();
}

std::string CpuProbe::run() { return run_recipe(*state_, recipe_); }

std::string run_recipe(ProbeState& state, std::string_view recipe)
{
    bool failed = false;
    try {
        interpret_recipe(state, recipe);
    } catch (const GuestTrap& trap) {
        state.error = trap.what();
        state.trap = trap_object(trap, state.cpu);
        failed = true;
    } catch (const std::exception& error) {
        state.error = error.what();
        failed = true;
    }
    detach_diagnostics(state.cpu);
    const std::uint32_t line = failed ? state.failed_line : state.line;
    const std::uint32_t calls = failed ? state.failed_calls : state.calls;
    const std::uint32_t loaded = failed ? state.failed_loaded_bytes : state.loaded_bytes;
    // The trap and records texts go in unescaped, so they have to be valid JSON already, including
    // the trap's value when no trap occurred.
    return fmt::format("{{\"format\":\"qorn-cpu-probe-v1\",\"passed\":{},\"source_sha256\":{},\"snapshot_sha256\":{},"
                       "\"virtual_snapshot_sha256\":{},\"virtual_snapshot_bytes\":{},\"recipe_sha256\":{},"
                       "\"calls\":{},\"loaded_bytes\":{},\"line\":{},\"error\":{},\"eip\":{},\"trap\":{},"
                       "\"records\":[{}]}}",
                       !failed, json_escape(state.xbe.sha256), json_escape(state.snapshot_sha256),
                       json_escape(state.snapshot.sha256), state.snapshot.bytes,
                       json_escape(state.recipe_sha256), calls, loaded, line, json_escape(state.error),
                       json_escape(hex32(state.cpu.eip)), state.trap, state.records);
}

// Clears frame_step and the hooks' thread state together; resetting one alone would let the other
// carry over from earlier work on this thread.
void reset_frame_pacing()
{
    frame_step = FrameStep{};
    reset_hook_thread_state();
}

bool table_belongs_to(std::span<const CompiledFunction> functions, const Xbe& xbe)
{
    // Without this test an empty table would pass, since the loop below would find nothing to
    // reject.
    if (functions.empty())
        return false;
    for (const CompiledFunction& function : functions) {
        // The length test keeps two empty hashes from counting as a match.
        if (function.executable_sha256.size() != 64 || function.executable_sha256 != xbe.sha256)
            return false;
    }
    return true;
}

std::string run_cpu_probe_command(const Xbe& xbe, const fs::path& capture, const fs::path& recipe,
                                  const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions)
{
    const FrameStepScope saved;
    reset_frame_pacing();
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("CPU probes require the supported executable");
    if (!table_belongs_to(functions, xbe))
        throw std::runtime_error("Compiled code belongs to another executable");
    CpuProbe probe(xbe, capture, recipe, knowledge, functions);
    return probe.run();
}

} // namespace qorn::checks
