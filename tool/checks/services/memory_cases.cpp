// The kernel's memory services keep what the translated game relies on: requests that cannot
// be met fail without side effects, decommit and release follow their argument rules, a
// reservation costs no physical memory while a commitment stays inside the 64 MiB budget, a
// virtual allocation may be backed by scattered physical pages, recommitted pages join their
// neighbours in one host range, high virtual addresses survive, and system memory is seen
// only through its mapped aliases.
#include "checks/services/service_check.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "runtime/native_transfer.h"

namespace qorn::checks {
namespace {

constexpr std::uint32_t mm_allocate_contiguous_memory = 165;
constexpr std::uint32_t mm_allocate_contiguous_memory_ex = 166;
constexpr std::uint32_t mm_allocate_system_memory = 167;
constexpr std::uint32_t mm_free_system_memory = 172;
constexpr std::uint32_t mm_query_allocation_size = 180;
constexpr std::uint32_t nt_allocate_virtual_memory = 184;
constexpr std::uint32_t nt_free_virtual_memory = 199;
constexpr std::uint32_t nt_query_virtual_memory = 217;

constexpr std::uint32_t read_write = 4;
constexpr std::uint32_t mem_commit = 0x1000;
constexpr std::uint32_t mem_reserve = 0x2000;
constexpr std::uint32_t mem_decommit = 0x4000;
constexpr std::uint32_t mem_release = 0x8000;
constexpr std::uint32_t status_invalid_parameter = 0xC000000D;
constexpr std::uint32_t status_no_memory = 0xC0000017;

// The size that the party game Batwhirl asks of VirtualAlloc; not a whole number of pages.
constexpr std::uint32_t party_request = 0x157800;
// The executable's own VirtualAlloc.
constexpr std::uint32_t virtual_alloc = 0x00305F67;
// 256 KiB, well below the 0x157800 bytes of party_request, so a free hole of one fragment cannot
// hold that request.
constexpr std::uint32_t fragment_size = 0x40000;

constexpr std::uint32_t info = workspace::memory_information;

// The calls share two guest cells, one for the base and one for the size. The longer overloads of
// allocate and free fill the cells first; the short ones send whatever the last call left there.
// Inserting another allocate or free before a short overload therefore changes what it acts on.
struct MemoryCases {
    ServiceHarness& h;
    std::span<const CompiledFunction> functions;
    std::size_t saved_count = 0;

    Xbox::State& state() { return h.state; }
    std::size_t allocation_count() { return h.state.allocations.size(); }
    std::uint32_t free_physical() { return static_cast<std::uint32_t>(h.state.available_physical_bytes()); }

    std::uint32_t allocate(std::uint32_t type)
    {
        return call_service(h, nt_allocate_virtual_memory,
                            {h.at(workspace::base_cell), 0, h.at(workspace::size_cell), type, read_write});
    }
    std::uint32_t allocate(std::uint32_t base, std::uint32_t size, std::uint32_t type)
    {
        h.store32(workspace::base_cell, base);
        h.store32(workspace::size_cell, size);
        return allocate(type);
    }
    std::uint32_t free(std::uint32_t type)
    {
        return call_service(h, nt_free_virtual_memory, {h.at(workspace::base_cell), h.at(workspace::size_cell), type});
    }
    std::uint32_t free(std::uint32_t base, std::uint32_t size, std::uint32_t type)
    {
        h.store32(workspace::base_cell, base);
        h.store32(workspace::size_cell, size);
        return free(type);
    }
    std::uint32_t query(std::uint32_t address)
    {
        return call_service(h, nt_query_virtual_memory, {address, h.at(info)});
    }
    // The list has one protection value per page: 4 for committed read-write, 0 for a page without
    // backing. Only the exact base of an allocation is accepted; an address inside it throws. The
    // result refers into the allocation table, so it must not be kept past a release.
    const std::vector<std::uint32_t>& pages_at(std::uint32_t address)
    {
        auto found = h.state.allocations.find(address);
        if (found == h.state.allocations.end())
            throw std::out_of_range("invalid map<K, T> key");
        return found->second.pages;
    }
    std::uint32_t load(std::uint32_t address) { return h.memory.load<std::uint32_t>(address); }
    void store(std::uint32_t address, std::uint32_t value) { h.memory.store<std::uint32_t>(address, value); }

