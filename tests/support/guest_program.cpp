/*
 * Runs test lambdas as translated guest functions. The function table holds plain function
 * pointers, which cannot capture, so each registered body is reached through a numbered slot that
 * looks it up in the running program. Bodies must be registered before start, which turns them
 * into the table that run's scheduler uses.
 */
#include "support/guest_program.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "diagnostics/boot_report.h"
#include "runtime/native_transfer.h"

namespace qorn::test {
namespace {

// Set by the constructor and cleared by the destructor, so only one program can be in use at a
// time.
GuestProgram* program = nullptr;

void finish(Cpu& cpu, Memory& memory, std::uint32_t argument_bytes)
{
    // Acts as the guest's ret n, so a body must leave esp at its return address. With 8 argument
    // bytes, esp rises by 12.
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4 + argument_bytes;
}

template <std::size_t N> void slot(Cpu& cpu, Memory& memory)
{
    GuestProgram& p = running_program();
    p.bodies.at(N)(cpu);
    finish(cpu, memory, p.pops.at(N));
}

void boot_slot(Cpu& cpu, Memory& memory)
{
    running_program().boot_body(cpu);
    finish(cpu, memory, 0);
}

template <std::size_t... I>
constexpr std::array<void (*)(Cpu&, Memory&), sizeof...(I)> make_slots(std::index_sequence<I...>)
{
    // Expands to slot<0> up to slot<31>, a distinct function for each possible body.
    return {&slot<I>...};
}

constexpr auto slots = make_slots(std::make_index_sequence<guest_function_slots>{});

} // namespace

GuestProgram& running_program()
{
    if (program == nullptr)
        throw std::logic_error("no guest program is running");
    return *program;
}

GuestProgram::GuestProgram() { program = this; }

GuestProgram::~GuestProgram()
{
    // The state belongs to the base and would outlive this class's members, which its clock
    // callbacks use, so it goes first.
    state.reset();
    program = nullptr;
}

std::uint32_t GuestProgram::function(Body body, std::uint32_t argument_bytes)
{
    // Addresses are 16 bytes apart by registration count, function_at's included: the third body
    // gets 0x00300020.
    return function_at(first_guest_function + 16 * static_cast<std::uint32_t>(bodies.size()), std::move(body),
                       argument_bytes);
}

std::uint32_t GuestProgram::function_at(std::uint32_t address, Body body, std::uint32_t argument_bytes)
{
    if (bodies.size() == guest_function_slots)
        throw std::logic_error("out of guest function slots");
    // The three lists grow together, as one index selects a body, its pop count, its address and
    // its slot.
    bodies.push_back(std::move(body));
    pops.push_back(argument_bytes);
    addresses.push_back(address);
    return address;
}

void GuestProgram::boot(Body body) { boot_body = std::move(body); }

Xbox::State& GuestProgram::start(std::function<void(Xbox::HostProvider&)> edit)
{
    Xbox::HostProvider host;
    host.idle_wait = [this](std::int64_t deadline) {
        ++idle_waits;
        // The clock never goes back: at 500, a deadline of 300 leaves it at 500.
        now = std::max(now, deadline);
    };
    host.graphics_result = gather_graphics_result;
    // Runs after the defaults are set, so a test can replace them.
    if (edit)
        edit(host);
    Xbox::State& built = build(std::move(host));
    now = built.start_time;
    built.time_source.steady = [this] { return now; };
    table.clear();
    table.push_back({xbe->entry_point, {}, &boot_slot});
    for (std::size_t i = 0; i < bodies.size(); ++i)
        table.push_back({addresses[i], {}, slots[i]});
    // Each entry already carries its slot, so sorting by address does not disturb the body
    // indexes.
    std::sort(table.begin(), table.end(),
              [](const CompiledFunction& a, const CompiledFunction& b) { return a.address < b.address; });
    built.guest_functions = table;
    return built;
}

Xbox::BootResult GuestProgram::run(std::uint32_t budget, std::uint32_t breakpoint,
                                   std::uint32_t breakpoint_count)
{
    if (!state)
        start();
    return state->run_xbox_scheduler(budget, breakpoint, breakpoint_count);
}

std::uint32_t GuestProgram::kernel(Cpu& cpu, std::uint32_t ordinal,
                                   std::initializer_list<std::uint32_t> arguments)
{
    const std::vector<std::uint32_t> words(arguments);
    for (std::size_t i = words.size(); i-- > 0;) {
        cpu.registers[esp] -= 4;
        memory->store<std::uint32_t>(cpu.registers[esp], words[i]);
    }
    const std::uint32_t resume = cpu.eip;
    cpu.registers[esp] -= 4;
    memory->store<std::uint32_t>(cpu.registers[esp], guest_return_address);
    invoke_native(cpu, *memory, kernel_pseudo_address(ordinal), {});
    cpu.eip = resume;
    return cpu.registers[eax];
}

std::uint32_t GuestProgram::spawn(Cpu& cpu, std::uint32_t routine, std::uint32_t context,
                                  bool suspended)
{
    // The handle is written well below the call's own frame, which takes 44 bytes for ten
    // arguments and the return address.
    const std::uint32_t out = cpu.registers[esp] - 0x800;
    const std::uint32_t status =
        kernel(cpu, 255, {out, 0, 0, 0, 0, routine, context, suspended ? 1U : 0U, 0, 0});
    if (status != 0)
        throw std::logic_error("thread creation failed");
    return memory->load<std::uint32_t>(out);
}

std::uint32_t GuestProgram::wait(Cpu& cpu, std::uint32_t object, std::int64_t* timeout,
                                 bool alertable)
{
    std::uint32_t timeout_address = 0;
    if (timeout != nullptr) {
        timeout_address = cpu.registers[esp] - 0x900;
        // The 64-bit time-out is stored low word first: -10000, 1 ms relative, becomes 0xFFFFD8F0
        // and then 0xFFFFFFFF. Without one, the kernel gets address 0.
        memory->store<std::uint32_t>(timeout_address, static_cast<std::uint32_t>(*timeout));
        memory->store<std::uint32_t>(timeout_address + 4,
                                     static_cast<std::uint32_t>(static_cast<std::uint64_t>(*timeout) >> 32));
    }
    return kernel(cpu, 159, {object, 0, alertable ? 1U : 0U, alertable ? 1U : 0U, timeout_address});
}

} // namespace qorn::test
