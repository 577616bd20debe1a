#pragma once
// A kernel state with a synthetic disc image and a private storage root, a guest thread record
// that runs the services, and writers of the guest structures that the file services take.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/io/manager.h"
#include "kernel/io/requests.h"
#include "support/kernel_state_fixture.h"
#include "support/xiso_builder.h"

namespace qorn::test {

inline constexpr std::uint32_t access_read = 0x80100000;  // generic read, synchronize
inline constexpr std::uint32_t access_write = 0x40100000; // generic write, synchronize
inline constexpr std::uint32_t access_all = 0xC0110000;   // read, write, delete, synchronize
inline constexpr std::uint32_t synchronous = 0x20;

struct OpenResult {
    std::uint32_t status = 0;
    std::uint32_t handle = 0;
    std::uint32_t information = 0;
};

struct IoFixture {
    // The disc holds default.xbe (the fixture's executable) and whatever `disc` adds; `host`
    // gives the runner's options.
    explicit IoFixture(XisoBuilder disc = XisoBuilder(), bool mount = true, Xbox::HostProvider host = {});

    Xbox::State& state() { return *kernel.state; }

    // Guest scratch memory, never reused within a test.
    std::uint32_t allocate(std::uint32_t size);
    std::uint32_t bytes(std::string_view data);
    std::uint32_t counted(std::string_view text);
    std::uint32_t attributes(std::string_view name, std::uint32_t root = 0);
    std::uint32_t status_block();
    std::uint32_t offset(std::int64_t value);
    std::string read_bytes(std::uint32_t address, std::uint32_t size);
    std::uint32_t status_of(std::uint32_t block) { return kernel.load32(block); }
    std::uint32_t information_of(std::uint32_t block) { return kernel.load32(block + 4); }

    OpenResult create(std::string_view path, std::uint32_t access, std::uint32_t disposition,
                      std::uint32_t options = synchronous, std::uint32_t share = 7);
    OpenResult open(std::string_view path, std::uint32_t access = access_read,
                    std::uint32_t options = synchronous, std::uint32_t share = 7);
    // An event object with one handle; its guest address in `object`.
    std::uint32_t event(std::uint32_t& object);
    std::uint32_t file_object(std::uint32_t handle) { return state().handles.at(handle).object; }

    struct Transfer {
        std::uint32_t buffer = 0;
        std::uint32_t length = 0;
        std::optional<std::int64_t> offset{};
        std::uint32_t event = 0;
        std::uint32_t apc_routine = 0;
        std::uint32_t apc_context = 0;
    };
    // NtReadFile / NtWriteFile; the status block's address goes to `block`.
    std::uint32_t read(std::uint32_t handle, const Transfer& transfer, std::uint32_t& block);
    std::uint32_t write(std::uint32_t handle, const Transfer& transfer, std::uint32_t& block);

    KernelFixture kernel;
    // The thread record the services run on; its queue collects the completion APCs.
    Xbox::GuestThread* thread = nullptr;
    BuiltXiso disc_image;
    std::uint32_t next_scratch = 0x03000000;
};

} // namespace qorn::test
