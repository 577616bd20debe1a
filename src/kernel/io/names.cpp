// Guest object names, the symbolic link table and the resolution of guest paths onto the
// disc image and the save storage.
#include <array>

#include <sys/stat.h>

#include "kernel/io/manager.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

// Turns names held in guest memory into object paths and decides where such a path leads.
// resolve_object_name reads the name, makes it absolute and rewrites it through
// state.symbolic_links, the table that the create and delete services edit. The result can then be
// given to disc_relative_path or to map_writable_path, and each answers nullopt for a path outside
// its own device. Matching uses a folded copy while the result keeps the original spelling, which
// works because folding never changes the length.
constexpr std::size_t link_rewrite_limit = 15;
constexpr std::string_view disc_device = "\\DEVICE\\CDROM0";
constexpr std::string_view partition_prefix = "\\DEVICE\\HARDDISK0\\PARTITION";

// Reduces each run of backslashes to one, at the start of the name as well, so joining two parts
// with an extra separator does no harm.
void collapse_separators(std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\' && !out.empty() && out.back() == '\\')
            continue;
        out.push_back(c);
    }
    name = std::move(out);
}

bool is_reserved_device_name(std::string_view component)
{
    // Only the part before the first dot counts, in upper case: "con.txt" gives "CON" and is
    // reserved, while "COM10" has five characters and is not.
    const std::string stem = fold_object_name(component.substr(0, component.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1'
        && stem[3] <= '9';
}

enum class ComponentCheck { accepted, refused, non_ascii };

// Judges one path component for use as a host file name. The checks for refusal by form come
// before the character scan, so "a:é" is refused and not reported as non_ascii; control characters
// and 0x7F do count as non_ascii.
ComponentCheck check_writable_component(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        return ComponentCheck::refused;
    if (component.back() == ' ' || component.back() == '.')
        return ComponentCheck::refused;
    // '/' cannot come from the guest's own separators (they are replaced), only from a link
    // target; on the host it would be a separator and could climb out of the storage root.
    if (component.find_first_of(":*?\"<>|/") != std::string_view::npos)
        return ComponentCheck::refused;
    for (unsigned char c : component) {
        if (c < 0x20 || c > 0x7E)
            return ComponentCheck::non_ascii;
    }
    if (is_reserved_device_name(component))
        return ComponentCheck::refused;
    return ComponentCheck::accepted;
}

bool is_symbolic_link(const std::filesystem::path& path)
{
    // lstat looks at the link itself instead of its target. A path that does not exist counts as
    // no link.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

// Gives the form in which names are compared: backslashes and ASCII upper case, with other bytes
// untouched. The length must stay the same, because callers apply offsets found in the folded copy
// to the original.
std::string fold_object_name(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        if (c == '/')
            c = '\\';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

// Reads a 16-bit byte length, a 16-bit maximum at +2 and a buffer address at +4. A null address or
// a zero length gives an empty string without loading the buffer address.
std::string read_counted_guest_string(State& state, const Cpu& cpu, std::uint32_t address)
{
    if (address == 0)
        return {};
    const std::uint16_t length = state.memory.load<std::uint16_t>(address);
    const std::uint16_t maximum = state.memory.load<std::uint16_t>(address + 2);
    if (maximum < length)
        throw NativeBoundary(cpu.eip, "invalid counted guest string");
    if (length == 0)
        return {};
    const std::uint32_t buffer = state.memory.load<std::uint32_t>(address + 4);
    const std::uint8_t* bytes = state.memory.access(buffer, length);
    std::string text(reinterpret_cast<const char*>(bytes), length);
    if (text.find('\0') != std::string::npos)
        throw NativeBoundary(cpu.eip, "embedded zero in guest object name");
    return text;
}

void io_create_symbolic_link(State& state, Cpu& cpu, Memory& memory)
{
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 2, status); };
    // The link name is stored folded, so lookup ignores case, but the target keeps the guest's
    // spelling.
    const std::string link = fold_object_name(
        read_counted_guest_string(state, cpu, service_argument(cpu, memory, 0)));
    if (link.empty() || link[0] != '\\')
        return finish(status_invalid_parameter);
    const std::string target = read_counted_guest_string(state, cpu, service_argument(cpu, memory, 1));
    if (target.empty() || target[0] != '\\')
        return finish(status_invalid_parameter);
    // emplace leaves an existing entry alone, so a second link of the same name is a collision and
    // does not replace the first target.
    if (!state.symbolic_links.emplace(link, target).second)
        return finish(status_object_name_collision);
    finish(status_success);
}

void io_delete_symbolic_link(State& state, Cpu& cpu, Memory& memory)
{
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 1, status); };
    const std::string link = fold_object_name(
        read_counted_guest_string(state, cpu, service_argument(cpu, memory, 0)));
    if (link.empty() || link[0] != '\\')
        return finish(status_invalid_parameter);
    finish(state.symbolic_links.erase(link) != 0 ? status_success : status_object_name_not_found);
}

