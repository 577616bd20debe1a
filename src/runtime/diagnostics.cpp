/*
 * Keeps a process-wide trace of transfers into native code and raises the exceptions that end a
 * run at a breakpoint or an exhausted budget. reset_call_trace empties the trace and turns it on;
 * record_call then takes a snapshot of registers, stack and pointed-to memory for each new pair of
 * site and target, and counts repeats. write_call_trace turns the result into JSON and
 * publish_call_trace stores it. Nothing here locks the trace.
 */
#include "runtime/diagnostics.h"

#include <iterator>
#include <span>

#include <fmt/format.h>

#include "io/publish.h"
#include "io/text.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn {

CallTrace call_trace;
std::atomic<Cpu*> active_guest_cpu{nullptr};

// checkpoint stores eip and takes the countdown step before it calls this, so the processor record
// is up to date when the exception leaves.
void raise_breakpoint_reached(std::uint32_t address)
{
    throw NativeBoundary(address, "execution diagnostic breakpoint reached");
}

void raise_budget_exhausted(std::uint32_t address)
{
    throw NativeBoundary(address, "execution diagnostic budget exhausted");
}

void reset_call_trace()
{
    call_trace.records.clear();
    call_trace.record_count = 0;
    call_trace.dropped_calls = 0;
    call_trace.ui_draw_calls[0] = 0;
    call_trace.ui_draw_calls[1] = 0;
    call_trace.enabled = true;
}

namespace {

// Guest RAM from the first mapped page above the null area to the end of its 64 MiB.
constexpr std::uint32_t traced_low = 0x10000;
constexpr std::uint32_t traced_end = 0x4000000;

void copy_words(const Memory& memory, std::uint32_t address, std::span<std::uint32_t> words)
{
    // The test below covers both ends with one unsigned comparison. For 16 bytes, address
    // 0x3FFFFF0 is the last that passes; 0x3FFFFF1 would run past the end, and 0x100 wraps to
    // 0xFFFF0100 and fails too.
    const std::uint32_t bytes = static_cast<std::uint32_t>(words.size_bytes());
    // Guest RAM is always mapped in a run; where it is not, the words stay 0 rather than the
    // trace changing the outcome of the transfer it records.
    if (address - traced_low <= traced_end - traced_low - bytes) {
        if (const std::uint8_t* host = memory.try_access(address, bytes)) {
            std::memcpy(words.data(), host, bytes);
        }
    }
}

// The words 1 and 0xABCD give ["0x00000001","0x0000ABCD"]; they are strings because JSON has no
// hexadecimal numbers.
void append_words(std::string& out, std::span<const std::uint32_t> words)
{
    out += '[';
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        fmt::format_to(std::back_inserter(out), "\"0x{:08X}\"", words[i]);
    }
    out += ']';
}

} // namespace

void record_call(Cpu& cpu, Memory& memory, std::uint32_t target)
{
    // eip must still hold the site of the transfer, since it is half of the key.
    const auto key = std::make_pair(cpu.eip, target);
    if (auto found = call_trace.records.find(key); found != call_trace.records.end()) {
        // A repeat only raises the count; registers, stack and pointees stay those of the first
        // visit.
        ++found->second.visits;
        return;
    }
    // The limit is on distinct pairs, so known pairs go on counting when the trace is full.
    // dropped_calls counts transfers: a new pair that arrives five times then adds five.
    if (call_trace.record_count >= CallTrace::capacity) {
        ++call_trace.dropped_calls;
        return;
    }
    CallRecord record;
    record.site = cpu.eip;
    record.target = target;
    std::memcpy(record.registers, cpu.registers.data(), sizeof(record.registers));
    for (std::size_t i = 0; i < 8; ++i) {
        // Every register is tried as an address. One that holds a plain number outside guest RAM
        // leaves its four words at 0.
        copy_words(memory, cpu.registers[i], record.pointees[i]);
    }
    copy_words(memory, cpu.registers[esp], record.stack);
    record.visits = 1;
    call_trace.records.emplace(key, record);
    ++call_trace.record_count;
}

void trace_ui_draw(Cpu& cpu, Memory& memory)
{
    if (call_trace.enabled) {
        ++call_trace.ui_draw_calls[frame_step.logic ? 1 : 0];
    }
}

std::string write_call_trace(std::string_view digest)
{
    std::string out = fmt::format(
        "{{\"format\":\"qorn-call-trace-v1\",\"ui_draw_calls\":{{\"intermediate\":{},\"logic\":{}}},"
        "\"executable_sha256\":{},\"exhaustive\":false,\"dropped_calls\":{},\"calls\":[",
        call_trace.ui_draw_calls[0], call_trace.ui_draw_calls[1], json_escape(digest),
        call_trace.dropped_calls);
    bool first = true;
    // The map's order makes the output independent of the order in which the calls came.
    for (const auto& [key, record] : call_trace.records) {
        if (!first) {
            out += ',';
        }
        first = false;
        fmt::format_to(std::back_inserter(out),
                       "{{\"site\":\"0x{:08X}\",\"target\":\"0x{:08X}\",\"visits\":{},\"registers\":",
                       record.site, record.target, record.visits);
        append_words(out, record.registers);
        out += ",\"stack\":";
        append_words(out, record.stack);
        out += ",\"pointees\":[";
        for (std::size_t i = 0; i < 8; ++i) {
            if (i > 0) {
                out += ',';
            }
            append_words(out, record.pointees[i]);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

void publish_call_trace(const std::filesystem::path& path, std::string_view digest)
{
    // The text must outlive the span passed below, which only points into it.
    const std::string text = write_call_trace(digest) + '\n';
    publish_output_file(path,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        true);
}

} // namespace qorn
