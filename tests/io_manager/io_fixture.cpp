/*
 * Prepares a kernel state on a synthetic disc and calls its file services by number, as guest code
 * would. The constructor writes the image, builds the kernel on it and installs a current thread.
 * After that, allocate hands out guest scratch addresses, the small writers fill them with the
 * structures a service takes, and create, open, read and write pass those addresses to
 * kernel.call. Results come back through guest memory, so the handle and the status block are
 * loaded again after the call.
 */
#include "io_fixture.h"

#include <cstring>

#include <gtest/gtest.h>

namespace qorn::test {

IoFixture::IoFixture(XisoBuilder disc, bool mount, Xbox::HostProvider host)
{
    // The executable has to be added before the image is built, and the image written before the
    // kernel is built on its path. With mount false the path stays empty and no image file is
    // written.
    disc.add_file("default.xbe", kernel.built.bytes);
    disc_image = disc.build();
    std::filesystem::path path;
    if (mount)
        path = disc_image.write(kernel.folder / "disc.iso");
    kernel.build(std::move(host), path);
    auto record = std::make_unique<Xbox::GuestThread>();
    record->owner = &state();
    record->run_state = Xbox::run_running;
    // The raw pointer is taken before the move, because record is null afterwards. The state's
    // thread list then owns the record.
    thread = record.get();
    state().threads.push_back(std::move(record));
    state().current_thread = thread;
}

std::uint32_t IoFixture::allocate(std::uint32_t size)
{
    const std::uint32_t address = next_scratch;
    // Sizes round up to 16 bytes: 5 takes 16, 16 takes 16 and 17 takes 32. A size of 0 does not
    // advance, so the next block would share the address.
    next_scratch += (size + 15) & ~15u;
    return address;
}

std::uint32_t IoFixture::bytes(std::string_view data)
{
    const std::uint32_t address = allocate(static_cast<std::uint32_t>(data.size()) + 1);
    std::memcpy(kernel.memory->access(address, data.size() + 1), data.data(), data.size());
    return address;
}

std::uint32_t IoFixture::counted(std::string_view text)
{
    const std::uint32_t buffer = bytes(text);
    const std::uint32_t address = allocate(8);
    kernel.memory->store<std::uint16_t>(address, static_cast<std::uint16_t>(text.size()));
    kernel.memory->store<std::uint16_t>(address + 2, static_cast<std::uint16_t>(text.size()));
    kernel.store32(address + 4, buffer);
    return address;
}

std::uint32_t IoFixture::attributes(std::string_view name, std::uint32_t root)
{
    const std::uint32_t string = counted(name);
    const std::uint32_t address = allocate(12);
    kernel.store32(address, root);
    kernel.store32(address + 4, string);
    kernel.store32(address + 8, 0x40);
    return address;
}

std::uint32_t IoFixture::status_block()
{
    const std::uint32_t address = allocate(8);
    // The filler is neither zero nor a status the tests expect, so a block that a service left
    // alone shows.
    kernel.store32(address, 0xDDDDDDDD);
    kernel.store32(address + 4, 0xDDDDDDDD);
    return address;
}

std::uint32_t IoFixture::offset(std::int64_t value)
{
    const std::uint32_t address = allocate(8);
    kernel.store32(address, static_cast<std::uint32_t>(value));
    // The low half comes first. For -2 the two words are 0xFFFFFFFE and 0xFFFFFFFF.
    kernel.store32(address + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
    return address;
}

std::string IoFixture::read_bytes(std::uint32_t address, std::uint32_t size)
{
    const std::uint8_t* data = kernel.memory->access(address, size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

OpenResult IoFixture::create(std::string_view path, std::uint32_t access, std::uint32_t disposition,
                             std::uint32_t options, std::uint32_t share)
{
    const std::uint32_t handle = allocate(4);
    kernel.store32(handle, 0);
    const std::uint32_t block = status_block();
    OpenResult result;
    result.status = kernel.call(190, {handle, access, attributes(path), block, 0, 0, share, disposition, options});
    result.handle = kernel.load32(handle);
    result.information = information_of(block);
    // Every create also checks that the block holds the returned status. open makes no such check.
    EXPECT_EQ(status_of(block), result.status);
    return result;
}

OpenResult IoFixture::open(std::string_view path, std::uint32_t access, std::uint32_t options,
                           std::uint32_t share)
{
    const std::uint32_t handle = allocate(4);
    kernel.store32(handle, 0);
    const std::uint32_t block = status_block();
    OpenResult result;
    result.status = kernel.call(202, {handle, access, attributes(path), block, share, options});
    result.handle = kernel.load32(handle);
    result.information = information_of(block);
    return result;
}

std::uint32_t IoFixture::event(std::uint32_t& object)
{
    object = state().allocate_object_slot() | 0x80000000;
    Xbox::initialize_dispatcher_header(state(), object, Xbox::notification_event, 16, 0);
    Xbox::State::ObjectEntry entry{Xbox::ObjectKind::event, object, nullptr, nullptr};
    state().objects.emplace(object, entry);
    return state().new_handle(entry);
}

std::uint32_t IoFixture::read(std::uint32_t handle, const Transfer& transfer, std::uint32_t& block)
{
    block = status_block();
    // Without an offset the service gets a null pointer and goes on from the file's position,
    // which differs from passing an offset of 0.
    const std::uint32_t pointer = transfer.offset ? offset(*transfer.offset) : 0;
    return kernel.call(219, {handle, transfer.event, transfer.apc_routine, transfer.apc_context, block,
                             transfer.buffer, transfer.length, pointer});
}

std::uint32_t IoFixture::write(std::uint32_t handle, const Transfer& transfer, std::uint32_t& block)
{
    block = status_block();
    const std::uint32_t pointer = transfer.offset ? offset(*transfer.offset) : 0;
    return kernel.call(236, {handle, transfer.event, transfer.apc_routine, transfer.apc_context, block,
                             transfer.buffer, transfer.length, pointer});
}

} // namespace qorn::test