// Reads the root handle at +0 and the name's address at +4 of the attributes. Gives nullopt for
// null attributes, or for a relative name whose root handle is not an open directory. With
// follow_links false the name comes back absolute and tidied but not rewritten, so it can name a
// link itself.
std::optional<std::string> resolve_object_name(State& state, const Cpu& cpu,
                                               std::uint32_t attributes, bool follow_links)
{
    if (attributes == 0)
        return std::nullopt;
    std::string name = read_counted_guest_string(state, cpu, state.memory.load<std::uint32_t>(attributes + 4));
    const std::uint32_t root = state.memory.load<std::uint32_t>(attributes);
    if (root == root_directory_dos_devices && (name.empty() || name[0] != '\\')) {
        name = "\\??\\" + name;
    } else if ((name.empty() || name[0] != '\\') && root != 0) {
        auto found = state.handles.find(root);
        if (found == state.handles.end() || found->second.kind != ObjectKind::file
            || !found->second.open_file || !found->second.open_file->entry.is_directory())
            return std::nullopt;
        name = found->second.open_file->guest_path + "\\" + name;
    }
    if (name.size() > 1 && name[0] != '\\' && name[1] == ':')
        name = "\\??\\" + name;
    for (char& c : name) {
        if (c == '/')
            c = '\\';
    }
    collapse_separators(name);
    if (!follow_links)
        return name;
    for (std::size_t rewrites = 0;;) {
        const std::string folded = fold_object_name(name);
        const std::pair<const std::string, std::string>* match = nullptr;
        for (const auto& link : state.symbolic_links) {
            const std::string& key = link.first;
            if (folded == key
                || (folded.size() > key.size() && folded.starts_with(key) && folded[key.size()] == '\\')) {
                match = &link;
                break;
            }
        }
        if (match == nullptr)
            return name;
        name = match->second + name.substr(match->first.size());
        collapse_separators(name);
        // A target may itself start with a link, so the search begins again after each rewrite.
        // Fifteen rewrites are allowed; the sixteenth throws, which ends a cycle.
        if (++rewrites > link_rewrite_limit)
            throw NativeBoundary(cpu.eip, "cyclic guest symbolic links");
    }
}

// Returns the path below the disc device in its original spelling. An empty string means the
// disc's root and nullopt a path that is not on the disc or has a refused component.
std::optional<std::string> disc_relative_path(std::string_view path)
{
    const std::string folded = fold_object_name(path);
    if (folded == disc_device)
        return std::string();
    if (folded.size() < disc_device.size() + 1 || !folded.starts_with(disc_device)
        || folded[disc_device.size()] != '\\')
        return std::nullopt;
    std::string rest(path.substr(disc_device.size() + 1));
    if (!rest.empty() && rest.back() == '\\')
        rest.pop_back();
    if (rest.empty())
        return rest;
    std::size_t start = 0;
    // The bound includes rest.size() so that a separator still left at the end yields an empty
    // component and is refused; one trailing backslash was already dropped.
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string_view component = std::string_view(rest).substr(start, end - start);
        // A '/' (from a link target) would split the component again in the disc reader.
        if (component.empty() || component == "." || component == ".."
            || component.find_first_of(":/") != std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
    return rest;
}

std::optional<host::StoragePath> map_writable_components(State& state, const Cpu& cpu,
                                                         std::string_view path)
{
    const std::string folded = fold_object_name(path);
    if (folded.size() < partition_prefix.size() + 1 || !folded.starts_with(partition_prefix))
        return std::nullopt;
    const char partition = folded[partition_prefix.size()];
    if (partition != '1' && partition != '3' && partition != '4' && partition != '5')
        return std::nullopt;
    // The partition number must be one digit: "Partition1" and "Partition1\a" pass, "Partition10"
    // does not.
    if (folded.size() > partition_prefix.size() + 1 && folded[partition_prefix.size() + 1] != '\\')
        return std::nullopt;

    if (is_symbolic_link(state.storage_root))
        throw NativeBoundary(cpu.eip, "native storage root is a reparse point");
    host::StoragePath components;
    // Partition 1 is the storage root itself, the others live below CACHE:
    // "\Device\Harddisk0\Partition3\a" gives CACHE, PARTITION3, a.
    if (partition != '1') {
        components.push_back("CACHE");
        components.push_back(std::string("PARTITION") + partition);
    }
    const std::size_t fixed = components.size();

    ComponentCheck failure = ComponentCheck::accepted;
    // Skips the digit and the separator. For a bare "...\Partition1" this lies one past the end,
    // so the loop does not run and the partition root is meant. A single trailing backslash
    // likewise adds no component.
    const std::size_t begin = partition_prefix.size() + 2;
    for (std::size_t start = begin; start < path.size();) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // The loop stops at the first bad component, but its failure is held back until the
        // accepted ones before it have been checked for links. A link therefore throws even when a
        // later component would be refused.
        failure = check_writable_component(component);
        if (failure != ComponentCheck::accepted)
            break;
        components.emplace_back(component);
        start = end + 1;
    }

    host::ResolvedStoragePath resolved = host::resolve_storage_path(state.storage_root, components);
    if (resolved.link) {
        // The link value is the index of the offending component; with fixed components present, 0
        // is CACHE and 1 the partition directory.
        if (*resolved.link == 0 && fixed != 0)
            throw NativeBoundary(cpu.eip, "native cache root is a reparse point");
        if (*resolved.link == 1 && fixed != 0)
            throw NativeBoundary(cpu.eip, "native cache partition is a reparse point");
        throw NativeBoundary(cpu.eip, "writable guest path crosses a reparse point");
    }
    if (failure == ComponentCheck::non_ascii)
        throw NativeBoundary(cpu.eip, "non-ASCII writable filename requires an explicit guest encoding");
    if (failure == ComponentCheck::refused)
        return std::nullopt;
    // A member of a local is not moved implicitly, so std::move saves a copy.
    return std::move(resolved.components);
}

// Joins the mapped components onto the storage root. For the root of partition 1 that is the
// storage root itself.
std::optional<std::filesystem::path> map_writable_path(State& state, const Cpu& cpu,
                                                       std::string_view path)
{
    std::optional<host::StoragePath> components = map_writable_components(state, cpu, path);
    if (!components)
        return std::nullopt;
    std::filesystem::path host_path = state.storage_root;
    for (const std::string& component : *components)
        host_path /= component;
    return host_path;
}

} // namespace qorn::Xbox
