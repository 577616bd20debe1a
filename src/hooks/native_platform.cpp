/*
 * Routes a native routine's guest address to a host service: the address is looked up in the
 * binding table, the name found there picks the route, and the callback on the host state takes
 * what has no route. Mounting the utility drive is handled here, from mapping the title's device
 * path to a host directory, through optional emptying, to registering the drive link and returning
 * to the guest. Refusals are thrown as `NativeBoundary`, failures of the directory walk as
 * `fs::filesystem_error`.
 */
#include "hooks/native_platform.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "audio/sound_bridge.h"
#include "hooks/host_provider.h"
#include "input/input_bridge.h"
#include "io/xbe.h"
#include "kernel/io/manager.h"
#include "nv2a/graphics_bridge.h"
#include "recording/performance_recorder.h"
#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"
#include "runtime/native_bindings.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view utility_partition = "\\Device\\Harddisk0\\Partition3\\";
constexpr std::string_view utility_link = "\\??\\Z:";
// Entries a clean request may remove; a title's cache holds far fewer.
constexpr std::size_t utility_cleanup_limit = 4096;

enum class Route { utility_drive, sound, graphics, input, none };

// Matches whole families by prefix and single routines by full name. An unmatched name gives
// `none`, which is not yet an error, since the dispatcher then tries the callback.
Route route_of(std::string_view name)
{
    if (name == "XMountUtilityDrive")
        return Route::utility_drive;
    if (name.starts_with("DirectSound") || name.starts_with("IDirectSound") || name == "CDirectSound_DoWork")
        return Route::sound;
    if (name.starts_with("D3D_"))
        return Route::graphics;
    if (name.starts_with("XInput") || name == "XGetDeviceChanges" || name == "XInitDevices" || name == "XGetDevices")
        return Route::input;
    return Route::none;
}

bool missing(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Refuses before anything is removed when the walk meets a link, an entry whose attributes
// cannot be read, or more entries than a title's cache holds.
void check_cleanup_bounded(const fs::path& title_directory, std::uint32_t routine)
{
    const auto refuse = [routine] {
        throw NativeBoundary(routine, "utility cache cleanup is not bounded to ordinary title files");
    };
    std::size_t entries = 0;
    std::error_code error;
    // With no options set, the walk does not descend through directory links and reports a denied
    // directory as an error instead of skipping it.
    fs::recursive_directory_iterator walk(title_directory, fs::directory_options::none, error);
    if (error)
        throw fs::filesystem_error("Cannot walk the utility cache", title_directory, error);
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            throw fs::filesystem_error("Cannot walk the utility cache", title_directory, error);
        if (++entries > utility_cleanup_limit)
            refuse();
        std::error_code status_error;
        const fs::file_status status = walk->symlink_status(status_error);
        if (status_error || fs::is_symlink(status))
            refuse();
    }
    // A failed increment turns the iterator into the end value, which ends the loop before its own
    // check can run, so the error has to be picked up here.
    if (error)
        throw fs::filesystem_error("Cannot walk the utility cache", title_directory, error);
}

void clean_title_directory(const fs::path& title_directory, const fs::path& cache,
                           const std::string& title, std::uint32_t routine)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(title_directory, error);
    if (error && missing(error))
        return;
    if (error)
        throw fs::filesystem_error("Cannot query the utility cache", title_directory, error);
    if (!fs::exists(status))
        return;
    // Resolving both parents catches a path that reaches elsewhere through links or dot segments.
    // The last component must also be this title's name, so that neither the cache root nor
    // another title's directory is accepted.
    if (fs::weakly_canonical(title_directory.parent_path()) != fs::weakly_canonical(cache)
        || title_directory.filename() != title)
        throw NativeBoundary(routine, "utility cache cleanup leaves its title directory");
    if (fs::is_symlink(status))
        throw NativeBoundary(routine, "utility cache cleanup is not bounded to ordinary title files");
    check_cleanup_bounded(title_directory, routine);
    // Removal starts after the whole tree has been walked, so a refusal leaves the files in place.
    fs::remove_all(title_directory);
}

} // namespace

void mount_utility_drive(Xbox::State& state, Cpu& cpu, std::uint32_t routine)
{
    Memory& memory = state.memory;
    // Eight upper-case hex digits with leading zeros: 0x1A2B becomes 00001A2B, used in the device
    // path and as the expected directory name.
    const std::string title = fmt::format("{:08X}", state.xbe.title_id);
    const std::string device = std::string(utility_partition) + title;
    const std::optional<fs::path> title_directory = Xbox::map_writable_path(state, cpu, device);
    if (!title_directory)
        throw NativeBoundary(routine, "native utility drive has no valid storage path");

    const fs::path cache = state.storage_root / "CACHE" / "PARTITION3";
    fs::create_directories(cache);
    if (memory.load<std::uint32_t>(cpu.registers[esp] + 4) != 0)
        clean_title_directory(*title_directory, cache, title, routine);
    fs::create_directories(*title_directory);

    // Mounting again is accepted when the link already names this title's device, compared with
    // folded names; another target is refused.
    const auto link = state.symbolic_links.find(std::string(utility_link));
    if (link == state.symbolic_links.end()) {
        state.symbolic_links.emplace(std::string(utility_link), device);
    } else if (Xbox::fold_object_name(link->second) != Xbox::fold_object_name(device)) {
        throw NativeBoundary(routine, "utility drive is mounted to another title");
    }

    // Stdcall return: 1 in eax, and esp moves past the return address and the one 4-byte argument,
    // 8 bytes in all. The return address is read before esp changes.
    cpu.registers[eax] = 1;
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 8;
}

void dispatch_native_platform(Xbox::State& state, Cpu& cpu, std::uint32_t routine)
{
    PerfScope scope(state.host.performance, phase_platform_services, routine);
    const NativeBinding* first = native_bindings.data();
    const NativeBinding* end = first + native_bindings.size();
    const NativeBinding* row = find_native_binding(first, end, routine, offsetof(NativeBinding, address));
    if (row != end) {
        const std::string_view name = row->name;
        switch (route_of(name)) {
        case Route::utility_drive:
            mount_utility_drive(state, cpu, routine);
            return;
        case Route::sound:
            dsound_call(state, cpu, name.data(), name.size());
            return;
        case Route::graphics:
            graphics_call(state, cpu, name.data(), name.size());
            return;
        case Route::input:
            input_call(state, cpu, routine);
            return;
        case Route::none:
            break;
        }
    }
    if (state.host.native_platform_callback) {
        state.host.native_platform_callback(cpu, state.memory, routine);
        return;
    }
    throw NativeBoundary(routine, "native platform function is not bound");
}

void native_platform(Cpu& cpu, Memory& memory, std::uint32_t routine)
{
    Xbox::State& state = require_host_provider(cpu, memory, routine, "native platform API");
    // Lives until the dispatch ends, by return or by exception, so that the handlers run under the
    // host's floating-point state.
    HostFloatingScope host(cpu.floating);
    dispatch_native_platform(state, cpu, routine);
}

} // namespace qorn
