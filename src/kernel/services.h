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
void xe_unload_section(State& state, Cpu& cpu, Memory& memory);

// Virtual memory.
void nt_allocate_virtual_memory(State& state, Cpu& cpu, Memory& memory);
void nt_free_virtual_memory(State& state, Cpu& cpu, Memory& memory);
void nt_query_virtual_memory(State& state, Cpu& cpu, Memory& memory);

// Contiguous and physical memory, protection.
void mm_allocate_contiguous_memory(State& state, Cpu& cpu, Memory& memory);
void mm_allocate_contiguous_memory_ex(State& state, Cpu& cpu, Memory& memory);
void mm_free_contiguous_memory(State& state, Cpu& cpu, Memory& memory);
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

// The ordinals bound to handlers; every other slot stays null.
std::span<const std::pair<std::uint32_t, KernelHandler>> kernel_handler_table();

// Fills the handler slots of `bindings` from the table.
void bind_kernel_handlers(KernelBindings& bindings);

} // namespace qorn::Xbox
