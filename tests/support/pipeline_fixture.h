#pragma once
// The pipeline fixture: guest functions assembled from tests/pipeline/guest/functions.s and
// linked for the guest addresses of an executable, the table of those functions (calling
// convention, argument sets, touched memory, flags defined at return, kernel calls, traps),
// the executable built from the linked sections, and the call records that set up one run
// of one function the same way on the native processor and in translated code.
//
// Guest memory of a call: the linked sections at their addresses, the scratch area (zeroed,
// then the case's bytes), and the stack area with the frame at `pipeline_frame_top`: the
// return address `pipeline_return_address` at esp, the stack arguments above it; the stack
// window below the frame is zeroed for every call.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kernel_binding.h"
#include "runtime/memory.h"
#include "runtime/processor.h"
#include "support/elf32_image.h"
#include "support/xbe_builder.h"

namespace qorn::test {

inline constexpr std::uint32_t pipeline_scratch = 0x03E00000;
inline constexpr std::uint32_t pipeline_scratch_size = 0x1000;
inline constexpr std::uint32_t pipeline_stack = 0x03E10000;
inline constexpr std::uint32_t pipeline_stack_size = 0x10000;
inline constexpr std::uint32_t pipeline_frame_top = 0x03E1F000;
// The window of the stack that every call reports: everything a call writes below its frame.
inline constexpr std::uint32_t pipeline_stack_window = pipeline_frame_top - 0x1000;
inline constexpr std::uint32_t pipeline_return_address = 0xFFFFFFF0;
// Instructions of `long_callee`, the callee that a smaller per-function limit cuts off.
inline constexpr std::uint32_t pipeline_long_callee_instructions = 323;

// The flag masks the table uses.
inline constexpr std::uint32_t flags_all = 0x8D5;     // OF SF ZF AF PF CF
inline constexpr std::uint32_t flags_logic = 0x8C5;   // AF undefined
inline constexpr std::uint32_t flags_shift = 0x0C5;   // AF and OF undefined
inline constexpr std::uint32_t flags_multiply = 0x801; // CF and OF only
inline constexpr std::uint32_t flags_direction = 0x400; // compared at every return

enum class PipelineConvention { cdecl_call, stdcall_call, register_call };

struct PipelineBytes {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct PipelineRegion {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

struct PipelineCase {
    std::string label;
    std::vector<std::uint32_t> arguments;                         // stack words, first at [esp+4]
    std::vector<std::pair<GuestRegister, std::uint32_t>> registers;
    std::uint32_t flags = 0x202;
    std::vector<PipelineBytes> memory; // written after the scratch area is zeroed
    std::uint32_t flags_mask = 0;      // the flags defined at return (DF is always compared)
    std::uint32_t ignored_registers = 0; // bit n: register n is undefined at return
    bool traps = false;
    std::vector<std::uint32_t> kernel_results; // eax of each kernel call, in call order
};

struct PipelineFunction {
    std::string symbol;
    PipelineConvention convention = PipelineConvention::cdecl_call;
    std::uint32_t argument_bytes = 0; // popped by the function itself (stdcall)
    bool floating = false;            // x87, MMX or SSE state is compared
    std::vector<PipelineRegion> regions; // memory it reads or writes besides its stack
    std::vector<std::pair<std::string, std::uint32_t>> symbol_regions; // the same, at guest symbols
    std::vector<std::uint32_t> kernel_ordinals; // the kernel exports it calls
    std::string cut_off_callee;  // a direct callee that a smaller function limit leaves out
    bool beyond_limit = false;   // this is that callee
    std::vector<PipelineCase> cases;
};

// Every function of the fixture, in the order of the guest source.
const std::vector<PipelineFunction>& pipeline_functions();
const PipelineFunction& pipeline_function(const std::string& symbol);

// The executable: the linked sections at their addresses (the first executable one holds
// the entry `fixture_entry`, which calls every function), the kernel thunk table at the
// start of .rdata as the code was linked for it.
XbeBuilder pipeline_executable(const Elf32Image& image);

// One run of one function, complete: what both sides set before the call and what they
// report after it.
struct PipelineCall {
    std::string function;
    std::string label;
    std::uint32_t entry = 0;
    std::uint32_t return_address = pipeline_return_address;
    GuestRegisters registers;
    std::uint32_t flags = 0x202;
    std::uint16_t control = 0x037F;
    std::uint32_t mxcsr = 0x1F80;
    std::array<std::array<std::uint32_t, 4>, 8> xmm = {};
    std::vector<PipelineBytes> memory;  // in order: zeros of scratch and stack window, writable sections, frame, case bytes
    std::vector<PipelineRegion> report; // the function's regions, then the stack window
    std::uint32_t flags_mask = 0;       // including DF
    std::uint32_t ignored_registers = 0;
    bool floating = false;
    bool traps = false;
    bool kernel = false;
    std::vector<std::uint32_t> kernel_results;
};

// The kernel imports of the fixture, in thunk table order: the slot, the export ordinal and
// the argument bytes the export removes.
struct PipelineImport {
    std::uint32_t slot = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t argument_bytes = 0;
};
std::vector<PipelineImport> pipeline_imports(const Elf32Image& image);

PipelineCall pipeline_call(const Elf32Image& image, const PipelineFunction& function,
                           const PipelineCase& test_case);
// Every case of every function, in table order.
std::vector<PipelineCall> pipeline_calls(const Elf32Image& image);

// Guest memory for translated code: the linked sections, the scratch and the stack area.
// `pipeline_ram_size` bytes of RAM from address 0.
inline constexpr std::uint32_t pipeline_ram_size = 0x04000000;
void place_pipeline_image(const Elf32Image& image, Memory& memory);
// Sets `cpu` and `memory` as the call record says, before the translated function runs.
void prepare_pipeline_call(const PipelineCall& call, Cpu& cpu, Memory& memory);

// Test handlers of the fixture's kernel imports, as the native runner's import stubs behave:
// each call returns the next of the call record's results in eax, sets eip to the return
// address and removes it and the export's argument bytes; nothing else changes. `bind`
// installs them into `bindings` (context included) for one call record.
struct PipelineKernel {
    void bind(KernelBindings& bindings, const PipelineCall& call);
    std::vector<std::uint32_t> results;
    std::size_t calls = 0; // made since bind
    std::vector<std::vector<std::uint32_t>> arguments; // the argument words of each call
};

// Float and double arguments as stack words.
std::uint32_t float_word(float value);
std::vector<std::uint32_t> double_words(double value);

} // namespace qorn::test
