/*
 * Walks the directory tree of a disc image once, hashing each file into an inventory and copying
 * out those the mode selects. run_prepare_command drives it: verify the executable, walk and
 * extract, publish the inventory, parse the extracted executable again, then write the summary and
 * the report. Statistics gathers the counts during the walk and summary_text prints them at the
 * end. A failed check throws, so the summary file is written only after the checks have passed.
 */
#include "inspection/disc_preparation.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "inspection/executable_report.h"
#include "io/digest.h"
#include "io/disc_image.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"

namespace qorn::inspection {
namespace {

namespace fs = std::filesystem;

// Both limits are inclusive: 65536 directories, the root among them, and 1000000 files are
// accepted, and one more is refused.
constexpr std::size_t max_directories = 65536;
constexpr std::uint64_t max_files = 1000000;
// The inventory is written in pieces of about this size.
constexpr std::size_t inventory_piece = 65536;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint64_t data_offset(const DiscEntry& entry)
{
    return std::uint64_t{entry.start_sector} * disc_sector_size;
}

// disc-index.tsv, staged beside its final name and published only when the walk is done, so
// that a failed run never leaves a partial inventory in its place.
class Inventory {
public:
    // The column names wait in pending_ like any row, so nothing reaches the staged file before
    // the first flush.
    explicit Inventory(const fs::path& path)
        : staged_(StagedFile::create(path))
    {
        if (!staged_)
            fail("Cannot create disc inventory");
        pending_ = "path\tsector\tbytes\tsha256\n";
    }

    void add(std::string_view path, const DiscEntry& entry, std::string_view digest)
    {
        pending_ += path;
        pending_ += fmt::format("\t{}\t{}\t{}\n", entry.start_sector, entry.size, digest);
        if (pending_.size() >= inventory_piece)
            flush();
    }

    // The last rows are still in pending_, so they are flushed before the file is closed and given
    // its final name.
    void publish()
    {
        flush();
        if (!staged_->close() || !staged_->publish(true))
            fail("Disc inventory write failed");
    }

private:
    void flush()
    {
        if (!staged_->write(bytes_of(pending_)))
            fail("Disc inventory write failed");
        pending_.clear();
    }

