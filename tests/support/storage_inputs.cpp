#include "support/storage_inputs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "host/storage_tree.h"
#include "support/kernel_state_fixture.h"
#include "support/parser_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

// Reads the script of check_save_storage_input; past its end every byte reads as zero.
class Script {
public:
    explicit Script(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool more() const { return at_ < bytes_.size(); }
    std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

    // Names of up to 11 bytes of any value. A first byte from 0xF0 up picks one of the names
    // made so far instead, the next byte flipping the case of its letters, so that lookups
    // often find something.
    std::string name(const std::vector<std::string>& known)
    {
        const std::uint8_t length = byte();
        if (length >= 0xF0 && !known.empty()) {
            std::string picked = known[(length - 0xF0u) % known.size()];
            const std::uint8_t cases = byte();
            for (std::size_t i = 0; i < picked.size(); ++i)
                if ((cases >> (i % 8) & 1) != 0 && std::isalpha(static_cast<unsigned char>(picked[i])))
                    picked[i] ^= 0x20;
            return picked;
        }
        std::string text;
        for (std::uint8_t i = 0; i < length % 12; ++i)
            text.push_back(static_cast<char>(byte()));
        return text;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Identity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const Identity&) const = default;
};

Identity identity_of(const struct stat& info)
{
    return {info.st_dev, info.st_ino};
}

// Everything below `folder`, by identity, and the bytes of its files.
std::map<Identity, std::string> snapshot(const fs::path& folder)
{
    std::map<Identity, std::string> found;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0)
        found[identity_of(info)] = folder.filename().string();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue;
        std::string content = entry.path().lexically_relative(folder).string();
        if (S_ISREG(info.st_mode)) {
            const std::vector<std::uint8_t> bytes = read_file(entry.path());
            content += "=" + std::string(bytes.begin(), bytes.end());
        }
        found[identity_of(info)] = content;
    }
    return found;
}

// One storage root below a fresh folder, with a folder beside it that the storage must never
// reach.
struct StorageWorld {
    TempDirectory folder;
    fs::path root = folder / "root";
    fs::path outside = folder / "outside";
    std::vector<std::string> names;

    StorageWorld()
    {
        fs::create_directories(root);
        fs::create_directories(outside / "inner");
        write_file(outside / "secret", "kept");
    }

    void check_identity(int descriptor, const std::map<Identity, std::string>& outside_entries) const
    {
        struct stat info {};
        if (::fstat(descriptor, &info) != 0)
            fault("an opened storage file cannot be examined");
        if (outside_entries.contains(identity_of(info)))
            fault("the storage opened something outside its root: " + outside_entries.at(identity_of(info)));
    }
};

host::StorageOpenRequest request_of(std::uint8_t choice)
{
    host::StorageOpenRequest request;
    request.disposition = static_cast<host::StorageDisposition>(1 + choice % 5);
    request.access = (choice & 0x08) != 0 ? 0x3 : 0x1;
    request.share = 0x7;
    request.delete_on_close = (choice & 0x10) != 0;
    return request;
}

void check_listing(const host::File& directory, const std::map<Identity, std::string>& outside_entries,
                   const StorageWorld& world)
{
    std::vector<host::StorageListEntry> entries;
    if (host::list_storage_directory(directory, 64, entries) != 0)
        return;
    for (const host::StorageListEntry& entry : entries) {
        if (!host::is_storage_name(entry.name))
            fault("a listed name is none the storage accepts");
        if (entry.directory && entry.link)
            fault("a listed entry is both a folder and a link");
        if (entry.link && (entry.attributes & host::attribute_reparse_point) == 0)
            fault("a listed link lacks the reparse attribute");
    }
    world.check_identity(directory.descriptor(), outside_entries);
}

} // namespace

std::string check_storage_key_input(std::span<const std::uint8_t> bytes)
{
    static KernelFixture fixture;
    fixture.state.reset();
    // A state maps its views into the guest memory it is given: each one needs a fresh one.
    fixture.memory = std::make_unique<Memory>(0, std::span(fixture.ram));
    fs::remove_all(fixture.storage);
    fs::create_directories(fixture.storage);
    const fs::path key = fixture.storage / "storage.key";
    const std::span<const std::uint8_t> content = bytes.empty() ? bytes : bytes.subspan(1);
    const std::uint8_t form = bytes.empty() ? 1 : bytes[0] % 4;
    if (form == 0)
        write_file(key, content);
    else if (form == 2)
        fs::create_directories(key / "inner");
    else if (form == 3) {
        write_file(fixture.folder / "elsewhere.key", content);
        fs::create_symlink(fixture.folder / "elsewhere.key", key);
    }
    try {
        fixture.build();
    } catch (const std::exception& error) {
        const std::string message = expect_refusal(
            error, {"Invalid storage.key; preserve it with your saves", "Native save identity is a reparse point"},
            {"Cannot open "});
        if (form == 0 && content.size() == 32)
            fault("a key of 32 bytes was refused: " + message);
        if (form == 1)
            fault("a missing key was not created: " + message);
        return message;
    }
    fixture.state.reset();
    const std::vector<std::uint8_t> stored = read_file(key);
    if (form == 0 && !std::equal(stored.begin(), stored.end(), content.begin(), content.end()))
        fault("an accepted key was changed");
    if ((form != 0 && form != 1) || stored.size() != 32)
        fault("a key other than 32 bytes in a file was accepted");
    return "";
}

