#pragma once
// A kernel state over a synthetic executable that carries the game's display constants, in
// 64 MiB of guest RAM, with a private storage root; and calls of kernel services through a
// stdcall frame on a guest stack at the top of RAM.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "io/xbe.h"
#include "kernel/state.h"
#include "knowledge/target_knowledge.h"
#include "runtime/memory.h"
#include "runtime/processor.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"

namespace qorn::test {

// Guest addresses of the fixture's stack and scratch area, above every allocation a test makes.
inline constexpr std::uint32_t guest_stack_top = 0x03FFF000;
inline constexpr std::uint32_t guest_scratch = 0x03FF0000;
inline constexpr std::uint32_t guest_return_address = 0x00012345;
inline constexpr std::uint32_t guest_call_site = 0x00011000;

// The executable: headers at 0x00010000, code, the widescreen constants at 0x00402428 and the
// three canvas records from 0x004B62C0, importing a few kernel data exports and ordinal 1.
XbeBuilder kernel_fixture_executable();

// A host provider with the changes of `edit`.
template <class Edit> Xbox::HostProvider provider(Edit edit)
{
    Xbox::HostProvider host;
    edit(host);
    return host;
}

struct KernelFixture {
    explicit KernelFixture(XbeBuilder builder = kernel_fixture_executable());

    // Builds the state; `host.storage_directory` defaults to `storage`.
    Xbox::State& build(Xbox::HostProvider host = {}, const std::filesystem::path& disc = {});

    // Calls the bound handler of `ordinal` with the words as its stdcall arguments; checks
    // that it returned to the caller with its arguments removed.
    std::uint32_t call(std::uint32_t ordinal, std::initializer_list<std::uint32_t> arguments);
    // The same frame for native code that answers a guest call, run by `body`.
    std::uint32_t call_native(const std::vector<std::uint32_t>& arguments, const std::function<void()>& body);

    std::uint32_t load32(std::uint32_t address) { return memory->load<std::uint32_t>(address); }
    void store32(std::uint32_t address, std::uint32_t value)
    {
        memory->store<std::uint32_t>(address, value);
    }

    TempDirectory folder;
    std::filesystem::path storage;
    BuiltXbe built;
    TargetKnowledge knowledge;
    std::unique_ptr<Xbe> xbe;
    std::vector<std::uint8_t> ram;
    std::unique_ptr<Memory> memory;
    Cpu cpu;
    Xbox::StatePointer state{nullptr, &Xbox::destroy_state_object};
};

} // namespace qorn::test
