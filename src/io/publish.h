#pragma once
// Publishing of output files: written whole beside the target, then moved onto its name, so
// that a reader never sees a half-written file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "host/file.h"
#include "host/interrupts.h"

namespace qorn {

// `durable` forces the bytes and the rename to storage before returning (fsync of the file
// and of its folder); files whose loss would lose the player's data ask for it. With
// `owner_only` the file is readable and writable by its owner alone, from before its first
// byte is written. A temporary that cannot be created fails with "Cannot create temporary
// output file for TARGET (REASON).", a write that fails as fail_to_write does.
void publish_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         bool replace, bool durable = false, bool owner_only = false);
// The same for a text (records, reports), published as it stands.
void publish_output_text(const std::filesystem::path& target, std::string_view text, bool replace);

// Whether the target holds exactly the bytes already, so that a publish that replaces it leaves
// it as it is. A target that is not a regular file fails as open_regular_file_reader does.
bool holds_exactly(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// A file written in pieces and published whole: its bytes go to a temporary file beside the
// target, named after the target with a random tag and ".tmp" appended (so that a leftover
// of an earlier crash never blocks a publish and two writers of one target never share a
// temporary; a name too long for that gives up the end of its stem in the temporary's name),
// which is moved onto the target only when it is complete. A staged file that
// is dropped before that removes its temporary and the folders made for it, as does a signal
// that ends the process meanwhile (host/interrupts.h).
class StagedFile {
public:
    // The target's missing folders are made (failing as create_folders does) and the
    // temporary is created exclusively in its folder; nothing (errno set) when it cannot be
    // created.
    static std::optional<StagedFile> create(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const host::File& file() const { return file_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Each false with errno set. `close` must succeed before `publish`. Without `replace`
    // the move fails when the target exists by then; a file that appeared meanwhile is never
    // replaced.
    bool write(std::span<const std::uint8_t> bytes) { return host::write_all(file_, bytes); }
    bool close() { return file_.close(); }
    bool publish(bool replace);

private:
    StagedFile(host::File file, std::filesystem::path target, std::filesystem::path temporary,
               host::MadeNames made);

    host::File file_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    // The temporary and the folders made for it.
    host::MadeNames made_;
    bool published_ = false;
};

// Whether a file named `name` is a temporary that a publish of a file named `target` makes
// beside it (StagedFile), as a writer killed before the move leaves it: the target's name, "."
// and 16 lower-case hexadecimal digits, then ".tmp". The temporary of a name too long to take
// the tag whole has a shorter stem, which this does not take for the target's.
bool is_publish_temporary(std::string_view name, std::string_view target);

// A write that fails once its file is open (a full disk, the file-size limit, a sync or a close
// that fails) says "Cannot write PATH (REASON).", with the name the file is to have and the
// reason that errno gives.
[[noreturn]] void fail_to_write(const std::filesystem::path& path);

// The bytes written whole into a new temporary beside the target (see StagedFile), folders
// created, ready to be published; fails with the messages of `publish_output_file`. For
// several files that must all be written before the first one is moved into place.
StagedFile stage_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                             bool durable = false, bool owner_only = false);

} // namespace qorn
