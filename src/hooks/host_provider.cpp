#include "hooks/host_provider.h"

#include <string>

#include "kernel/services.h"
#include "runtime/exceptions.h"
#include "runtime/kernel_binding.h"

namespace qorn {

Xbox::State* bound_state(const Cpu& cpu)
{
    // Only a kernel state puts its own thread-creation handler in slot 255: a binding filled
    // by anything else is not one whose context may be taken for a state.
    constexpr KernelHandler own_thread_creation = &Xbox::kernel_entry<255, Xbox::ps_create_system_thread_ex>;
    const KernelBindings* kernel = cpu.kernel;
    if (kernel == nullptr || kernel->context == nullptr || kernel->handlers[255] != own_thread_creation)
        return nullptr;
    return static_cast<Xbox::State*>(kernel->context);
}

Xbox::State& require_host_provider(const Cpu& cpu, const Memory& memory, std::uint32_t address,
                                   std::string_view label)
{
    Xbox::State* state = bound_state(cpu);
    if (state == nullptr)
        throw NativeBoundary(address, std::string(label) + " requires the Xbox host provider");
    if (&state->memory != &memory)
        throw NativeBoundary(address, std::string(label) + " received another guest memory");
    return *state;
}

} // namespace qorn
