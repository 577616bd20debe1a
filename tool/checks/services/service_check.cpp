/*
 * Builds a complete kernel state around the loaded executable, runs the groups of service cases
 * against it and publishes a JSON report. The constructor prepares the guest thread, the workspace
 * and the dispatcher fiber, all of which the cases share through one harness. The groups run one
 * after another on that same state, so what one leaves behind is seen by the next. The report is
 * made after the last group has returned, and it detaches the guest thread, so no case can follow
 * it.
 */
#include "checks/services/service_check.h"

#include <stdexcept>

#include <fmt/format.h>

#include "host/fiber.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"

namespace qorn::checks {
ServiceCheck::ServiceCheck(const Xbe& xbe, const std::filesystem::path& iso,
                           const std::filesystem::path& output_directory, const TargetKnowledge& knowledge,
                           std::span<const CompiledFunction> functions)
    : xbe_(xbe), loaded_(xbe, true, knowledge)
{
    Xbox::HostProvider host;
    host.storage_directory = output_directory / "storage";
    host.muted = true;
    host.corrected_subtitles = true;
    state_.reset(new Xbox::State(xbe, loaded_.memory, {loaded_.ram.data(), loaded_.ram.size()}, iso, std::move(host),
                                 knowledge));
    state_->guest_functions = functions;

    // The cases call services from outside any running game thread, so this object plays the
    // current one. It is marked as running and set as current before the harness is built on it.
    thread_ = std::make_unique<Xbox::GuestThread>();
    thread_->owner = state_.get();
    thread_->run_state = Xbox::run_running;
    state_->current_thread = thread_.get();
    const std::uint32_t workspace = state_->allocate_ram_range(workspace::size, 0x1000, Xbox::protection_read_write, 0,
                                                               0, 0xFFFFFFFF);
    if (workspace == 0)
        throw std::runtime_error("Service diagnostic workspace allocation failed");
    harness_.reset(new ServiceHarness{*thread_, *state_, workspace, xbe, loaded_.memory});

    // The waits of the cases block by switching to the dispatcher fiber, which is this
    // thread's own.
    host::Fiber* dispatcher = host::current_fiber();
    // A thread can be converted to a fiber only once, so an existing fiber is reused. The flag
    // records whether the conversion was made here.
    if (dispatcher == nullptr) {
        dispatcher = host::convert_thread_to_fiber(host::FloatSwitching::on);
        state_->converted_to_fiber = dispatcher != nullptr;
    }
    // verify needs the harness, so this check can come only after harness_ is set.
    verify(*harness_, dispatcher != nullptr, "create dispatcher diagnostic scheduler");
    state_->scheduler_fiber = dispatcher;
}

ServiceCheck::~ServiceCheck()
{
    // The state points at thread_, which goes away with this object, so the pointer is cleared
    // first. The test covers an empty state_.
    if (state_)
        state_->current_thread = nullptr;
}

// "passed" is fixed text and not computed, so call this only after every group has returned. The
// hash has no quotes in the format string; json_escape has to supply them.
std::string ServiceCheck::report()
{
    state_->current_thread = nullptr;
    return fmt::format("{{\"format\":\"qorn-services-check-v1\",\"passed\":true,\"sha256\":{},"
                       "\"game_booted\":false,\"audio_device_opened\":false,\"host_full_access_allowed\":{},"
                       "\"checks\":{}}}",
                       json_escape(xbe_.sha256), host_full_access_allowed_, harness_->checks);
}

std::string run_service_check(const Xbe& xbe, const std::filesystem::path& iso,
                              const std::filesystem::path& output_directory, const TargetKnowledge& knowledge,
                              std::span<const CompiledFunction> functions)
{
    constexpr const char* refusal = "Service checks require the verified XBE and a fresh output directory";
    // Checked before the output folder is made, so a refused executable leaves nothing on disk.
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error(refusal);
    // A failed case leaves the storage it made for a look at what went wrong.
    const NewOutputFolder folder(output_directory, refusal, NewOutputFolder::OnFailure::keep_written);

    // Declared after folder and so destroyed before it: the state that stores files below that
    // folder is gone by the time the folder object ends.
    ServiceCheck check(xbe, iso, folder.path(), knowledge, functions);
    check.run_scheduler_cases();
    check.run_disc_cases();
    check.run_subtitle_cases();
    check.run_storage_cases();
    check.run_memory_cases();
    const std::string report = check.report();
    // Only the published file gets the closing newline; the caller receives the bare JSON.
    const std::string file = report + "\n";
    publish_output_text(folder.path() / "report.json", file, false);
    return report;
}

} // namespace qorn::checks
