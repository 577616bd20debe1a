// Which kernel ordinals translated code finds a handler at. The ordinals that are neither
// here nor data exports reach a null slot, and the call stub refuses them.
#include <array>

#include "kernel/io/manager.h"
#include "kernel/memory_trace.h"
#include "kernel/services.h"

namespace qorn::Xbox {
namespace {

using Entry = std::pair<std::uint32_t, KernelHandler>;

// Ordinal and Body are template arguments, so each row instantiates its own kernel_entry function.
// Its address fits a plain KernelHandler with nothing captured, and the pair stays a compile-time
// constant.
template <std::uint32_t Ordinal, Service Body> constexpr Entry bind()
{
    return {Ordinal, &kernel_entry<Ordinal, Body>};
}

// Works like bind, but routes the service through the traced wrapper. In the rows below, Count is
// the number of arguments the service takes, while Base and Size are zero-based positions of the
// arguments that point at the base and the size, or no_pointer where there are none. Row 184 uses
// 5, 0, 2: five arguments, with the base pointer first and the size pointer third. A wrong
// position still compiles, so check it against the service's argument order.
template <std::uint32_t Ordinal, Service Body, unsigned Count, int Base, int Size,
          FailureRule Rule>
constexpr Entry bind_traced()
{
    return {Ordinal, &traced_kernel_entry<Ordinal, Body, Count, Base, Size, Rule>};
}

// For services that return a status, where a set top bit means failure, such as 184 and 199.
constexpr auto negative = FailureRule::status_negative;
// For allocators that return an address, such as 165 and 15, where zero means that nothing was
// allocated.
constexpr auto zero = FailureRule::result_zero;
// For the freeing services 17, 171 and 172, whose result is not read as a failure.
constexpr auto never = FailureRule::never;

// The array's length is deduced, so a new service needs only a new row. Rows are grouped by
// subject and not sorted by ordinal, so a search has to scan them all. The compiler does not
// reject a repeated ordinal; when the bindings are filled, the later row would replace the earlier
// one.
constexpr std::array handler_table = {
    bind<187, nt_close>(),

    bind<67, io_create_symbolic_link>(),
    bind<69, io_delete_symbolic_link>(),
    bind<190, nt_create_file>(),
    bind<196, nt_device_io_control_file>(),
    bind<198, nt_flush_buffers_file>(),
    bind<202, nt_open_file>(),
    bind<203, nt_open_symbolic_link_object>(),
    bind<207, nt_query_directory_file>(),
    bind<210, nt_query_full_attributes_file>(),
    bind<211, nt_query_information_file>(),
    bind<215, nt_query_symbolic_link_object>(),
    bind<218, nt_query_volume_information_file>(),
    bind<219, nt_read_file>(),
    bind<226, nt_set_information_file>(),
    bind<236, nt_write_file>(),

    bind<252, ethernet_link_status>(),
    bind<253, ethernet_initialize>(),

    bind<2, av_send_tv_encoder_option>(),
    bind<24, ex_query_non_volatile_setting>(),
    bind_traced<37, fsc_set_cache_size, 1, no_pointer, no_pointer, negative>(),
    bind<151, ke_stall_execution_processor>(),
    bind<260, rtl_ansi_string_to_unicode_string>(),
    bind<269, rtl_compare_memory_ulong>(),
    bind<279, rtl_equal_string>(),
    bind<289, rtl_init_ansi_string>(),
    bind<304, rtl_time_fields_to_time>(),
    bind<305, rtl_time_to_time_fields>(),
    bind<308, rtl_unicode_string_to_ansi_string>(),

    bind<335, xc_sha_init>(),
    bind<336, xc_sha_update>(),
    bind<337, xc_sha_final>(),
    bind<340, xc_hmac>(),

    bind<327, xe_load_section>(),
    bind<328, xe_unload_section>(),

    bind_traced<184, nt_allocate_virtual_memory, 5, 0, 2, negative>(),
    bind_traced<199, nt_free_virtual_memory, 3, 0, 1, negative>(),
    bind<217, nt_query_virtual_memory>(),

    bind_traced<165, mm_allocate_contiguous_memory, 1, no_pointer, no_pointer, zero>(),
    bind_traced<166, mm_allocate_contiguous_memory_ex, 5, no_pointer, no_pointer, zero>(),
    bind_traced<171, mm_free_contiguous_memory, 1, no_pointer, no_pointer, never>(),
    bind<173, mm_get_physical_address>(),
    bind<179, mm_query_address_protect>(),
    bind<180, mm_query_allocation_size>(),
    bind<182, mm_set_address_protect>(),

    bind_traced<15, ex_allocate_pool_with_tag, 2, no_pointer, no_pointer, zero>(),
    bind_traced<17, ex_free_pool, 1, no_pointer, no_pointer, never>(),
    bind<23, ex_query_pool_block_size>(),
    bind_traced<167, mm_allocate_system_memory, 2, no_pointer, no_pointer, zero>(),
    bind_traced<172, mm_free_system_memory, 2, no_pointer, no_pointer, never>(),
    bind<178, mm_persist_contiguous_memory>(),
    bind<181, mm_query_statistics>(),

    bind<104, kernel_get_current_thread>(),
    bind<255, ps_create_system_thread_ex>(),
    bind<258, ps_terminate_system_thread>(),

    bind<124, ke_query_base_priority_thread>(),
    bind<143, ke_set_base_priority_thread>(),
    bind<144, ke_set_disable_boost_thread>(),
    bind<231, nt_suspend_thread>(),
    bind<224, nt_resume_thread>(),

    bind<103, kernel_get_current_irql>(),
    bind<129, ke_raise_irql_to_dpc_level>(),
    bind<160, kf_raise_irql>(),
    bind<161, kf_lower_irql>(),
    bind<126, kernel_query_performance_counter>(),
    bind<127, kernel_query_performance_frequency>(),
    bind<128, ke_query_system_time>(),

    bind<99, ke_delay_execution_thread>(),
    bind<238, nt_yield_execution>(),

    bind<108, kernel_initialize_event>(),
    bind<112, kernel_initialize_semaphore>(),
    bind<145, ke_set_event>(),
    bind<186, kernel_clear_event>(),
    bind<189, nt_create_event>(),
    bind<193, kernel_create_semaphore>(),
    bind<222, kernel_release_semaphore>(),
    bind<225, nt_set_event>(),

    bind<159, ke_wait_for_single_object>(),
    bind<158, kernel_wait_for_multiple_objects>(),
    bind<233, nt_wait_for_single_object>(),
    bind<234, nt_wait_for_single_object_ex>(),
    bind<246, ob_reference_object_by_handle>(),
    bind<250, obf_dereference_object>(),

    bind<107, ke_initialize_dpc>(),
    bind<119, ke_insert_queue_dpc>(),
    bind<137, ke_remove_queue_dpc>(),
    bind<113, ke_initialize_timer_ex>(),
    bind<149, ke_set_timer>(),
    bind<150, kernel_set_timer_periodic>(),
    bind<97, ke_cancel_timer>(),

    bind<291, rtl_initialize_critical_section>(),
    bind<277, rtl_enter_critical_section>(),
    bind<306, kernel_try_enter_critical_section>(),
    bind<294, rtl_leave_critical_section>(),
    bind<301, rtl_nt_status_to_dos_error>(),
    bind<232, nt_user_io_apc_dispatcher>(),

    bind<49, hal_return_to_firmware>(),
    bind<47, hal_register_shutdown_notification>(),
};

} // namespace

// The span views an array with static storage, so it stays valid for the whole run and the caller
// owns nothing. Entries come in table order, starting 187, 67, 69.
std::span<const std::pair<std::uint32_t, KernelHandler>> kernel_handler_table()
{
    return handler_table;
}

// Writes just the slots named in the table and leaves the others as they were, so the null slots
// must already be null beforehand.
void bind_kernel_handlers(KernelBindings& bindings)
{
    // The ordinal is the index itself, with no offset: nt_close goes to handlers[187], and the
    // highest ordinal here, 340, needs a slot too.
    for (const auto& [ordinal, handler] : handler_table)
        bindings.handlers[ordinal] = handler;
}

} // namespace qorn::Xbox
