// Translated code reaches the runtime only through "cpu.h". This file is written the way the
// batch recompiler writes a source: its declarations must agree with the header's, and the
// statements it uses must compile and do what translated code expects.
#include "cpu.h"
namespace qorn {
// One routine in the recompiler's style runs once over prepared memory. Its blocks are labelled by
// guest address and joined by gotos; esp and flags live in locals until `done` writes them back,
// while vector registers and eax go straight to the processor. The wrapper adds the floating-point
// scope around the body, and the test calls the wrapper.
void native_platform(Cpu&,Memory&,std::uint32_t);
void native_frame_begin(Cpu&,Memory&,std::uint32_t);
void native_frame_wait(Cpu&,Memory&);
void native_menu_layout(Cpu&,Memory&,std::uint32_t,bool);
void frame_clip_commit(Memory&,std::uint32_t,std::uint32_t,float,float);
std::uint32_t frame_clip_sample(Memory&,std::uint32_t,bool);
__m128 frame_rotation_threshold(FloatingState&,__m128,float);
void frame_quaternion_step(FloatingState&,Memory&,std::uint32_t,float,bool);
void guest_00020000(Cpu& cpu,Memory& memory) {
    // Comes before the locals are read, so they pick up whatever a checkpoint hook changes in the
    // processor.
    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x00020000U);
    auto esp=cpu.registers[qorn::esp];
    auto esi=cpu.registers[6];
    auto flags=cpu.flags;
    goto i_00020000;
i_00020000: {
    qorn::set_xmm(cpu.floating,1,qorn::load_vector(memory,esi));
    goto i_00020003;
}
i_00020003: {
    // Only lane 0 is added, 1.0 + 2.0 = 3.0 (0x40400000); lanes 1 to 3 keep 7, 8 and 9.
    qorn::set_xmm(cpu.floating,2,_mm_add_ss(qorn::xmm(cpu.floating,2),qorn::scalar_vector(memory.load<std::uint32_t>(esi+0x10U))));
    goto i_00020008;
}
i_00020008: {
    // Stores lanes 2 and 3, the upper eight bytes of the register.
    std::memcpy(memory.access(esi+0x20U,8),cpu.floating.xmm[1].data()+2,8);
    goto i_0002000C;
}
i_0002000C: {
    memory.prefetch<_MM_HINT_NTA>(esi);
    // The first operand is the inverted one, so swapping the two changes the result.
    qorn::store_vector(memory,esi+0x30U,_mm_andn_ps(qorn::xmm(cpu.floating,1),qorn::xmm(cpu.floating,2)),false);
    flags=(flags&~qorn::arithmetic_flags)|qorn::zero;
    goto i_00020010;
}
i_00020010: {
    // The old word, 0xCAFE in the test, goes to eax, and memory receives esp before the return
    // address is popped, 0x8000.
    const auto value=memory.exchange<std::uint32_t>(esi+0x40U,static_cast<std::uint32_t>(esp));
    cpu.registers[qorn::eax]=value;
    cpu.eip=memory.load<std::uint32_t>(esp);
    esp+=4;
    goto done;
}
done:;
    cpu.registers[qorn::esp]=esp;
    cpu.flags=flags;
}
void entry_00020000(Cpu& cpu,Memory& memory) {
    FloatingScope scope(cpu.floating);
    guest_00020000(cpu,memory);
}
}

#include <gtest/gtest.h>

#include "runtime/fixtures.h"

namespace qorn {
namespace {

TEST(TranslatedText, RunsOnTheRuntimeInterface)
{
    test::HostBlock ram(0x10000);
    Memory memory(0, ram.span());
    Cpu cpu;
    cpu.registers[esp] = 0x8000;
    cpu.registers[esi] = 0x1000;
    memory.store<std::uint32_t>(0x8000, 0x00031234);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Each lane gets a different bit pattern, so a swapped or shifted lane shows up in the
        // checks.
        memory.store<std::uint32_t>(0x1000 + 4 * i, 0x3F800000 + i);
    }
    memory.store<std::uint32_t>(0x1010, 0x40000000); // 2.0f
    memory.store<std::uint32_t>(0x1040, 0xCAFE);
    cpu.floating.xmm[2] = {0x3F800000, 7, 8, 9}; // 1.0f in lane 0

    entry_00020000(cpu, memory);

    EXPECT_EQ(cpu.floating.xmm[1], (std::array<std::uint32_t, 4>{0x3F800000, 0x3F800001,
                                                                 0x3F800002, 0x3F800003}));
    EXPECT_EQ(cpu.floating.xmm[2], (std::array<std::uint32_t, 4>{0x40400000, 7, 8, 9}));
    EXPECT_EQ(memory.load<std::uint32_t>(0x1020), 0x3F800002U);
    EXPECT_EQ(memory.load<std::uint32_t>(0x1024), 0x3F800003U);
    EXPECT_EQ(memory.load<std::uint32_t>(0x1030), ~0x3F800000U & 0x40400000U);
    EXPECT_EQ(cpu.registers[eax], 0xCAFEU);
    EXPECT_EQ(memory.load<std::uint32_t>(0x1040), 0x8000U);
    EXPECT_EQ(cpu.eip, 0x00031234U);
    EXPECT_EQ(cpu.registers[esp], 0x8004U);
    EXPECT_EQ(cpu.flags, 0x202U | zero);
    EXPECT_EQ(cpu.floating.loaded, 0);
}

} // namespace
} // namespace qorn
