// The reader of the regular file at a path itself, as the game files and the settings that an
// installation keeps are read: it refuses, at the open, every entry that is not such a file,
// a link among them even where a check before it saw none (one put there in between is never
// followed), and never waits on a pipe.
#include "host/file.h"
#include "io/file_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// A socket listening at `path`, closed with the object.
class ListeningSocket {
public:
    // Creates the entry by binding to the path, which must not exist yet. Throws when the path is
    // too long or a socket call fails.
    explicit ListeningSocket(const std::filesystem::path& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The size must stay below the array's, leaving room for the terminating zero. On Linux
        // the array has 108 bytes, so 107 is the longest path.
        if (path.native().size() >= sizeof(address.sun_path))
            throw std::invalid_argument("socket path too long: " + path.string());
        std::memcpy(address.sun_path, path.c_str(), path.native().size());
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(descriptor_, 1) != 0) {
            // The reason is taken before close, which may change errno. The descriptor is closed
            // here because the destructor does not run for an object whose constructor throws.
            const std::string reason = std::strerror(errno);
            if (descriptor_ >= 0)
                ::close(descriptor_);
            throw std::runtime_error("cannot listen at " + path.string() + ": " + reason);
        }
    }
    ~ListeningSocket()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // A copy would close the same descriptor a second time.
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int descriptor_ = -1;
};

// Gives the text of the exception, or "(read)" when the open succeeds, so an entry wrongly
// accepted shows up as a mismatch in the comparison.
std::string refusal_of(const std::filesystem::path& path)
{
    try {
        open_regular_entry_reader(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(read)";
}

TEST(RegularEntryReader, RefusesEveryEntryThatIsNotARegularFileWithItsReason)
{
    TempDirectory folder;
    write_file(folder / "file", "contents");
    // Lives outside the loop so that the socket is still listening while its entry is opened.
    // Declared after the folder, it is closed before the folder goes away.
    std::optional<ListeningSocket> socket;
    struct Case {
        const char* entry;
        std::function<void(const std::filesystem::path&)> make;
        int error;
        const char* reason;
    };
    // A link is refused as ELOOP whether it leads to a file, a folder or nothing, so its target
    // plays no part. The fifo has no writer: a plain blocking open for reading would hang the test
    // there.
    const Case cases[] = {
        {"link to a file", [&](const auto& at) { std::filesystem::create_symlink(folder / "file", at); }, ELOOP,
         "Too many levels of symbolic links"},
        {"link to nothing", [&](const auto& at) { std::filesystem::create_symlink(folder / "absent", at); }, ELOOP,
         "Too many levels of symbolic links"},
        {"link to a folder", [&](const auto& at) { std::filesystem::create_directory_symlink(folder.path(), at); },
         ELOOP, "Too many levels of symbolic links"},
        {"folder", [](const auto& at) { std::filesystem::create_directory(at); }, EISDIR, "Is a directory"},
        {"fifo with no writer", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, EINVAL,
         "Invalid argument"},
        {"socket", [&](const auto& at) { socket.emplace(at); }, ENXIO, "No such device or address"},
        {"nothing", [](const auto&) {}, ENOENT, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Each case gets its own name, as the entries of earlier cases stay in the folder.
        const std::filesystem::path at = folder / (std::string("entry ") + c.entry);
        c.make(at);
        // Cleared so that the code checked below cannot be left over from making the entry.
        errno = 0;
        const host::File file = host::open_regular_entry_for_reading(at);
        EXPECT_FALSE(file.is_open());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        // The same entry is opened again through the throwing reader, which must put the path and
        // the system's reason into its message.
        EXPECT_EQ(refusal_of(at), "Cannot open " + at.string() + " (" + c.reason + ").");
    }
}

TEST(RegularEntryReader, ReadsARegularFile)
{
    TempDirectory folder;
    write_file(folder / "file", "contents");
    const FileReader reader = open_regular_entry_reader(folder / "file");
    EXPECT_EQ(reader.size, 8u);
    EXPECT_EQ(reader.path, folder / "file");
    EXPECT_EQ(read_file_range(reader, 0, reader.size), read_file(folder / "file"));
}

} // namespace
} // namespace qorn::test
