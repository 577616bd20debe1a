// The text of stack, string, flag, atomic, port and system instructions.
#include <gtest/gtest.h>

#include "instruction_text.h"

namespace qorn::test {
namespace {

// Each expected text fixes an order as well as a result. The load or store that can fault comes
// before esp changes, so esp still holds its old value if the access throws. push esp copies esp
// into value first and stores at esp - 4, which keeps the pushed word equal to the old esp.
TEST(SystemText, StackInstructions)
{
    // For pop [esp+4] the address counts from the esp after the pop: displacement 4 plus the 4
    // popped bytes gives 8 from the old esp, which is still in place at the store. The word push
    // holds -1 widened to 32 bits and lets the 16-bit store cut it to 0xFFFF. popad loads seven
    // slots and leaves out esp+12, where the saved esp lies, so popped[3] comes from esp+16.
    expect_statements({
        {{0x54}, // push esp pushes the old value
         "    const auto value = esp;\n"
         "    memory.store<std::uint32_t>(esp - 4U, static_cast<std::uint32_t>(value),fault,0x00011000U);\n    esp -= 4U;\n"},
        // pop [esp+4] stores with the new esp, which it takes only once the store succeeded
        {{0x8F, 0x44, 0x24, 0x04},
         "    const auto value = memory.load<std::uint32_t>(esp,fault,0x00011000U);\n"
         "    memory.store<std::uint32_t>(std::uint32_t(0x00000008U + esp), static_cast<std::uint32_t>(value),fault,"
         "0x00011000U);\n    esp += 4U;\n"},
        {{0x66, 0x6A, 0xFF}, // push word -1
         "    const auto value = 0xFFFFFFFFU;\n"
         "    memory.store<std::uint16_t>(esp - 2U, static_cast<std::uint16_t>(value),fault,0x00011000U);\n    esp -= 2U;\n"},
        {{0x9C}, "    memory.store<std::uint32_t>(esp-4U,static_cast<std::uint32_t>((flags&~0x30000U)|2U),fault,0x00011000U);\n"
                 "    esp-=4U;\n"},
        {{0x9D}, "    const auto value=memory.load<std::uint32_t>(esp,fault,0x00011000U);\n    esp+=4U;\n"
                 "    flags=qorn::pop_flags(flags,value,32,cpu.cs_selector&3U);\n"},
        // popad reads every slot before it changes a register
        {{0x61}, "    const std::uint32_t popped[]={memory.load<std::uint32_t>(esp+0U,fault,0x00011000U),"
                 "memory.load<std::uint32_t>(esp+4U,fault,0x00011000U),memory.load<std::uint32_t>(esp+8U,fault,0x00011000U),"
                 "memory.load<std::uint32_t>(esp+16U,fault,0x00011000U),memory.load<std::uint32_t>(esp+20U,fault,0x00011000U),"
                 "memory.load<std::uint32_t>(esp+24U,fault,0x00011000U),memory.load<std::uint32_t>(esp+28U,fault,0x00011000U)};\n"
                 "    edi=popped[0];\n    esi=popped[1];\n    ebp=popped[2];\n    ebx=popped[3];\n    edx=popped[4];\n"
                 "    ecx=popped[5];\n    eax=popped[6];\n    esp+=32U;\n"},
        {{0xC9}, "    const auto value = memory.load<std::uint32_t>(ebp,fault,0x00011000U);\n    esp = ebp + 4U;\n"
                 "    ebp = value;\n"},
    });
}

// The block forms read ecx and the direction flag once, do the whole transfer in one call, and
// move the index registers afterwards. The comparing forms need a loop, because each pass can end
// the instruction.
TEST(SystemText, StringInstructions)
{
    // A descending step wraps in 32 bits: a count of 3 dwords gives 0U - 12U, or 0xFFFFFFF4, and
    // adding it moves edi back by 12. A count of zero moves nothing. In the scan and compare loops
    // ecx is tested first, so a zero count leaves the flags untouched. The step and --ecx come
    // before the break, which leaves edi one element past the one that ended the loop.
    expect_statements({
        {{0xF3, 0xA5}, // rep movsd
         "    const auto count = ecx;\n    const bool descending = (flags & qorn::direction) != 0;\n"
         "    memory.move_elements<std::uint32_t>(edi, esi, count, descending,fault,0x00011000U);\n"
         "    const auto step = descending ? 0U - count * 4U : count * 4U;\n    edi += step;\n    esi += step;\n"
         "    ecx = 0;\n"},
        {{0xAA}, // stosb
         "    const auto count = 1U;\n    const bool descending = (flags & qorn::direction) != 0;\n"
         "    memory.fill_elements<std::uint8_t>(edi, static_cast<std::uint8_t>(eax), count, descending,fault,0x00011000U);\n"
         "    const auto step = descending ? 0U - count * 1U : count * 1U;\n    edi += step;\n"},
        {{0xF2, 0xAE}, // repne scasb
         "    while (ecx != 0) {\n    const auto a = eax;\n    const auto b = memory.load<std::uint8_t>(edi,fault,0x00011000U);\n"
         "    flags = qorn::sub_flags<8>(flags, a, b);\n    const auto step = (flags & qorn::direction) ? 0U-1U : 1U;\n"
         "    edi += step;\n    --ecx;\n    if ((flags & qorn::zero) != 0) break;\n    }\n"},
        {{0xF3, 0xA7}, // repe cmpsd
         "    while (ecx != 0) {\n    const auto a = memory.load<std::uint32_t>(esi,fault,0x00011000U);\n"
         "    const auto b = memory.load<std::uint32_t>(edi,fault,0x00011000U);\n    flags = qorn::sub_flags<32>(flags, a, b);\n"
         "    const auto step = (flags & qorn::direction) ? 0U-4U : 4U;\n    esi += step;\n    edi += step;\n"
         "    --ecx;\n    if ((flags & qorn::zero) == 0) break;\n    }\n"},
        {{0xFC}, "    flags &= ~qorn::direction;\n"},
        {{0xFB}, "    flags |= 0x200U;\n"},
    });
}

// The locked forms make one call that reads and writes memory together, while the plain cmpxchg is
// a load followed by a store that runs on equality. Exchanges between registers copy both old
// values before either register is written.
TEST(SystemText, AtomicsAndExchanges)
{
    // After the locked compare the equal branch is empty, since the call has already done the
    // store; eax takes the prior value just on a mismatch. For xadd with ecx 5 and eax 3, eax
    // becomes 5 and ecx 8. The sum is written last, so it is what stays if both operands are one
    // register. xchg with memory takes the exchange call although it has no lock prefix, as the
    // processor locks that form by itself.
    expect_statements({
        {{0xF0, 0x0F, 0xB1, 0x11}, // lock cmpxchg [ecx], edx
         "    const auto expected=eax;\n    const auto desired=edx;\n"
         "    const auto prior=memory.compare_exchange<std::uint32_t>(std::uint32_t(0x00000000U + ecx),"
         "static_cast<std::uint32_t>(expected),static_cast<std::uint32_t>(desired),fault,0x00011000U);\n"
         "    flags=qorn::sub_flags<32>(flags,expected,prior);\n    if(expected==prior) {\n    } else {\n"
         "    eax = prior;\n    }\n"},
        {{0x0F, 0xB1, 0x11}, // cmpxchg [ecx], edx
         "    const auto expected=eax;\n    const auto desired=edx;\n"
         "    const auto prior=memory.load<std::uint32_t>(std::uint32_t(0x00000000U + ecx),fault,0x00011000U);\n"
         "    flags=qorn::sub_flags<32>(flags,expected,prior);\n    if(expected==prior) {\n"
         "    memory.store<std::uint32_t>(std::uint32_t(0x00000000U + ecx), static_cast<std::uint32_t>(desired),fault,0x00011000U);\n"
         "    } else {\n    eax = prior;\n    }\n"},
        {{0xF0, 0x0F, 0xC1, 0x06}, // lock xadd [esi], eax
         "    const auto b=eax;\n    const auto location=std::uint32_t(0x00000000U + esi);\n"
         "    const auto a=memory.fetch_add<std::uint32_t>(location,static_cast<std::uint32_t>(b),fault,0x00011000U);\n"
         "    flags=qorn::add_flags<32>(flags,a,b);\n    eax = a;\n"},
        {{0x0F, 0xC1, 0xC1}, // xadd ecx, eax: eax first
         "    const auto b=eax;\n    const auto a=ecx;\n    flags=qorn::add_flags<32>(flags,a,b);\n    eax = a;\n"
         "    ecx = a+b;\n"},
        {{0x87, 0x06}, // xchg [esi], eax
         "    const auto location=std::uint32_t(0x00000000U + esi);\n"
         "    const auto value=memory.exchange<std::uint32_t>(location,static_cast<std::uint32_t>(eax),fault,0x00011000U);\n"
         "    eax = value;\n"},
        {{0x87, 0xCA}, "    const auto a=edx;\n    const auto b=ecx;\n    edx = b;\n    ecx = a;\n"}, // xchg edx, ecx
    });
}

// Calls that leave the translated code need the guest state in cpu, so commit() and the eip
// assignment stand before them. After a port access restore() brings the registers back into the
// locals before a result is merged, otherwise it would overwrite the new eax.
TEST(SystemText, PortsTimeStampAndSystem)
{
    // Reading into al replaces the low byte alone: eax 0x12345678 with a port value of 0xAB
    // becomes 0x123456AB. The time stamp is split, low half to eax and high half to edx. The
    // descriptor store asks for its six bytes in one access, two of limit and four of base at
    // offset 2, and only that access carries the fault arguments. The publication service is
    // tested for null before the call, and the braces end the host floating-point scope right
    // after it.
    expect_statements({
        {{0xE4, 0x60}, // in al, 0x60
         "    const auto port=static_cast<std::uint16_t>(0x00000060U);\n    commit();\n    cpu.eip=0x00011000U;\n"
         "    const auto value=qorn::read_port(cpu,port,8);\n    restore();\n"
         "    eax = (eax & 0xFFFFFF00U) | (((value) << 0) & 0x000000FFU);\n"},
        {{0xEF}, // out dx, eax
         "    const auto port=static_cast<std::uint16_t>((edx & 0x0000FFFFU));\n    const auto value=eax;\n"
         "    commit();\n    cpu.eip=0x00011000U;\n    qorn::write_port(cpu,port,32,value);\n    restore();\n"},
        {{0x0F, 0x31}, "    commit();\n    cpu.eip=0x00011000U;\n    const auto timestamp=qorn::read_timestamp(cpu);\n"
                       "    eax = static_cast<std::uint32_t>(timestamp);\n    edx = static_cast<std::uint32_t>(timestamp>>32);\n"},
        {{0x0F, 0x01, 0x00}, "    const auto location=std::uint32_t(0x00000000U + eax);\n    memory.access(location,6,fault,0x00011000U);\n"
                             "    memory.store<std::uint16_t>(location,cpu.gdt_limit);\n"
                             "    memory.store<std::uint32_t>(location+2,cpu.gdt_base);\n"},
        {{0x0F, 0x09}, "    commit();\n    memory.publish_writes();\n"
                       "    if(!cpu.kernel || !cpu.kernel->publish_memory) throw qorn::NativeBoundary(0x00011000U,"
                       "\"native memory publication service is unbound\");\n"
                       "    { qorn::HostFloatingScope host(cpu.floating); cpu.kernel->publish_memory(cpu.kernel->context); }\n"},
    });
}

} // namespace
} // namespace qorn::test