    void run();
    std::uint32_t call_virtual_alloc();
    bool faults_at(std::uint32_t address);
};

// Runs the game's translated VirtualAlloc rather than calling the service directly, so the request
// passes through the game's own argument handling. It returns eax, and the caller checks eip and
// esp for a clean return.
std::uint32_t MemoryCases::call_virtual_alloc()
{
    const std::uint32_t stack = h.at(workspace::stack);
    // The stack as a call would leave it: return address, then address 0, size, type and
    // protection. The callee removes all five words, so esp must end 5 * 4 = 0x14 above the start.
    // The type includes mem_commit but not mem_reserve.
    const std::uint32_t frame[] = {service_return_address, 0, party_request, 0x00801000, read_write};
    for (std::uint32_t i = 0; i < 5; ++i)
        store(stack + 4 * i, frame[i]);
    Cpu& cpu = h.thread.cpu;
    cpu.kernel = &h.state.bindings;
    cpu.clock = &h.state.clock;
    cpu.registers[esp] = stack;
    invoke_native(cpu, h.memory, virtual_alloc, functions);
    return cpu.registers[eax];
}

// A read of an unmapped page raises the memory fault, and is caught only here.
bool MemoryCases::faults_at(std::uint32_t address)
{
    try {
        // The loaded value is dropped; only whether the load throws matters.
        load(address);
    } catch (const std::runtime_error& fault) {
        // Comparing the full text ties the fault to this address and a 4-byte access. A runtime
        // error with any other text yields false, the same as no fault.
        return fault.what()
            == fmt::format("Guest memory access at 0x{:08X}, 4 bytes, outside the mapped regions", address);
    }
    return false;
}

// The steps build on one another: saved_count and free_before are baselines that later checks
// compare against, so each group must release what it allocated before the next one begins.
void MemoryCases::run()
{
    saved_count = allocation_count();

    // 0xFFFFFFFF is the size that wraps when rounded up to pages: adding 0xFFF gives 0xFFE in 32
    // bits, which masks to 0. An unguarded service would take it for an empty request instead of
    // an impossible one.
    const std::function<std::uint32_t()> oversized_requests[] = {
        [&] { return call_service(h, mm_allocate_system_memory, {0xFFFFFFFF, read_write}); },
        [&] { return call_service(h, mm_allocate_contiguous_memory, {0xFFFFFFFF}); },
        [&] {
            return call_service(h, mm_allocate_contiguous_memory_ex, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0x1000, read_write});
        },
    };
    const bool all_null = std::all_of(std::begin(oversized_requests), std::end(oversized_requests),
                                      [](const auto& request) { return request() == 0; });
    verify(h, all_null, "oversized native allocations return null");

    verify(h, allocate(0, 0xFFFFFFFF, mem_commit | mem_reserve) == status_no_memory && allocation_count() == saved_count,
           "oversized virtual allocation returns failure without changing allocations");
    verify(h, allocate(0, 8192, mem_commit | mem_reserve) == 0, "allocate virtual diagnostic pages");
    const std::uint32_t a = h.load32(workspace::base_cell);
    // Setting the top bit names the address through the system-memory alias. Virtual memory may be
    // decommitted only by its plain address, so this must fail and leave the pages for the next
    // checks.
    verify(h, free(a | 0x80000000, 0, mem_decommit) == status_invalid_parameter,
           "reject an aliased virtual decommit address");
    // Both pages must still read 4 after the refusal. The valid call that follows drops one page
    // of the two, giving {0, 4}.
    const std::uint32_t oversized = free(a, 0xFFFFFFFF, mem_decommit);
    verify(h, oversized == status_invalid_parameter && pages_at(a) == std::vector<std::uint32_t>{4, 4},
           "reject a decommit range before rounding or changing pages");
    const std::uint32_t decommitted = free(a, 4096, mem_decommit);
    verify(h, decommitted == 0 && pages_at(a) == std::vector<std::uint32_t>{0, 4},
           "valid decommit affects only its selected page");
    // A release takes size 0 and frees the whole reservation. The base cell still holds the
    // address from the decommit just before.
    h.store32(workspace::size_cell, 0);
    verify(h, free(mem_release) == 0 && allocation_count() == saved_count, "release the virtual diagnostic reservation");

    // 0x4000000 is 64 MiB, as much as the whole physical budget. It can succeed only because no
    // page is committed; the same size with mem_commit is refused further down.
    verify(h, allocate(0, 0x4000000, mem_reserve) == 0, "virtual address reservations do not consume physical RAM");
    h.store32(workspace::size_cell, 0);
    verify(h, free(mem_release) == 0, "release uncommitted virtual address space");
    const std::uint32_t free_before = free_physical();

    std::vector<std::uint32_t> blocks;
    // Takes 256 KiB blocks until the allocator returns 0, which uses up every hole of that size.
    while (const std::uint32_t block =
               state().allocate_ram_range(fragment_size, 0x1000, read_write, 0, 0, 0xFFFFFFFF))
        blocks.push_back(block);
    // Frees blocks 0, 2, 4 and so on. The odd blocks stay allocated and keep the holes apart,
    // leaving plenty of memory in total but no single range of 0x157800 bytes.
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        state().release_guest_allocation(blocks[i]);
    verify(h, state().guest_memory_statistics().largest_unallocated_range < party_request && free_physical() >= party_request + 1,
           "fragmented physical pool retains enough total memory for the Batwhirl allocation");

