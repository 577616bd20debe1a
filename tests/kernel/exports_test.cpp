// The Ethernet status, runtime-library and digest exports, called with stdcall frames on the
// guest stack.
#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "io/sha1.h"
#include "support/kernel_state_fixture.h"
#include "runtime/exceptions.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

// The test:: qualifier reaches the two-argument helper in the enclosing namespace, which this
// overload hides. The fixed second text makes a missing error show up as a plain string mismatch
// in EXPECT_EQ.
std::string error_of(auto&& action) { return test::error_of(action, "(no error)"); }

// Builds the full text expected from a refused call. The address must be guest_call_site in eight
// upper-case hex digits, so a match also proves that the error names the calling code.
std::string boundary_text(const std::string& text)
{
    return fmt::format("Native boundary at 0x{:08X}: {}", guest_call_site, text);
}

// The single speed fills both directions, so a test that needs them to differ changes the returned
// copy, as slow_receive does.
host::NetworkInterface adapter(bool ethernet, bool connected, std::uint64_t speed)
{
    return {"eth", ethernet, true, true, connected, speed, speed};
}

TEST(EthernetStatus, ReportsTheFirstConnectedWiredAdapter)
{
    struct Case {
        std::vector<host::NetworkInterface> rows;
        std::uint32_t state;
    };
    host::NetworkInterface slow_receive = adapter(true, true, 1'000'000'000);
    slow_receive.receive_speed = 9'999'999;
    host::NetworkInterface virtual_adapter = adapter(true, true, 1'000'000'000);
    virtual_adapter.hardware = false;
    // A connected wired adapter gives 1, plus 2 from 100'000'000 upwards or plus 4 from 10'000'000
    // up to that limit; 99'999'999 therefore gives 1 + 4 = 5. The slower direction decides:
    // receiving at 9'999'999 leaves 1 although sending is fast. In the seventh row the virtual
    // adapter is skipped and the first real one gives 5, with the faster one after it ignored.
    const Case cases[] = {
        {{adapter(true, true, 1'000'000'000)}, 3},
        {{adapter(true, true, 100'000'000)}, 3},
        {{adapter(true, true, 99'999'999)}, 5},
        {{adapter(true, true, 10'000'000)}, 5},
        {{slow_receive}, 1},
        {{adapter(false, true, 1'000'000'000), adapter(true, false, 1'000'000'000)}, 0},
        {{virtual_adapter, adapter(true, true, 10'000'000), adapter(true, true, 1'000'000'000)}, 5},
        {{}, 0},
    };
    for (const Case& c : cases) {
        // The link state is cached in the kernel state, so each case needs a new kernel or it
        // would see the answer of the previous one.
        KernelFixture kernel;
        Xbox::State& state = kernel.build();
        int queries = 0;
        state.network_interfaces = [&] {
            ++queries;
            return host::NetworkInterfaceTable{0, c.rows};
        };
        // The first call queries the host and the second must answer from the cache, hence one
        // query after both. Initialization with a zero first argument uses the same cache; a first
        // argument of 1 forces a new query and brings the count to 2.
        EXPECT_EQ(kernel.call(252, {0}), c.state);
        EXPECT_EQ(kernel.call(252, {0}), c.state);
        EXPECT_EQ(queries, 1);
        EXPECT_EQ(kernel.call(253, {0, 0}), 0u);
        EXPECT_EQ(queries, 1);
        EXPECT_EQ(kernel.call(252, {1}), c.state);
        EXPECT_EQ(queries, 2);
    }
}

TEST(EthernetStatus, TurnsHostFailuresIntoTheirOwnResults)
{
    KernelFixture kernel;
    Xbox::State& state = kernel.build();
    int error = 13;
    // The lambda captures error by reference, so later assignments change what the installed hook
    // returns without replacing it.
    state.network_interfaces = [&] { return host::NetworkInterfaceTable{error, {}}; };
    // A positive host error is placed in the low half of 0x80070000: 13 becomes 0x8007000D. A
    // negative one passes through unchanged, so -5 becomes 0xFFFFFFFB.
    EXPECT_EQ(kernel.call(253, {0, 0}), 0x8007000Du);
    // A failed query must leave the cache empty, otherwise the failure would later be served as a
    // valid link state.
    EXPECT_FALSE(state.ethernet_link_cached);
    error = -5;
    EXPECT_EQ(kernel.call(253, {1, 0}), 0xFFFFFFFBu);
    // The result of 252 is the link state itself, which leaves no value to signal a failure, so
    // the call raises an error instead.
    EXPECT_EQ(error_of([&] { kernel.call(252, {0}); }), boundary_text("native Ethernet status query failed"));
    EXPECT_EQ(error_of([&] { kernel.call(253, {0, 1}); }),
              boundary_text("unsupported Ethernet initialization parameter"));

    error = 0;
    state.network_interfaces = [] {
        return host::NetworkInterfaceTable{0, {adapter(true, true, 1'000'000'000)}};
    };
    // With nothing cached, a zero first argument still reaches the host, so initialization
    // recovers once the query works.
    EXPECT_EQ(kernel.call(253, {0, 0}), 0u);
    EXPECT_EQ(state.ethernet_link_state, 3u);
}

struct RuntimeLibrary : ::testing::Test {
    void SetUp() override { state = &kernel.build(); }

    // Writes an eight-byte counted string: length, maximum and buffer address, both sizes in
    // bytes. Nothing checks that they agree, which lets tests build malformed strings.
    void put_string(std::uint32_t at, std::uint16_t length, std::uint16_t maximum, std::uint32_t buffer)
    {
        kernel.memory->store<std::uint16_t>(at, length);
        kernel.memory->store<std::uint16_t>(at + 2, maximum);
        kernel.store32(at + 4, buffer);
    }
    // Adds no terminator; a test that needs one must include it in the bytes.
    void put_bytes(std::uint32_t at, std::string_view bytes)
    {
        std::memcpy(kernel.memory->access(at, bytes.size()), bytes.data(), bytes.size());
    }
    std::uint16_t load16(std::uint32_t at) { return kernel.memory->load<std::uint16_t>(at); }
    std::string bytes_at(std::uint32_t at, std::uint32_t size)
    {
        return std::string(reinterpret_cast<const char*>(kernel.memory->access(at, size)), size);
    }

    KernelFixture kernel;
    Xbox::State* state = nullptr;
    // The scratch areas must not overlap: a and b each have 16 bytes, enough for one counted
    // string or eight 16-bit time fields.
    const std::uint32_t a = guest_scratch;
    const std::uint32_t b = guest_scratch + 0x10;
    const std::uint32_t text = guest_scratch + 0x100;
    const std::uint32_t out = guest_scratch + 0x800;
};

TEST_F(RuntimeLibrary, AnswersNonVolatileSettingsAndEncoderOptions)
{
    struct Case {
        std::uint32_t index, length;
        bool widescreen;
        std::uint32_t status, type, value;
    };
    // Only setting 8 depends on widescreen. A buffer of 2 bytes for setting 7 is refused, yet the
    // needed length of 4 is still reported; the unknown setting 11 writes nothing at all. An
    // oversized buffer of 8 also reports 4.
    const Case cases[] = {
        {8, 4, true, 0, 4, 0x00010000}, {8, 4, false, 0, 4, 0},       {7, 4, false, 0, 4, 1},
        {9, 8, false, 0, 4, 0},         {259, 4, false, 0, 4, 0x00400100}, {260, 4, false, 0, 4, 1},
        {7, 2, false, 0xC0000023, 0xEE, 0xEE}, {11, 4, false, 0xC0000034, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        state->host.widescreen = c.widescreen;
        // The 0xEE filler makes an output that the call left alone distinguishable from one it set
        // to zero.
        kernel.store32(a, 0xEE);
        kernel.store32(a + 4, 0xEE);
        kernel.store32(a + 8, 0xEE);
        EXPECT_EQ(kernel.call(24, {c.index, a, a + 4, c.length, a + 8}), c.status) << c.index;
        EXPECT_EQ(kernel.load32(a), c.type) << c.index;
        EXPECT_EQ(kernel.load32(a + 4), c.value) << c.index;
        EXPECT_EQ(kernel.load32(a + 8), c.status == 0xC0000034 ? 0xEEu : 4u) << c.index;
    }
    kernel.store32(a, 0xEE);
    EXPECT_EQ(kernel.call(24, {7, a, a + 4, 4, 0}), 0u);

    state->host.widescreen = true;
    // Export 2 must not touch eax, so a marker is put there first and checked after the call.
    kernel.cpu.registers[eax] = 0x77;
    kernel.call(2, {0, 6, 0, a});
    EXPECT_EQ(kernel.load32(a), 0x00410101u);
    EXPECT_EQ(kernel.cpu.registers[eax], 0x77u);
    // These two calls are accepted without effect on any checked value; an exception from either
    // would fail the test.
    kernel.call(2, {0, 11, 5, 0});
    kernel.call(2, {0, 14, 99, 0});
    EXPECT_EQ(error_of([&] { kernel.call(2, {0, 11, 6, 0}); }), boundary_text("native TV encoder option is unbound"));
    EXPECT_EQ(error_of([&] { kernel.call(2, {0, 3, 0, 0}); }), boundary_text("native TV encoder option is unbound"));
}

TEST_F(RuntimeLibrary, InitialisesComparesAndMatchesStrings)
{
    // The explicit size keeps the zero byte, which construction from the literal alone would drop.
    // An empty string has length 0 but maximum 1, because the maximum counts the terminator; a
    // null source gives 0 for both.
    put_bytes(text, std::string("\0", 1));
    kernel.call(289, {a, text});
    EXPECT_EQ(load16(a), 0);
    EXPECT_EQ(load16(a + 2), 1);
    EXPECT_EQ(kernel.load32(a + 4), text);
    kernel.call(289, {a, 0});
    EXPECT_EQ(load16(a), 0);
    EXPECT_EQ(load16(a + 2), 0);
    put_bytes(text, std::string("Tumble\0", 7));
    kernel.call(289, {a, text});
    EXPECT_EQ(load16(a), 6);
    EXPECT_EQ(load16(a + 2), 7);
    // No zero among the first 65534 bytes.
    std::memset(kernel.memory->access(0x02000000, 0x10000), 'x', 0x10000);
    kernel.call(289, {a, 0x02000000});
    EXPECT_EQ(load16(a), 0xFFFE);
    EXPECT_EQ(load16(a + 2), 0xFFFF);

    put_bytes(text, "abcz\xE9");
    put_bytes(text + 0x10, "ABCZ\xC9");
    put_string(a, 5, 5, text);
    put_string(b, 5, 5, text + 0x10);
    EXPECT_EQ(kernel.call(279, {a, b, 1}), 0u); // 0xE9 and 0xC9 are never folded
    put_string(a, 4, 5, text);
    put_string(b, 4, 5, text + 0x10);
    EXPECT_EQ(kernel.call(279, {a, b, 1}), 1u);
    EXPECT_EQ(kernel.call(279, {a, b, 0}), 0u);
    // Lengths 4 and 3 make the strings unequal even though the shorter one is a case-insensitive
    // prefix of the longer.
    put_string(b, 3, 5, text + 0x10);
    EXPECT_EQ(kernel.call(279, {a, b, 1}), 0u);
    // Two zero lengths are equal whatever the buffer addresses hold, so neither address may be
    // read.
    put_string(a, 0, 0, 0);
    put_string(b, 0, 0, 0x90000000);
    EXPECT_EQ(kernel.call(279, {a, b, 0}), 1u);

    for (std::uint32_t i = 0; i < 4; ++i)
        kernel.store32(text + 4 * i, 0x5A5A5A5A);
    // Words 0, 1 and 3 hold the pattern and word 2 does not. The size is rounded down to whole
    // words, so 7 bytes compare one word and return 4, and 3 bytes return 0. With 16 bytes the
    // count stops at the mismatch and returns 8, not 12.
    kernel.store32(text + 8, 0);
    EXPECT_EQ(kernel.call(269, {text, 7, 0x5A5A5A5A}), 4u);
    EXPECT_EQ(kernel.call(269, {text, 3, 0x5A5A5A5A}), 0u);
    EXPECT_EQ(kernel.call(269, {text, 16, 0x5A5A5A5A}), 8u);
    EXPECT_EQ(kernel.call(269, {text, 11, 0x5A5A5A5A}), 8u);
    EXPECT_EQ(kernel.call(269, {text + 12, 6, 0x5A5A5A5A}), 4u);
}

TEST_F(RuntimeLibrary, ConvertsBetweenCodePage1252AndUtf16)
{
    put_bytes(text, "a\x80z");
    put_string(a, 3, 3, text);
    // Three characters need 3 * 2 bytes plus a 2-byte terminator, so a maximum of 6 is too small
    // and 8 fits exactly. The refused call must leave the length at 0.
    put_string(b, 0, 6, out);
    EXPECT_EQ(kernel.call(260, {b, a, 0}), 0x80000005u);
    EXPECT_EQ(load16(b), 0);
    put_string(b, 0, 8, out);
    // Filling the target with ones proves that the terminator at out + 6 is really written.
    kernel.store32(out + 4, 0xFFFFFFFF);
    kernel.store32(out + 8, 0xFFFFFFFF);
    EXPECT_EQ(kernel.call(260, {b, a, 0}), 0u);
    EXPECT_EQ(load16(b), 6);
    EXPECT_EQ(load16(b + 2), 8);
    EXPECT_EQ(load16(out), u'a');
    EXPECT_EQ(load16(out + 2), 0x20AC);
    EXPECT_EQ(load16(out + 4), u'z');
    EXPECT_EQ(load16(out + 6), 0);

    // And back, into freshly allocated guest RAM: whole pages, in the upper view.
    const std::size_t records = state->allocations.size();
    put_string(a, 0, 0, 0);
    // A third argument of 1 makes the call allocate the target buffer and fill in the whole
    // descriptor, which was cleared just before.
    EXPECT_EQ(kernel.call(308, {a, b, 1}), 0u);
    EXPECT_EQ(load16(a), 3);
    EXPECT_EQ(load16(a + 2), 4);
    const std::uint32_t buffer = kernel.load32(a + 4);
    EXPECT_EQ(buffer & 0x80000FFF, 0x80000000u);
    EXPECT_EQ(bytes_at(buffer, 4), std::string("a\x80z\0", 4));
    EXPECT_EQ(state->allocations.size(), records + 1);

    // A character outside the code page becomes '?'; a surrogate pair is one character.
    const char16_t units[] = {u'x', 0xD83D, 0xDE00, 0x4E00};
    std::memcpy(kernel.memory->access(text, sizeof(units)), units, sizeof(units));
    put_string(a, 8, 8, text);
    put_string(b, 0, 16, out);
    EXPECT_EQ(kernel.call(308, {b, a, 0}), 0u);
    EXPECT_EQ(load16(b), 3);
    EXPECT_EQ(bytes_at(out, 4), std::string("x??\0", 4));

    struct Refusal {
        std::uint16_t length, maximum;
        std::uint32_t ordinal, status;
    };
    // The first row has a length above its maximum. The second has an odd byte length, which
    // cannot be whole UTF-16 units. The third would need 65535 * 2 + 2 = 131072 bytes, more than a
    // 16-bit size can hold.
    const Refusal refusals[] = {
        {4, 3, 260, 0xC000000D},
        {3, 4, 308, 0xC000000D},
        {0xFFFF, 0xFFFF, 260, 0xC0000106},
    };
    for (const Refusal& r : refusals) {
        put_string(a, r.length, r.maximum, 0x02000000);
        put_string(b, 0, 0xFFFF, out);
        EXPECT_EQ(kernel.call(r.ordinal, {b, a, 0}), r.status) << r.length;
    }

    // An empty source gives the terminator alone.
    put_string(a, 0, 0, 0);
    // The old length of 9 must be overwritten with 0.
    put_string(b, 9, 9, out);
    EXPECT_EQ(kernel.call(260, {b, a, 0}), 0u);
    EXPECT_EQ(load16(b), 0);
    EXPECT_EQ(load16(out), 0);
}

TEST_F(RuntimeLibrary, ConvertsTimeFields)
{
    // The last field is the weekday. It is wrong here on purpose of the check: encoding ignores
    // it, and decoding computes 2, a Tuesday.
    const std::uint16_t fields[8] = {2005, 11, 15, 13, 45, 30, 250, 0};
    std::memcpy(kernel.memory->access(a, 16), fields, 16);
    EXPECT_EQ(kernel.call(304, {a, out}), 1u);
    // The low word comes first. The high word is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    const std::uint64_t time = kernel.load32(out) | std::uint64_t{kernel.load32(out + 4)} << 32;
    // 2005-11-15 13:45:30.250 UTC.
    EXPECT_EQ(time, 127765359302500000ull);

    kernel.call(305, {out, b});
    const std::uint16_t expected[8] = {2005, 11, 15, 13, 45, 30, 250, 2};
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(load16(b + 2 * i), expected[i]) << i;

    // Month 13 must return 0 and leave the output as it was.
    kernel.memory->store<std::uint16_t>(a + 2, 13);
    kernel.store32(out, 0xEEEEEEEE);
    EXPECT_EQ(kernel.call(304, {a, out}), 0u);
    EXPECT_EQ(kernel.load32(out), 0xEEEEEEEEu);

    kernel.store32(out, 0);
    // The top bit makes the time negative as a signed 64-bit value, which the conversion refuses.
    kernel.store32(out + 4, 0x80000000);
    EXPECT_EQ(error_of([&] { kernel.call(305, {out, b}); }), boundary_text("invalid guest system time"));
}

TEST_F(RuntimeLibrary, ResizesTheDiscCacheReservation)
{
    // 0x4000 pages of 4096 bytes are 64 MiB. One page more is rejected as an invalid parameter,
    // while exactly 0x4000 passes that check and fails further down for lack of memory.
    EXPECT_EQ(kernel.call(37, {0x4001}), 0xC000000Du);
    EXPECT_EQ(state->disc_cache_address, 0u);

    EXPECT_EQ(kernel.call(37, {16}), 0u);
    const std::uint32_t first = state->disc_cache_address;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(state->disc_cache_pages, 16u);
    EXPECT_EQ(state->allocations.at(first).kind, Xbox::AllocationKind::disc_cache);
    // The cache must work directly on guest RAM, so its view is the host pointer to the reserved
    // pages and not a separate buffer.
    EXPECT_EQ(state->file_system_cache.view, kernel.ram.data() + first);
    EXPECT_EQ(state->file_system_cache.view_size, 16u * 4096);

    // Too large for what is left: the old reservation stays.
    EXPECT_EQ(kernel.call(37, {0x4000}), 0xC0000017u);
    EXPECT_EQ(state->disc_cache_address, first);
    EXPECT_EQ(state->disc_cache_pages, 16u);
    EXPECT_EQ(state->allocations.at(first).kind, Xbox::AllocationKind::disc_cache);
    EXPECT_EQ(state->recent_memory_failures[0].ordinal, 37u);

    EXPECT_EQ(kernel.call(37, {0}), 0u);
    EXPECT_EQ(state->disc_cache_address, 0u);
    EXPECT_EQ(state->allocations.count(first), 0u);
    EXPECT_EQ(state->file_system_cache.view, nullptr);
    // The count equals the four calls above, including the two that failed.
    EXPECT_EQ(state->memory_operation_count, 4u);
}

TEST_F(RuntimeLibrary, StallsForAtLeastTheTimeAsked)
{
    const std::int64_t before = Xbox::State::steady_now();
    kernel.call(151, {50});
    // Only the lower bound is checked, because the host may delay the thread for any time. The
    // clock's unit is a thousandth of the argument's, hence 50'000 for 50.
    EXPECT_GE(Xbox::State::steady_now() - before, 50'000);
}

struct Digests : RuntimeLibrary {
    std::string digest_at(std::uint32_t at) { return format_hex(kernel.memory->access(at, 20), 20); }
    static std::string format_hex(const std::uint8_t* bytes, std::size_t size)
    {
        std::string hex;
        for (std::size_t i = 0; i < size; ++i)
            hex += fmt::format("{:02x}", bytes[i]);
        return hex;
    }
    const std::uint32_t context = guest_scratch + 0x400;
    const std::uint32_t digest = guest_scratch + 0x600;
};

TEST_F(Digests, HashesIncrementallyInTheGuestContext)
{
    // The first 24 bytes of the context are not used by the hash and must survive all calls, while
    // finishing clears the 92 bytes after them.
    std::memset(kernel.memory->access(context, 24), 0xA5, 24);
    kernel.call(335, {context});
    put_bytes(text, "abc");
    kernel.call(336, {context, text, 3});
    // An empty update must neither read its source address nor change the digest.
    kernel.call(336, {context, 0x90000000, 0});
    kernel.call(337, {context, digest});
    EXPECT_EQ(digest_at(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(bytes_at(context, 24), std::string(24, '\xA5'));
    EXPECT_EQ(bytes_at(context + 24, 92), std::string(92, '\0'));

    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    put_bytes(text, message);
    kernel.call(335, {context});
    kernel.call(336, {context, text, 20});
    // The 56-byte message is fed as 20 + 36 bytes. With the padding byte and the 8-byte length it
    // exceeds one 64-byte block, so finishing has to process a second one.
    kernel.call(336, {context, text + 20, static_cast<std::uint32_t>(message.size() - 20)});
    kernel.call(337, {context, digest});
    EXPECT_EQ(digest_at(digest), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST_F(Digests, SignsWithAKeyCutTo64Bytes)
{
    std::string key(70, '\0');
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i * 7 + 1);
    put_bytes(text, key);
    put_bytes(text + 0x100, "the message");
    // Standard HMAC hashes a key longer than a block first; this export just uses its first 64
    // bytes, so lengths 70 and 64 must agree. Moving the message from the first data pair to the
    // second also shows that an empty pair contributes nothing.
    kernel.call(340, {text, 70, text + 0x100, 11, 0, 0, digest});
    const std::string long_key = digest_at(digest);
    kernel.call(340, {text, 64, 0, 0, text + 0x100, 11, digest});
    EXPECT_EQ(digest_at(digest), long_key);
    const Sha1Digest expected = hmac_sha1(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), 64),
                                          std::span(reinterpret_cast<const std::uint8_t*>("the message"), 11), {});
    EXPECT_EQ(long_key, format_hex(expected.data(), expected.size()));

    // RFC 2202 case 2.
    put_bytes(text, "Jefe");
    put_bytes(text + 0x100, "what do ya want for nothing?");
    // The 28-byte message is split into 10 + 18 bytes, the second part starting at 0x100 + 10 =
    // 0x10A, so both pairs must be hashed in order as one message.
    kernel.call(340, {text, 4, text + 0x100, 10, text + 0x10A, 18, digest});
    EXPECT_EQ(digest_at(digest), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST_F(Digests, FaultsOnARangeThatLeavesMappedMemory)
{
    // The range begins in mapped memory but ends at 0x04000010, 16 bytes beyond it. The error
    // reports the start and size of the whole range, not the first bad byte.
    EXPECT_EQ(error_of([&] { kernel.call(336, {context, 0x03FFFFF0, 0x20}); }),
              "Guest memory access at 0x03FFFFF0, 32 bytes, outside the mapped regions");
}

} // namespace
} // namespace qorn::test
