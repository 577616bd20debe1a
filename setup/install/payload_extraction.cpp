/*
 * Unpacks the payload cabinet into staging in two passes. In the first, the cabinet reader drives
 * a sink that matches each member to the parsed manifest, opens its file and hands that back to be
 * filled. In the second, the files are read back from disk and hashed, which also catches an
 * announced member that the cabinet never delivered. Failures and cancellation both leave as
 * exceptions, told apart only by their text.
 */
#include "install/payload_extraction.h"

#include <fcntl.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "host/cabinet.h"
#include "install/folder_safety.h"
#include "install/install_manifest.h"
#include "io/digest.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

using Wide = unsigned __int128;

[[noreturn]] void fail(std::string_view message)
{
    throw std::runtime_error(std::string(message));
}

void check_cancellation(const std::atomic<bool>& cancel)
{
    if (cancel.load())
        fail(payload_cancelled);
}

// Admits each member against the manifest and writes it into a new file of the staging
// folder; the progress counts the bytes of the members written so far.
class StagingSink final : public host::CabinetSink {
public:
    StagingSink(const fs::path& staging, const std::vector<PayloadEntry>& entries, const std::atomic<bool>& cancel,
                const ProgressCallback& progress)
        : staging_(staging), entries_(entries), cancel_(cancel), progress_(progress)
    {
        for (const PayloadEntry& entry : entries)
            total_ += entry.size;
    }

    // The size is compared before the file is created, so an unannounced or wrongly sized member
    // leaves nothing in staging. The returned reference is to the sink's single file, which the
    // next member reuses: end_member has to close it in between.
    host::File& begin_member(const host::CabinetMember& member) override
    {
        check_cancellation(cancel_);
        const fs::path name = parse_manifest_entry(member.name, false);
        const PayloadEntry* announced = nullptr;
        for (const PayloadEntry& entry : entries_)
            if (entry.name == name) {
                announced = &entry;
                break;
            }
        if (announced == nullptr || announced->size != member.size)
            fail("Unexpected file in Setup payload.");
        const fs::path target = staging_ / name;
        create_folders(target.parent_path());
        // A stop signal removes it with the staging folder.
        file_ = host::create_exclusive(target, is_program_member(name) ? 0755 : 0644);
        check_host_call(file_.is_open(), "Cannot create an application file");
        current_ = member.size;
        current_name_ = name;
        report("Installing " + path_to_utf8(name));
        return file_;
    }

    // Bytes count as done only once the close has succeeded. With members of 300 and 100 bytes the
    // reports run 0, 75, 75, 100.
    void end_member(const host::CabinetMember&) override
    {
        check_host_call(file_.close(), "Cannot finish writing an application file");
        done_ += current_;
        report("Installing application files");
        check_cancellation(cancel_);
    }

    // Answers instead of throwing; a stop then comes back as an outcome that extract_payload turns
    // into the cancellation message.
    bool stop_requested() override { return cancel_.load(); }

    // The member being written.
    const fs::path& current_name() const { return current_name_; }

private:
    void report(const std::string& phase) const
    {
        if (progress_)
            progress_(total_ == 0 ? 100 : static_cast<std::uint32_t>(done_ * 100 / total_), phase);
    }

    // The four references are borrowed from extract_payload's arguments, so the sink must not
    // outlive that call.
    const fs::path& staging_;
    const std::vector<PayloadEntry>& entries_;
    const std::atomic<bool>& cancel_;
    const ProgressCallback& progress_;
    host::File file_;
    // 128 entries of up to 2^64 - 1 bytes each do not fit 64 bits.
    Wide total_ = 0;
    Wide done_ = 0;
    std::uint64_t current_ = 0;
    fs::path current_name_;
};

} // namespace

// Compares the whole relative path: a file called "qorn" inside a subfolder is not a program and
// gets mode 0644.
bool is_program_member(const fs::path& name)
{
    return name == fs::path("qorn") || name == fs::path("qorn-tool");
}

// The product is formed in 128 bits, since done * 100 can pass 2^64. Division rounds down: 2 of 3
// gives 66, and 100 appears only when done reaches total.
std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 100;
    return static_cast<std::uint32_t>(static_cast<Wide>(done) * 100 / total);
}

void extract_payload(const fs::path& staging, const std::vector<PayloadEntry>& entries,
                     std::span<const std::uint8_t> cabinet, const std::atomic<bool>& cancel,
                     const ProgressCallback& progress, const fs::path& installation)
{
    if (cabinet.empty())
        fail("Setup data is missing.");
    StagingSink sink(staging, entries, cancel, progress);
    const host::CabinetResult result = host::unpack_cabinet(cabinet, sink);
    // Only the unpacked case leaves the switch; the others throw, so none falls through into the
    // next.
    switch (result.outcome) {
    case host::CabinetOutcome::unpacked: break;
    case host::CabinetOutcome::cannot_start: fail("Cannot open the installer payload.");
    case host::CabinetOutcome::spans_cabinets: fail("Setup payload is incomplete.");
    case host::CabinetOutcome::stopped: fail(payload_cancelled);
    case host::CabinetOutcome::write_failed:
        // Named as installed: the staged file goes with its folder before anyone reads this.
        errno = result.error;
        fail_to_write((installation.empty() ? staging : installation) / sink.current_name());
    case host::CabinetOutcome::failed:
        fail(fmt::format("Cannot unpack the application (cabinet error {}).", result.error));
    }

    // The size is compared first, so a file of the wrong length is refused without being hashed.
    // Digests are compared as text, which makes letter case count.
    for (const PayloadEntry& entry : entries) {
        check_cancellation(cancel);
        const FileReader reader = open_input_file(staging / entry.name);
        if (reader.size != entry.size || hash_file_prefix(&reader, 0, reader.size, false, {}) != entry.sha256)
            fail("Installed file failed verification: " + path_to_utf8(entry.name));
    }
}

} // namespace qorn::setup
