#pragma once
// The record that every file service writes: a short history for the run's reports, and an
// event line while the game uses its save storage and tracing is on.
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/state.h"

namespace qorn::Xbox {

void record_storage_io(State& state, const Cpu& cpu, std::uint32_t ordinal, std::uint32_t status,
                       std::uint32_t bytes, std::string_view path, std::uint32_t options_or_class,
                       std::uint32_t requested, std::uint64_t offset, std::uint32_t buffer);

// The history alone, without an event line: a queued request that finishes after its call
// was traced when it was made.
void append_storage_history(State& state, StorageIoRecord record);

std::string format_storage_io_event(const StorageIoRecord& record);

} // namespace qorn::Xbox
