/*
 * Creates guest threads, runs each on its own host fiber and turns the way it ends into an exit
 * status or a stop reason. create_guest_thread allocates the stack and thread page, fills in the
 * guest-visible fields and the processor record, then makes a fiber that begins in
 * guest_fiber_entry. That entry calls the guest routine through invoke_guest_function, which also
 * serves kernel pseudo addresses. Guest code gives up the processor through thread_periodic_hook,
 * and a thread that ends signals its object and switches back to the scheduler for good. The
 * kernel services at the end expose creation, termination and the current thread to the guest.
 */
#include "kernel/guest_thread.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/fiber.h"
#include "io/xbe.h"
#include "kernel/dispatcher.h"
#include "kernel/services.h"
#include "recording/performance_recorder.h"
#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/kernel_binding.h"
#include "runtime/memory.h"
#include "runtime/native_transfer.h"

namespace qorn::Xbox {
namespace {

constexpr std::uint32_t debug_service_vector = 0x2D;
constexpr std::uint32_t counted_string_limit = 4096;

// Fills the page that guest code sees as its thread object and processor block. It reads the stack
// and TLS fields of the record, so those must be set before the call.
void write_thread_page(State& state, const GuestThread& thread)
{
    Memory& memory = state.memory;
    const std::uint32_t object = thread.thread_object;
    const std::uint32_t block = thread.processor_block;
    // One past the last stack byte, as the stack grows down from here.
    const std::uint32_t top = thread.stack_base + thread.stack_size;
    memory.store<std::uint8_t>(object + 0x00, thread_object_type);
    memory.store<std::uint32_t>(object + thread_stack_top, top);
    memory.store<std::uint32_t>(object + thread_stack_limit, thread.stack_base);
    // Thread-local data takes the top tls_size bytes of the stack itself; a thread without any
    // gets a null pointer.
    memory.store<std::uint32_t>(object + thread_tls_data,
                                thread.tls_size == 0 ? 0 : top - thread.tls_size);
    memory.store<std::uint8_t>(object + 0x32, 8);
    memory.store<std::uint8_t>(object + thread_priority, 8);

    // The block is what fs points to, and fs:[0] heads the exception handler chain; all ones mark
    // its end.
    memory.store<std::uint32_t>(block + 0x00, 0xFFFFFFFF);
    memory.store<std::uint32_t>(block + 0x04, top);
    memory.store<std::uint32_t>(block + 0x08, thread.stack_base);
    // The block's own address, so that code can turn an fs-relative access into an ordinary
    // pointer.
    memory.store<std::uint32_t>(block + 0x18, block);
    memory.store<std::uint32_t>(block + 0x20, object);
    memory.store<std::uint8_t>(block + processor_irql, 0);
    memory.store<std::uint32_t>(block + 0x28, object);
}

} // namespace

// The first esp, 16-byte aligned below the TLS data. With base 0x100000, size 0x10000 and TLS size
// 0x28, top is 0x10FFD8, which aligns down to 0x10FFD0 and gives 0x10FFC0. The 16 bytes hold the
// return address and up to two arguments.
std::uint32_t initial_stack_frame(const GuestThread& thread)
{
    const std::uint32_t top = thread.stack_base + thread.stack_size - thread.tls_size;
    return (top & ~std::uint32_t{15}) - 16;
}

namespace {

void initialise_processor(State& state, GuestThread& thread)
{
    Cpu& cpu = thread.cpu;
    // Clears the record first; each field set below would otherwise be lost.
    cpu = Cpu{};
    cpu.checkpoint_countdown = 1024;
    cpu.checkpoint_hook = &thread_periodic_hook;
    cpu.fs_base = thread.processor_block;
    cpu.kernel = &state.bindings;
    cpu.clock = &state.clock;
    if (!state.unbudgeted)
        attach_diagnostics(cpu, state.diagnostics);
    cpu.dispatcher_entered = &state.main_reached;
    cpu.gdt_base = state.gdt_address;
    cpu.gdt_limit = 0x3F;
    cpu.ultrawide = state.host.ultrawide;
    cpu.unlimited_render_distance = state.host.unlimited_render_distance;

    Memory& memory = state.memory;
    const std::uint32_t esp_value = initial_stack_frame(thread);
    // The sentinel stands in for a caller's return address. Reaching it is how guest_fiber_entry
    // knows that the routine returned normally.
    memory.store<std::uint32_t>(esp_value, return_sentinel);
    // A system routine receives the start routine and its context as two arguments. Without one,
    // the start routine receives only the context, and the boot thread receives nothing.
    if (thread.system_routine != 0) {
        memory.store<std::uint32_t>(esp_value + 4, thread.start_routine);
        memory.store<std::uint32_t>(esp_value + 8, thread.start_context);
    } else if (!thread.boot_thread) {
        memory.store<std::uint32_t>(esp_value + 4, thread.start_context);
    }
    cpu.registers[esp] = esp_value;
}

// The text a failed thread leaves as the run's stop reason.
std::string trap_text(State& state, const GuestThread& thread, const GuestTrap& trap)
{
    std::string text = trap.what();
    // Only the debug service trap with eax equal to 1 carries a message; any other trap keeps its
    // own text.
    if (trap.vector != debug_service_vector || thread.cpu.registers[eax] != 1)
        return text;
    // The guest's debug print: a counted string at ecx.
    try {
        // The string record has its length in the first 16 bits and the buffer address at offset
        // 4. If a read of either raises, the catch below keeps the plain trap text, so a bad
        // pointer does not hide the trap.
        const std::uint32_t string = thread.cpu.registers[ecx];
        const std::uint16_t length = state.memory.load<std::uint16_t>(string);
        const std::uint32_t buffer = state.memory.load<std::uint32_t>(string + 4);
        if (length >= 1 && length <= counted_string_limit) {
            const std::uint8_t* bytes = state.memory.access(buffer, length);
            // Built apart and moved over once complete, so a failure halfway leaves `text` intact.
            std::string message = text + "; ";
            message.append(reinterpret_cast<const char*>(bytes), length);
            text = std::move(message);
        }
    } catch (...) {
    }
    return text;
}

void record_stop(State& state, std::string text)
{
    // The first failure wins. Errors that appear while the run is already stopping are dropped, as
    // they follow from the stop.
    if (!state.stopping && state.stop_reason.empty())
        state.stop_reason = std::move(text);
}

// Entry of each guest thread's fiber; its argument is the thread record. Exceptions end here and
// do not leave the fiber.
void guest_fiber_entry(void* argument)
{
    GuestThread& thread = *static_cast<GuestThread*>(argument);
    State& state = *thread.owner;
    // Handlers only record; the switch away happens after every handler has been left.
    try {
        thread.run_state = run_running;
        // A thread first resumed during shutdown ends here without running guest code.
        if (state.stopping)
            throw ThreadExit{status_cancelled};
        const std::uint32_t routine =
            thread.system_routine != 0 ? thread.system_routine : thread.start_routine;
        invoke_guest_function(state, thread.cpu, routine);
        // A return with any other eip means that control left the routine by a path this entry did
        // not set up.
        if (thread.cpu.eip != return_sentinel)
            throw NativeBoundary(thread.cpu.eip, "thread returned outside its original native entry");
        if (thread.boot_thread)
            state.entry_returned = true;
        thread.exit_status = thread.cpu.registers[eax];
    } catch (const ThreadExit& exit) {
        // An ordinary end, raised by the terminate service or by the cancellation above, so no
        // stop reason is recorded.
        thread.exit_status = exit.status;
    } catch (const GuestTrap& trap) {
        record_stop(state, trap_text(state, thread, trap));
    } catch (const std::exception& error) {
        record_stop(state, error.what());
    } catch (...) {
        record_stop(state, "guest thread ended by an unknown host exception");
    }
    // Set before the object is signalled, so that whatever the signal wakes finds the thread
    // already ended.
    thread.run_state = run_ended;
    try {
        set_signal_state(state, thread.thread_object, 1);
    } catch (const std::exception& error) {
        record_stop(state, error.what());
    }
    // The last switch away. The scheduler must not resume this fiber again: there is nothing left
    // to run, and a resume aborts the process.
    host::switch_to_fiber(state.scheduler_fiber);
    std::fputs("qorn: an ended guest thread was resumed\n", stderr);
    std::abort();
}

} // namespace

std::uint8_t thread_irql(const State& state, const GuestThread& thread)
{
    return state.memory.load<std::uint8_t>(thread.processor_block + processor_irql);
}

void set_thread_irql(State& state, const GuestThread& thread, std::uint8_t irql)
{
    state.memory.store<std::uint8_t>(thread.processor_block + processor_irql, irql);
}

std::uint32_t failing_guest_address(const State& state)
{
    // Without a current thread the program's entry point serves as the address, so that an error
    // still has one to report.
    return state.current_thread != nullptr ? state.current_thread->cpu.eip : state.xbe.entry_point;
}

void invoke_guest_function(State& state, Cpu& cpu, std::uint32_t address)
{
    // Entries that the kernel starts are not transfers of translated code: unlike
    // `invoke_native`, nothing goes into the call trace.
    cpu.eip = address;
    // Kernel functions are called through pseudo addresses 16 bytes apart, so the low four bits
    // must be zero. An offset of 0x990 from the base gives ordinal 0x99, which is 153. Only
    // ordinals 1 to 511 count as kernel calls; other addresses go to the compiled function table.
    if (address >= kernel_pseudo_address(1) && address <= kernel_pseudo_address(511)
        && (address & 0xF) == 0) {
        const std::uint32_t ordinal = (address - kernel_pseudo_address(0)) >> 4;
        KernelBindings* kernel = cpu.kernel;
        if (kernel == nullptr || kernel->handlers[ordinal] == nullptr)
            throw NativeBoundary(address, "kernel function is unbound");
        // Host code runs inside this scope because it needs the host's floating-point state; the
        // compiled functions below work on the guest's and get no scope.
        HostFloatingScope host(cpu.floating);
        kernel->handlers[ordinal](kernel->context, cpu, state.memory);
        return;
    }
    const CompiledFunction* row = find_compiled_function(state.guest_functions, address);
    // Guest code is not interpreted: an address without a compiled row cannot run and raises with
    // that address.
    if (row == nullptr)
        throw NativeBoundary(address, "function is absent from the fixed native table");
    row->function(cpu, state.memory);
}

GuestThread& running_thread(State& state)
{
    if (state.current_thread == nullptr)
        throw std::runtime_error("A kernel wait needs a running guest thread");
    return *state.current_thread;
}

GuestThread* find_thread(State& state, std::uint32_t thread_object)
{
    for (const auto& thread : state.threads) {
        // Matches the object address exactly as stored, with the top bit set; the plain RAM offset
        // finds nothing.
        if (thread->thread_object == thread_object)
            return thread.get();
    }
    return nullptr;
}

void guest_thread_record_destroy(GuestThread* thread) { delete thread; }

// Builds the thread in dependency order: memory, guest-visible page, processor record, fiber. The
// thread is not started here; the scheduler has to switch to its fiber.
GuestThread& create_guest_thread(State& state, std::uint32_t start_routine,
                                 std::uint32_t start_context, std::uint32_t system_routine,
                                 std::uint32_t stack_size, std::uint32_t tls_size,
                                 bool create_suspended, bool boot_thread)
{
    if (state.threads.size() >= thread_limit)
        throw NativeBoundary(failing_guest_address(state), "native thread limit exceeded");
    auto thread = std::make_unique<GuestThread>();
    thread->owner = &state;
    thread->start_routine = start_routine;
    thread->start_context = start_context;
    thread->system_routine = system_routine;
    thread->suspended = create_suspended;
    thread->suspend_count = create_suspended ? 1 : 0;
    thread->boot_thread = boot_thread;
    thread->id = state.next_thread_id;
    // Ids advance in steps of four.
    state.next_thread_id += 4;

    // Zero asks for the default size from the executable's header.
    if (stack_size == 0)
        stack_size = state.xbe.stack_commit;
    // From this size on, rounding up to a page would reach 2^32 and narrow to a stack of zero
    // bytes.
    if (stack_size >= 0xFFFFF001)
        throw std::runtime_error("Invalid guest allocation alignment or size");
    stack_size = static_cast<std::uint32_t>(round_up(stack_size, page_size));

    const std::uint32_t stack = state.allocate_ram_range(stack_size, page_size,
                                                         protection_read_write, 0, 0, 0xFFFFFFFF);
    // The page is requested only when the stack was obtained; a zero in either leads to the error
    // below.
    const std::uint32_t page = stack == 0 ? 0
                                          : state.allocate_ram_range(page_size, page_size,
                                                                     protection_read_write, 0, 0,
                                                                     0xFFFFFFFF);
    // In 64 bits: a TLS size near 2^32 must not wrap past the check.
    if (stack == 0 || page == 0 || std::uint64_t{tls_size} + 32 > stack_size)
        throw std::runtime_error("Cannot allocate a native guest thread");
    // allocate_ram_range labels each block as general, so the stack's record is found again and
    // relabelled.
    auto record = state.allocations.find(stack);
    if (record == state.allocations.end())
        throw std::runtime_error("invalid map<K, T> key");
    record->second.kind = AllocationKind::thread_stack;

    // These fields must be complete before the next two calls, which derive the TLS pointer, the
    // stack bounds and the first esp from them.
    thread->stack_base = stack;
    thread->stack_size = stack_size;
    thread->tls_size = tls_size;
    // The guest receives the page through the address form with the top bit set, and the processor
    // block lies in the same page.
    thread->thread_object = page | 0x80000000;
    thread->processor_block = thread->thread_object + processor_block_offset;
    write_thread_page(state, *thread);
    initialise_processor(state, *thread);

    // The fiber keeps the raw record pointer. Moving the unique_ptr into the list below does not
    // move the record, so the pointer stays valid.
    thread->fiber = host::create_fiber(&guest_fiber_entry, thread.get(),
                                       host::default_fiber_stack_reserve, host::FloatSwitching::on);
    if (thread->fiber == nullptr)
        throw std::runtime_error("Cannot create a native thread fiber");
    // Joins the list only after each step has succeeded, so no half-built thread appears there.
    // The local pointer is empty after the move, hence the reference through back().
    state.threads.push_back(std::move(thread));
    return *state.threads.back();
}

// Called at checkpoints of running guest code; this is where a thread that never waits is made to
// give way.
void thread_periodic_hook(Cpu& cpu)
{
    State& state = *static_cast<State*>(cpu.kernel->context);
    GuestThread* thread = state.current_thread;
    if (thread == nullptr)
        return;
    // Sampled before the tests below, so time spent with interrupts off or at a raised IRQL is
    // counted too.
    if (state.host.performance != nullptr)
        perf_sample_checkpoint(*state.host.performance, cpu.eip, thread->id);
    // The thread keeps running while guest interrupts are disabled, while its IRQL is above 1, or
    // until its quantum is over.
    if ((cpu.flags & interrupt_flag) == 0 || thread_irql(state, *thread) > 1
        || state.now() < state.quantum_end)
        return;
    // A DPC runs on the scheduler's own stack on a copy of the borrowed thread's record; one
    // that lowered its IRQL is still no thread that could be parked, so it runs to its end.
    if (state.scheduler_fiber != nullptr && host::current_fiber() == state.scheduler_fiber)
        return;
    // The guest's floating-point state goes back into the record while other threads run.
    HostFloatingScope host(cpu.floating);
    // Parked as ready and without a deadline: it waits for nothing but its next turn.
    block_current_thread(state, run_ready, 0, no_deadline);
}

std::uint32_t State::current_thread_id() const
{
    return current_thread != nullptr ? current_thread->id : 0;
}

void kernel_get_current_thread(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t object =
        state.current_thread != nullptr ? state.current_thread->thread_object : 0;
    // The count of zero says that this service takes no arguments; the object address is the
    // result, or zero without a current thread.
    return_from_service(cpu, memory, 0, object);
}

void ps_create_system_thread_ex(State& state, Cpu& cpu, Memory& memory)
{
    std::uint32_t arguments[10];
    // All ten are read up front, while esp still points at the service's own frame.
    for (unsigned i = 0; i < 10; ++i)
        arguments[i] = service_argument(cpu, memory, i);
    const std::uint32_t handle_pointer = arguments[0];
    // A handle pointer is required, while a thread extension or a debugger thread is refused
    // before anything is allocated.
    if (handle_pointer == 0 || arguments[1] != 0 || arguments[8] != 0)
        throw NativeBoundary(cpu.eip, "thread extension or debugger-thread contract is unsupported");
    // Arguments 5 and 6 are the start routine and its context, 9 is the system routine, 2 and 3
    // are the stack and TLS sizes, and any non-zero value in 7 creates the thread suspended.
    GuestThread& thread = create_guest_thread(state, arguments[5], arguments[6], arguments[9],
                                              arguments[2], arguments[3], arguments[7] != 0, false);
    const std::uint32_t handle = state.new_handle(
        State::ObjectEntry{ObjectKind::thread, thread.thread_object, &thread, nullptr});
    memory.store<std::uint32_t>(handle_pointer, handle);
    // The id pointer is optional, unlike the handle pointer.
    if (arguments[4] != 0)
        memory.store<std::uint32_t>(arguments[4], thread.id);
    return_from_service(cpu, memory, 10, 0);
}

void ps_terminate_system_thread(State& state, Cpu& cpu, Memory& memory)
{
    // A DPC or vertical-blank callback runs on the scheduler's stack: there is no thread of its
    // own to end, and the exit would unwind the scheduler itself.
    if (state.scheduler_fiber != nullptr && host::current_fiber() == state.scheduler_fiber)
        throw NativeBoundary(cpu.eip, "a DPC attempted to end its thread");
    // Does not return to the guest. The exception unwinds the native frames up to
    // guest_fiber_entry, which stores the status; a callback in between restores its processor
    // record and passes the exception on.
    throw ThreadExit{service_argument(cpu, memory, 0)};
}

} // namespace qorn::Xbox
