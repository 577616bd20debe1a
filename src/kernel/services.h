/*
 * Declares the service bodies in the one signature, `Service`, that `kernel_entry` takes as a
 * template argument, so each can be bound to an ordinal at compile time. On a guest call the entry
 * recovers the `State` from its context pointer, counts the call, refreshes the tick count and
 * then runs the body, inside a performance scope if the ordinal is listed for one. A body reads
 * its arguments from the guest stack and finishes through `return_from_service`, which moves esp,
 * so arguments have to be read before it. The `State` constructor fills the handler slots once,
 * through `bind_kernel_handlers`, after it has set the context pointer.
 */
#pragma once
// The bodies of the kernel services, each run after the common start of `kernel_entry`, and
// the table that binds them to their ordinals.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "kernel/service.h"

namespace qorn::Xbox {

// Handles and objects.
void nt_close(State& state, Cpu& cpu, Memory& memory);

// Network adapter status.
void ethernet_link_status(State& state, Cpu& cpu, Memory& memory);
// The signature carries no argument count, so a body has to pass the right one to
// `return_from_service`. With three arguments, the last is read at esp + 12 and the return adds 16
// to esp; a wrong count would leave the guest's stack shifted after the call.
void ethernet_initialize(State& state, Cpu& cpu, Memory& memory);

// Runtime library and miscellany.
void av_send_tv_encoder_option(State& state, Cpu& cpu, Memory& memory);
void ex_query_non_volatile_setting(State& state, Cpu& cpu, Memory& memory);
void fsc_set_cache_size(State& state, Cpu& cpu, Memory& memory);
void ke_stall_execution_processor(State& state, Cpu& cpu, Memory& memory);
void rtl_ansi_string_to_unicode_string(State& state, Cpu& cpu, Memory& memory);
void rtl_compare_memory_ulong(State& state, Cpu& cpu, Memory& memory);
void rtl_equal_string(State& state, Cpu& cpu, Memory& memory);
void rtl_init_ansi_string(State& state, Cpu& cpu, Memory& memory);
void rtl_time_fields_to_time(State& state, Cpu& cpu, Memory& memory);
void rtl_time_to_time_fields(State& state, Cpu& cpu, Memory& memory);
void rtl_unicode_string_to_ansi_string(State& state, Cpu& cpu, Memory& memory);

// Digests.
void xc_sha_init(State& state, Cpu& cpu, Memory& memory);
void xc_sha_update(State& state, Cpu& cpu, Memory& memory);
void xc_sha_final(State& state, Cpu& cpu, Memory& memory);
void xc_hmac(State& state, Cpu& cpu, Memory& memory);

// Executable sections loaded and dropped on demand.
void xe_load_section(State& state, Cpu& cpu, Memory& memory);
// Takes the guest address of the section header as its single argument and hands back the status
// of `unload_xbe_section` in eax, adding 8 to esp. The reference counts behind it start in
// `State::initialise_section_reference_counts`: 1 for a preloaded section, 0 for the others.
void xe_unload_section(State& state, Cpu& cpu, Memory& memory);

// Virtual memory.
void nt_allocate_virtual_memory(State& state, Cpu& cpu, Memory& memory);
void nt_free_virtual_memory(State& state, Cpu& cpu, Memory& memory);
void nt_query_virtual_memory(State& state, Cpu& cpu, Memory& memory);

// Contiguous and physical memory, protection.
void mm_allocate_contiguous_memory(State& state, Cpu& cpu, Memory& memory);
void mm_allocate_contiguous_memory_ex(State& state, Cpu& cpu, Memory& memory);
void mm_free_contiguous_memory(State& state, Cpu& cpu, Memory& memory);
// RAM above the image is visible at three guest addresses: at its plain offset, at 0x80000000 plus
// the offset and at 0xF0000000 plus the offset. The `State` constructor maps the upper two onto
// the same host bytes.
void mm_get_physical_address(State& state, Cpu& cpu, Memory& memory);
void mm_query_address_protect(State& state, Cpu& cpu, Memory& memory);
void mm_query_allocation_size(State& state, Cpu& cpu, Memory& memory);
void mm_set_address_protect(State& state, Cpu& cpu, Memory& memory);

// Pool and system memory, persistence, statistics.
void ex_allocate_pool_with_tag(State& state, Cpu& cpu, Memory& memory);
void ex_free_pool(State& state, Cpu& cpu, Memory& memory);
void ex_query_pool_block_size(State& state, Cpu& cpu, Memory& memory);
void mm_allocate_system_memory(State& state, Cpu& cpu, Memory& memory);
void mm_free_system_memory(State& state, Cpu& cpu, Memory& memory);
void mm_persist_contiguous_memory(State& state, Cpu& cpu, Memory& memory);
void mm_query_statistics(State& state, Cpu& cpu, Memory& memory);

// Guest threads.
void kernel_get_current_thread(State& state, Cpu& cpu, Memory& memory);
void ps_create_system_thread_ex(State& state, Cpu& cpu, Memory& memory);
void ps_terminate_system_thread(State& state, Cpu& cpu, Memory& memory);

// Priority, boost and suspension.
void ke_query_base_priority_thread(State& state, Cpu& cpu, Memory& memory);
void ke_set_base_priority_thread(State& state, Cpu& cpu, Memory& memory);
void ke_set_disable_boost_thread(State& state, Cpu& cpu, Memory& memory);
void nt_suspend_thread(State& state, Cpu& cpu, Memory& memory);
void nt_resume_thread(State& state, Cpu& cpu, Memory& memory);

// IRQL and clocks.
void kernel_get_current_irql(State& state, Cpu& cpu, Memory& memory);
void ke_raise_irql_to_dpc_level(State& state, Cpu& cpu, Memory& memory);
void kf_raise_irql(State& state, Cpu& cpu, Memory& memory);
void kf_lower_irql(State& state, Cpu& cpu, Memory& memory);
void kernel_query_performance_counter(State& state, Cpu& cpu, Memory& memory);
// The `State` constructor sets `performance_frequency` to 1,000,000,000, which matches the
// nanoseconds of `State::now`. The timestamp counter is a separate scale of 733,333,333 per
// second.
void kernel_query_performance_frequency(State& state, Cpu& cpu, Memory& memory);
void ke_query_system_time(State& state, Cpu& cpu, Memory& memory);

// Delays and yields.
void ke_delay_execution_thread(State& state, Cpu& cpu, Memory& memory);
void nt_yield_execution(State& state, Cpu& cpu, Memory& memory);

// Events and semaphores.
void kernel_initialize_event(State& state, Cpu& cpu, Memory& memory);
void kernel_initialize_semaphore(State& state, Cpu& cpu, Memory& memory);
void ke_set_event(State& state, Cpu& cpu, Memory& memory);
void kernel_clear_event(State& state, Cpu& cpu, Memory& memory);
void nt_create_event(State& state, Cpu& cpu, Memory& memory);
void kernel_create_semaphore(State& state, Cpu& cpu, Memory& memory);
void kernel_release_semaphore(State& state, Cpu& cpu, Memory& memory);
void nt_set_event(State& state, Cpu& cpu, Memory& memory);

// Waits and object references.
void ke_wait_for_single_object(State& state, Cpu& cpu, Memory& memory);
void kernel_wait_for_multiple_objects(State& state, Cpu& cpu, Memory& memory);
void nt_wait_for_single_object(State& state, Cpu& cpu, Memory& memory);
void nt_wait_for_single_object_ex(State& state, Cpu& cpu, Memory& memory);
void ob_reference_object_by_handle(State& state, Cpu& cpu, Memory& memory);
void obf_dereference_object(State& state, Cpu& cpu, Memory& memory);

// DPCs and timers.
void ke_initialize_dpc(State& state, Cpu& cpu, Memory& memory);
void ke_insert_queue_dpc(State& state, Cpu& cpu, Memory& memory);
void ke_remove_queue_dpc(State& state, Cpu& cpu, Memory& memory);
void ke_initialize_timer_ex(State& state, Cpu& cpu, Memory& memory);
void ke_set_timer(State& state, Cpu& cpu, Memory& memory);
void kernel_set_timer_periodic(State& state, Cpu& cpu, Memory& memory);
void ke_cancel_timer(State& state, Cpu& cpu, Memory& memory);

// Critical sections, status conversion and the I/O completion dispatcher.
void rtl_initialize_critical_section(State& state, Cpu& cpu, Memory& memory);
void rtl_enter_critical_section(State& state, Cpu& cpu, Memory& memory);
void kernel_try_enter_critical_section(State& state, Cpu& cpu, Memory& memory);
void rtl_leave_critical_section(State& state, Cpu& cpu, Memory& memory);
void rtl_nt_status_to_dos_error(State& state, Cpu& cpu, Memory& memory);
void nt_user_io_apc_dispatcher(State& state, Cpu& cpu, Memory& memory);
// Not a service: without the `Service` signature it cannot be bound to an ordinal. Host code calls
// it directly with a status and gets the error code as an ordinary return value, with no guest
// stack or register involved.
std::uint32_t host_status_to_dos_error(std::uint32_t status);

// Firmware return and shutdown notifications.
void hal_return_to_firmware(State& state, Cpu& cpu, Memory& memory);
void hal_register_shutdown_notification(State& state, Cpu& cpu, Memory& memory);

// The ordinals bound to handlers; every other slot stays null.
std::span<const std::pair<std::uint32_t, KernelHandler>> kernel_handler_table();

// Fills the handler slots of `bindings` from the table.
void bind_kernel_handlers(KernelBindings& bindings);

} // namespace qorn::Xbox