    // Empty only when staging failed, in which case the constructor has thrown; the other methods
    // can therefore dereference it unchecked.
    std::optional<StagedFile> staged_;
    std::string pending_;
};

// files and file_bytes cover every file on the disc, while extracted and reused split up just
// those the mode selects. Each extension maps to its file count and byte total.
struct Statistics {
    std::uint64_t files = 0;
    std::uint64_t file_bytes = 0;
    std::uint64_t extracted = 0;
    std::uint64_t reused = 0;
    // Ordered by the bytes of the extension.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> extensions;
};

// Executables in the root are taken in every mode: "default.xbe" always qualifies, "sub/a.xbe"
// only with everything. The extension must arrive in lower case, as disc_name_extension returns
// it; the path is compared byte for byte.
bool is_extracted(PreparationMode mode, std::string_view path, std::string_view extension)
{
    if (mode == PreparationMode::everything)
        return true;
    if (path.find('/') == std::string_view::npos && extension == ".xbe")
        return true;
    return mode == PreparationMode::shaders && path.starts_with("media/") && extension == ".xvu";
}

std::string file_digest(const FileReader& reader, std::uint64_t offset, std::uint64_t size)
{
    return hash_file_prefix(&reader, offset, size, false, {});
}

// The digest must be that of the entry's bytes on the disc. A file already at the target is never
// overwritten: it is either proved equal and counted as reused, or the run fails. A new copy is
// read back from the host and hashed, so an incomplete or altered write is noticed.
void extract(const DiscImage& image, const DiscEntry& entry, std::string_view path, std::string_view digest,
             const fs::path& target, Statistics& statistics)
{
    if (path_exists(target)) {
        const FileReader existing = open_regular_file_reader(target);
        // The size is compared first, so a file of another length is refused without hashing it.
        if (existing.size != entry.size || file_digest(existing, 0, existing.size) != digest)
            fail("Existing extracted file differs from disc: " + std::string(path));
        ++statistics.reused;
        return;
    }
    write_output_file(image.reader, data_offset(entry), entry.size, target);
    const FileReader written = open_input_file(target);
    if (file_digest(written, 0, written.size) != digest)
        fail("Extracted file hash mismatch: " + std::string(path));
    ++statistics.extracted;
}

std::string summary_text(std::uint64_t disc_size, std::string_view disc_digest, std::string_view executable_digest,
                         std::size_t directories, const Statistics& statistics, PreparationMode mode)
{
    std::string out = fmt::format(
        "{{\"format\":\"qorn-disc-preparation-v1\",\"complete\":true,\"disc_size\":{},\"disc_sha256\":{},"
        "\"executable_sha256\":{},\"files\":{},\"directories\":{},\"file_bytes\":{},\"extracted\":{},"
        "\"reused\":{},\"extract_all\":{},\"extensions\":[",
        disc_size, json_escape(disc_digest), json_escape(executable_digest), statistics.files, directories,
        statistics.file_bytes, statistics.extracted, statistics.reused,
        mode == PreparationMode::everything ? "true" : "false");
    bool first = true;
    for (const auto& [extension, counts] : statistics.extensions) {
        out += fmt::format("{}{{\"extension\":{},\"files\":{},\"bytes\":{}}}", first ? "" : ",",
                           json_escape(extension), counts.first, counts.second);
        first = false;
    }
    return out + "]}";
}

// The newline belongs to the file alone; the caller's text, which run_prepare_command also
// returns, stays without it.
void publish_text(const fs::path& path, const std::string& text)
{
    const std::string file = text + "\n";
    publish_output_file(path, bytes_of(file), true);
}

} // namespace

// Anything from the first ':' on is ignored, and a dot that begins the name starts no extension.
// So "A.TAR.GZ" gives ".gz", "a.b:c.d" gives ".b", ".profile" gives "" and "name." gives ".".
std::string disc_name_extension(std::string_view name)
{
    name = name.substr(0, name.find(':'));
    if (name.size() <= 1 || name == "..")
        return {};
    if (name.back() == '.')
        return ".";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string extension(name.substr(dot));
    // Lowers ASCII letters only, so the result depends on no locale and other bytes stay as
    // stored.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::string run_prepare_command(const fs::path& iso, const fs::path& output, PreparationMode mode,
                                const TargetKnowledge& knowledge)
{
    // The image is opened and its executable verified before the folder is created, so a throw
    // from either leaves the output location untouched.
    DiscImage image = open_xiso(iso);
    const DiscEntry executable = verify_default_xbe(image, knowledge);
    create_folders(output);

    Inventory inventory(output / "disc-index.tsv");
    Statistics statistics;
    // The walk is breadth-first. A directory that two entries name, or that contains itself,
    // would be walked again and again: each one is walked once or the disc is refused.
    std::vector<std::pair<std::string, DiscEntry>> queue{{std::string(), image.root}};
    // Start sectors of the non-empty directories visited so far. Directories of size 0 are exempt,
    // so several of them may name the same sector.
    std::set<std::uint32_t> walked;
    for (std::size_t index = 0; index < queue.size(); ++index) {
        if (queue.size() > max_directories)
            fail("Disc exceeds directory limit");
        // Copied out of the queue, because emplace_back below may reallocate it and leave a
        // reference dangling.
        const DiscEntry directory = queue[index].second;
        const std::string directory_path = queue[index].first;
        if (directory.size != 0 && !walked.insert(directory.start_sector).second)
            fail("Cyclic or shared directory node");
        // A copy: a later parse may replace a list that the image did not cache.
        const std::vector<DiscEntry> entries = parse_disc_directory(image, directory);
        for (const DiscEntry& entry : entries) {
            // Files in the root get no slash, which is how is_extracted recognises them.
            std::string path = directory_path.empty() ? entry.name : directory_path + "/" + entry.name;
            if (entry.is_directory()) {
                queue.emplace_back(std::move(path), entry);
                continue;
            }
            if (++statistics.files > max_files)
                fail("Disc exceeds file limit");
            statistics.file_bytes += entry.size;
            const std::string extension = disc_name_extension(entry.name);
            auto& counts = statistics.extensions[extension];
            ++counts.first;
            counts.second += entry.size;
            // Hashed even when the file is not extracted, since its inventory row needs the digest
            // and extract compares against it.
            const std::string digest = file_digest(image.reader, data_offset(entry), entry.size);
            inventory.add(path, entry, digest);
            if (!is_extracted(mode, path, extension))
                continue;
            // The verified executable is saved as "default.xbe" however the disc spells its name,
            // because the parse after the walk opens exactly that name, and host file systems may
            // distinguish case.
            const bool verified = directory_path.empty() && entry.name == executable.name;
            extract(image, entry, path, digest, verified ? output / "default.xbe" : output / path, statistics);
        }
    }
    // From here the inventory stands under its final name, even if a later step throws.
    inventory.publish();

    // Parses the host copy rather than the disc, so that a file reused from an earlier run is
    // checked against the target too.
    const Xbe extracted = parse_xbe(output / "default.xbe");
    if (!is_verified_target(extracted, knowledge))
        fail("Disc executable differs from supported target");
    // The queue is never shortened, so its size is the number of directories walked, including the
    // root.
    const std::string summary =
        summary_text(image.reader.size, file_digest(image.reader, 0, image.reader.size), extracted.sha256,
                     queue.size(), statistics, mode);
    publish_text(output / "disc-summary.json", summary);
    publish_text(output / "executable.json", run_inspect_command(extracted, knowledge));
    return summary;
}

} // namespace qorn::inspection
