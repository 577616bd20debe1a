// Cost of a fiber switch: the host layer's switch beside Boost.Context's bare context jump
// and its fiber type. Every iteration is a round trip, two switches.
#include "host/fiber.h"

#include <benchmark/benchmark.h>
#include <boost/context/detail/fcontext.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

namespace host = qorn::host;
namespace context = boost::context;

// Lives on the stack of `host_round_trip`, and the partner fiber reads `back` before each switch,
// so it must outlive the last switch into that fiber.
struct Bounce {
    host::Fiber* back = nullptr;
};

// A fiber body that never returns: it ends only when the main fiber deletes it while it is
// suspended inside the switch.
void bounce_forever(void* argument)
{
    auto* bounce = static_cast<Bounce*>(argument);
    for (;;)
        host::switch_to_fiber(bounce->back);
}

void host_round_trip(benchmark::State& state, host::FloatSwitching float_switching)
{
    // The thread has to become a fiber first, since the partner needs a fiber to switch back to;
    // both get the same floating-point setting.
    host::Fiber* main = host::convert_thread_to_fiber(float_switching);
    Bounce bounce {main};
    host::Fiber* fiber = host::create_fiber(bounce_forever, &bounce, 0, float_switching);
    if (main == nullptr || fiber == nullptr) {
        state.SkipWithError("cannot create the fibers");
        return;
    }
    for (auto _ : state)
        host::switch_to_fiber(fiber);
    // Items are single switches, so 1000 iterations count as 2000 items.
    state.SetItemsProcessed(2 * state.iterations());
    // Runs on the main fiber while the partner is suspended; only then is the thread turned back,
    // so the next benchmark can convert it again.
    host::delete_fiber(fiber);
    host::convert_fiber_to_thread();
}

void HostFiberRoundTrip(benchmark::State& state)
{
    host_round_trip(state, host::FloatSwitching::on);
}
BENCHMARK(HostFiberRoundTrip);

void HostFiberRoundTripSharedFloatState(benchmark::State& state)
{
    host_round_trip(state, host::FloatSwitching::off);
}
BENCHMARK(HostFiberRoundTripSharedFloatState);

void bare_bounce_forever(context::detail::transfer_t from)
{
    // A jump uses up the context it enters, so the caller's new context must be stored after each
    // one.
    for (;;)
        from = context::detail::jump_fcontext(from.fctx, nullptr);
}

// Boost.Context's own jump with nothing around it; it keeps MXCSR and the x87 control word
// per context like the host layer with floating-point switching.
void BoostBareContextRoundTrip(benchmark::State& state)
{
    constexpr std::size_t stack_size = 64 * 1024;
    // Stacks grow downwards, so `make_fcontext` below takes the end of this buffer, not its start.
    auto stack = std::make_unique<unsigned char[]>(stack_size);
    context::detail::fcontext_t target =
        context::detail::make_fcontext(stack.get() + stack_size, stack_size, bare_bounce_forever);
    for (auto _ : state)
        target = context::detail::jump_fcontext(target, nullptr).fctx;
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BoostBareContextRoundTrip);

void BoostFiberRoundTrip(benchmark::State& state)
{
    bool stopping = false;
    context::fiber target {std::allocator_arg, context::fixedsize_stack(64 * 1024),
                           [&stopping](context::fiber&& back) {
                               while (!stopping)
                                   back = std::move(back).resume();
                               return std::move(back);
                           }};
    for (auto _ : state)
        target = std::move(target).resume();
    state.SetItemsProcessed(2 * state.iterations());
    // One last resume, outside the timing, lets the lambda leave its loop and return; otherwise
    // destroying `target` would have to unwind its suspended stack.
    stopping = true;
    target = std::move(target).resume();
}
BENCHMARK(BoostFiberRoundTrip);

} // namespace