std::string check_save_storage_input(std::span<const std::uint8_t> bytes)
{
    StorageWorld world;
    const std::map<Identity, std::string> outside_before = snapshot(world.outside);
    Script script(bytes);
    std::vector<fs::path> folders = {world.root};
    std::vector<std::string> known;
    int operations = 0;
    while (script.more() && ++operations <= 64) {
        const std::uint8_t operation = script.byte();
        // An open with delete-on-close may have removed the folder being filled.
        while (folders.size() > 1 && !fs::is_directory(fs::symlink_status(folders.back())))
            folders.pop_back();
        fs::create_directories(world.root);
        const fs::path here = folders.back();
        // A name for a new entry here, or none when the script's name cannot be one.
        auto new_name = [&]() -> std::optional<std::string> {
            std::string name = script.name(known);
            if (!host::is_storage_name(name) || fs::exists(fs::symlink_status(here / name)))
                return std::nullopt;
            known.push_back(name);
            return name;
        };
        switch (operation % 6) {
        case 0:
            if (const std::optional<std::string> name = new_name()) {
                fs::create_directory(here / *name);
                folders.push_back(here / *name);
            }
            break;
        case 1:
            if (folders.size() > 1)
                folders.pop_back();
            break;
        case 2: {
            const std::optional<std::string> name = new_name();
            const std::uint8_t size = script.byte();
            if (name)
                write_file(here / *name, std::vector<std::uint8_t>(size % 64, size));
            break;
        }
        case 3: {
            const std::optional<std::string> name = new_name();
            const std::uint8_t target = script.byte();
            const fs::path targets[] = {fs::relative(world.outside, here), world.outside, world.outside / "secret",
                                        ".", here.filename(), "missing", fs::relative(world.outside / "inner", here)};
            if (name)
                fs::create_symlink(targets[target % std::size(targets)], here / *name);
            break;
        }
        default: {
            host::StoragePath path;
            const std::uint8_t count = script.byte() % 4;
            for (std::uint8_t i = 0; i < count; ++i)
                path.push_back(script.name(known));
            const std::map<Identity, std::string> outside_entries = snapshot(world.outside);

            const host::ResolvedStoragePath resolved = host::resolve_storage_path(world.root, path);
            if (resolved.existing > path.size() || resolved.components.size() != path.size() ||
                (resolved.link && *resolved.link >= resolved.existing))
                fault("a resolved path disagrees with the path it came from");
            std::uint32_t attributes = 0;
            host::storage_attributes(world.root, path, attributes);
            if (operation % 6 == 5 && !path.empty())
                host::create_storage_directory(world.root, path);

            host::OpenedStorageFile opened =
                host::open_storage_file(world.root, path, request_of(operation % 6 == 5 ? script.byte() : 0x03));
            if (opened.error != 0) {
                if (opened.file.is_open())
                    fault("a refused open left a file open");
                break;
            }
            world.check_identity(opened.file.descriptor(), outside_entries);
            if (opened.directory) {
                check_listing(opened.file, outside_entries, world);
            } else {
                std::uint8_t chunk[16];
                std::uint32_t read = 0;
                host::read_storage_file(opened.file, 0, chunk, read);
                if (read > sizeof chunk)
                    fault("a read returned more bytes than asked for");
            }
            break;
        }
        }
    }
    if (snapshot(world.outside) != outside_before)
        fault("something outside the storage root was changed");
    return "";
}

std::vector<std::uint8_t> seed_storage_key()
{
    std::vector<std::uint8_t> bytes(33, 0x5A);
    bytes[0] = 0;
    return bytes;
}

std::vector<std::uint8_t> seed_save_storage()
{
    // Folders UDATA/4d530004 with a save file, links out of the root and back into it, then
    // lookups in other case, opens that create and a listing of every folder.
    const std::vector<std::uint8_t> text = {
        0, 5, 'U', 'D', 'A', 'T', 'A',                    // folder UDATA, entered
        0, 8, '4', 'd', '5', '3', '0', '0', '0', '4',     // folder 4d530004 in it, entered
        2, 8, 'S', 'a', 'v', 'e', 'M', 'e', 't', 'a', 20, // a save file of 20 bytes
        3, 3, 'o', 'u', 't', 0,                           // a link out of the root, relative
        3, 4, 'b', 'a', 'c', 'k', 3,                      // a link to its own folder
        3, 3, 'k', 'e', 'y', 2,                           // a link to a file outside
        1, 1,                                             // back to the root
        4, 3, 0xF0, 0x1F, 0xF1, 0x00, 0xF2, 0xFF,         // the save, named in other case
        4, 3, 0xF0, 0, 0xF1, 0, 0xF3, 0,                  // the outward link
        4, 3, 0xF0, 0, 0xF1, 0, 0xF4, 0,                  // the link to its own folder
        5, 3, 0xF0, 0, 0xF3, 0, 3, 'n', 'e', 'w', 0x0A,   // a file created past the link
        5, 3, 0xF0, 0, 0xF1, 0, 3, 'n', 'e', 'w', 0x0A,   // a file created beside the save
        5, 2, 0xF0, 0, 4, 'd', 'i', 'r', '2', 0x01,       // a folder created
        4, 0,                                             // the root, listed
        4, 2, 0xF0, 0, 0xF1, 0,                           // the save folder, listed
    };
    return text;
}

} // namespace qorn::test
