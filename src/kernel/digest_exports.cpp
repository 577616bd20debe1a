// SHA-1 and HMAC-SHA1 over guest memory, with the incremental context kept by the game.
#include <cstring>

#include "io/sha1.h"
#include "kernel/services.h"

namespace qorn::Xbox {
namespace {

// A guest range as one host range; an empty range is not looked at.
std::span<const std::uint8_t> guest_range(Memory& memory, std::uint32_t address,
                                          std::uint32_t length)
{
    if (length == 0)
        return {};
    return {memory.access(address, length), length};
}

// The context is copied out whole and worked on as a host object, so the guest address needs no
// host alignment and guest memory changes only when store_context runs.
ShaContext load_context(Memory& memory, std::uint32_t address)
{
    ShaContext context;
    std::memcpy(&context, memory.access(address, sizeof(context)), sizeof(context));
    return context;
}

void store_context(Memory& memory, std::uint32_t address, const ShaContext& context)
{
    std::memcpy(memory.access(address, sizeof(context)), &context, sizeof(context));
}

} // namespace

void xc_sha_init(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    ShaContext context = load_context(memory, address);
    sha1_init(context);
    store_context(memory, address, context);
    return_from_service(cpu, memory, 1);
}

void xc_sha_update(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    const std::uint32_t data = service_argument(cpu, memory, 1);
    const std::uint32_t length = service_argument(cpu, memory, 2);
    ShaContext context = load_context(memory, address);
    // With a length of zero the data address is not looked at, so a null or unmapped one is
    // accepted; the context is still read and written back unchanged.
    if (length != 0)
        sha1_update(context, guest_range(memory, data, length));
    store_context(memory, address, context);
    return_from_service(cpu, memory, 3);
}

void xc_sha_final(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    const std::uint32_t digest_address = service_argument(cpu, memory, 1);
    ShaContext context = load_context(memory, address);
    // The output range is resolved before the hash is finished, so an address refused at this
    // point leaves the guest's context as it was.
    std::uint8_t* digest_view = memory.access(digest_address, 20);
    const Sha1Digest digest = sha1_final(context);
    std::memcpy(digest_view, digest.data(), digest.size());
    // The context goes back after the digest, so if the two guest ranges overlap, the context
    // bytes win.
    store_context(memory, address, context);
    return_from_service(cpu, memory, 2);
}

// The arguments are key address and length, two address and length pairs for the message parts,
// and the digest address.
void xc_hmac(State& state, Cpu& cpu, Memory& memory)
{
    std::uint32_t arguments[7];
    for (unsigned i = 0; i < 7; ++i)
        arguments[i] = service_argument(cpu, memory, i);
    // A longer key is cut, not hashed down first: an 80-byte key gives the same digest as its
    // first 64 bytes alone.
    const std::uint32_t key_length = arguments[1] > 64 ? 64 : arguments[1];
    const auto key = guest_range(memory, arguments[0], key_length);
    const auto first = guest_range(memory, arguments[2], arguments[3]);
    const auto second = guest_range(memory, arguments[4], arguments[5]);
    std::uint8_t* digest_view = memory.access(arguments[6], 20);
    // The digest is complete in a host object before any guest byte is written, so the output may
    // overlap the key or either message part.
    const Sha1Digest digest = hmac_sha1(key, first, second);
    std::memcpy(digest_view, digest.data(), digest.size());
    return_from_service(cpu, memory, 7);
}

} // namespace qorn::Xbox