    const std::uint32_t p = call_virtual_alloc();
    verify(h,
           p != 0 && h.thread.cpu.eip == service_return_address
               && h.thread.cpu.registers[esp] == h.at(workspace::stack) + 0x14,
           "original VirtualAlloc satisfies Batwhirl's request despite physical fragmentation");
    // Touches the first page, the second page and the last word of the request. The second page's
    // value must later survive the decommit of the first.
    store(p, 0x12345678);
    store(p + 0x1000, 0x87654321);
    store(p + party_request - 4, 0xABCDEF01);
    verify(h, load(p + party_request - 4) == 0xABCDEF01, "entire virtual allocation is readable and writable");
    verify(h, free(p, 4096, mem_decommit) == 0, "decommit virtual backing without releasing its address");
    const bool decommitted_faults = faults_at(p);
    verify(h, decommitted_faults && load(p + 0x1000) == 0x87654321,
           "decommit removes only the selected readable mapping");
    // The short overload reuses the base p and the size 4096 left by the decommit, so exactly the
    // dropped page is committed again. It must read as zero, not as the old 0x12345678.
    const std::uint32_t recommitted = allocate(mem_commit);
    const bool rejoined = recommitted == 0 && load(p) == 0 && load(p + 0x1000) == 0x87654321;
    // Asks for the whole allocation as one range, across the border between the new page and its
    // neighbours. Single-word loads would not show whether the pieces were joined.
    h.memory.access(p, party_request);
    verify(h, rejoined, "recommit zeroes new backing and joins adjacent native spans");
    verify(h, free(p, 0, mem_release) == 0, "release Batwhirl's virtual allocation");

    // The odd blocks go back only now, after the allocation they kept scattered has been released.
    for (std::size_t i = 1; i < blocks.size(); i += 2)
        state().release_guest_allocation(blocks[i]);
    verify(h, free_physical() == free_before && allocation_count() == saved_count,
           "fragmentation diagnostic releases all memory");

    verify(h, allocate(0, 0x4000000, mem_commit | mem_reserve) == status_no_memory && allocation_count() == saved_count,
           "virtual commitment still respects the 64 MiB physical budget");
    const std::uint32_t high_allocated = allocate(0x10000000, 0x3000, mem_commit | mem_reserve);
    const std::uint32_t high_queried = query(0x10000000);
    verify(h, high_allocated == 0 && high_queried == 0 && h.load32(info) == 0x10000000,
           "virtual addresses retain their high bits in allocation and query operations");
    store(0x10000000, 0x11223344);
    store(0x10002000, 0x55667788);
    // Dropping the middle of three pages leaves a separate span on each side, so the recommit has
    // to join in both directions at once. The earlier case had a neighbour only above.
    const std::uint32_t middle_decommitted = free(0x10001000, 4096, mem_decommit);
    const std::uint32_t middle_recommitted = allocate(mem_commit);
    h.memory.access(0x10000000, 0x3000);
    verify(h,
           middle_decommitted == 0 && middle_recommitted == 0 && load(0x10000000) == 0x11223344
               && load(0x10001000) == 0 && load(0x10002000) == 0x55667788,
           "recommit joins both adjacent spans without changing their bytes");
    verify(h, free(0x10000000, 0, mem_release) == 0 && free_physical() == free_before,
           "release of a high virtual address restores committed memory");

    const std::uint32_t m = call_service(h, mm_allocate_system_memory, {0x2000, read_write});
    verify(h, (m & 0x80000000) != 0, "allocate mapped system memory");
    // The low 28 bits of m are kept and the top four replaced, so 0x83C00000 would become
    // 0x13C00000, 0x73C00000 and so on. Such addresses must not be taken for the allocation just
    // because their low bits match.
    for (const std::uint32_t prefix : {0x10000000U, 0x70000000U, 0xA0000000U, 0xC0000000U}) {
        const std::uint32_t x = (m & 0x0FFFFFFF) | prefix;
        const std::uint32_t queried = query(x);
        const std::uint32_t size = call_service(h, mm_query_allocation_size, {x});
        verify(h, queried == status_invalid_parameter && size == 0,
               "unmapped address prefixes cannot identify an allocation");
    }
    // The query uses the second page, yet must report the start x in the same alias it was asked
    // through, and the full 0x2000 bytes. Offsets 0 and 4 are the region and allocation bases, 12
    // the size and 20 the protection.
    for (const std::uint32_t prefix : {0x00000000U, 0x80000000U, 0xF0000000U}) {
        const std::uint32_t x = (m & 0x0FFFFFFF) | prefix;
        verify(h, query(x + 0x1000) == 0, "query mapped allocation");
        verify(h,
               h.load32(info) == x && h.load32(info + 4) == x && h.load32(info + 12) == 0x2000
                   && h.load32(info + 20) == read_write,
               "memory query retains region bounds and the requested address alias");
    }
    // The service returns the number of pages released: 0x2000 / 0x1000 = 2.
    verify(h, call_service(h, mm_free_system_memory, {m, 0x2000}) == 2, "release mapped diagnostic allocation");
}

} // namespace

void ServiceCheck::run_memory_cases()
{
    MemoryCases cases{*harness_, state_->guest_functions};
    cases.run();
}

} // namespace qorn::checks
