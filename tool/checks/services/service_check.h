#pragma once
// The service check (check-services): one headless runtime instance (64 MiB of guest RAM
// with the executable loaded, the kernel state over the disc image and a fresh save storage,
// a diagnostic guest thread and an 8 KiB workspace) whose kernel services are called in a
// fixed sequence of cases: scheduler and synchronisation, disc file I/O, save storage and
// guest memory. The first failing case ends the check with "Native service check failed: "
// and its text; a passing run writes report.json.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "checks/guest_ram.h"
#include "checks/services/service_harness.h"
#include "kernel/state.h"
#include "runtime/memory.h"
#include "runtime/native_transfer.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

class ServiceCheck {
public:
    // The instance over an existing output directory; the command's gate on the executable
    // and the directory comes before. `functions` is the guest function table that guest code
    // runs from (the translated batch in the tool).
    ServiceCheck(const Xbe& xbe, const std::filesystem::path& iso, const std::filesystem::path& output_directory,
                 const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions);
    ServiceCheck(const ServiceCheck&) = delete;
    ServiceCheck& operator=(const ServiceCheck&) = delete;
    ~ServiceCheck();

    // The case groups, in the order the command runs them.
    void run_scheduler_cases();
    void run_disc_cases();
    void run_subtitle_cases();
    void run_storage_cases();
    void run_memory_cases();

    // The report of a passing run; the diagnostic thread stops being current.
    std::string report();

    ServiceHarness& harness() { return *harness_; }
    Xbox::State& state() { return *state_; }
    Memory& memory() { return loaded_.memory; }
    bool host_full_access_allowed() const { return host_full_access_allowed_; }

private:
    const Xbe& xbe_;
    LoadedGuestRam loaded_;
    Xbox::StatePointer state_{nullptr, &Xbox::destroy_state_object};
    std::unique_ptr<Xbox::GuestThread> thread_;
    std::unique_ptr<ServiceHarness> harness_;
    bool host_full_access_allowed_ = false;
};

// The command: the gate ("Service checks require the verified XBE and a fresh output
// directory"), the instance, every case group, then report.json; returns the report.
std::string run_service_check(const Xbe& xbe, const std::filesystem::path& iso,
                              const std::filesystem::path& output_directory, const TargetKnowledge& knowledge,
                              std::span<const CompiledFunction> functions);

} // namespace qorn::checks
