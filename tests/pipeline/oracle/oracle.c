/* The native runner of the pipeline fixture: an i386 process without a C library that maps
 * guest memory at the guest's own addresses, places the linked guest code there and runs
 * guest functions on this machine's processor, one call record at a time.
 *
 * Input on stdin, little-endian 32-bit words, a command word first:
 *   "MAPR" address size            map zeroed read-write-execute pages
 *   "PUTB" address length bytes    copy bytes (padded to a multiple of 4) into guest memory
 *   "KSLT" slot argument_bytes     point a kernel thunk slot at the next import stub, which
 *                                  pops the return address and argument_bytes
 *   "KRES" count results           what the import stubs return, in call order, for the next CALL
 *   "CALL" entry return eax ecx edx ebx esp ebp esi edi flags control mxcsr xmm0..7 (32 words)
 *          count, then count pairs (address size) of memory to report
 *   "QUIT"
 * For each CALL one result on stdout:
 *   "RSLT" entry outcome vector eip kernel_calls eax..edi flags, the 108-byte FNSAVE image, mxcsr,
 *          xmm0..7, count, then per region: address size bytes (padded to a multiple of 4)
 * outcome 0: the function returned to the return address (eip holds it); 1: it trapped with
 * the processor exception `vector`, eip as the processor reported it. The caller must have
 * stored the return address at [esp]. Errors end the process with a message on stderr and
 * exit code 2. */

typedef unsigned int u32;
typedef unsigned char u8;

extern long oracle_syscall(long number, long a, long b, long c, long d, long e, long f);
extern void oracle_enter(void);
extern void oracle_recover(void);
extern void oracle_restorer(void);
extern u32 oracle_host_esp;
extern u32 oracle_guest[45];
extern u8 oracle_floating[240];
extern u8 oracle_kernel_stubs[];
extern u32 oracle_kernel_next;
extern u32 oracle_kernel_pops[8];
extern u32 oracle_kernel_results[64];
static u32 kernel_slots;

enum { sys_exit = 1, sys_read = 3, sys_write = 4, sys_rt_sigaction = 174,
       sys_sigaltstack = 186, sys_mmap2 = 192 };

/* The compiler may call these for structure copies. */
void* memcpy(void* to, const void* from, unsigned long size)
{
    u8* t = to;
    const u8* f = from;
    while (size--)
        *t++ = *f++;
    return to;
}

void* memset(void* to, int value, unsigned long size)
{
    u8* t = to;
    while (size--)
        *t++ = (u8)value;
    return to;
}

static unsigned long length_of(const char* text)
{
    unsigned long n = 0;
    while (text[n])
        ++n;
    return n;
}

__attribute__((noreturn)) static void fail(const char* text)
{
    oracle_syscall(sys_write, 2, (long)"native runner: ", 15, 0, 0, 0);
    oracle_syscall(sys_write, 2, (long)text, (long)length_of(text), 0, 0, 0);
    oracle_syscall(sys_write, 2, (long)"\n", 1, 0, 0, 0);
    for (;;)
        oracle_syscall(sys_exit, 2, 0, 0, 0, 0, 0);
}

/* ---- buffered stdin and stdout ---- */

static u8 in_buffer[65536];
static u32 in_start, in_end;
static u8 out_buffer[65536];
static u32 out_used;

static int read_bytes(void* to, u32 size, int end_allowed)
{
    u8* t = to;
    while (size > 0) {
        if (in_start == in_end) {
            long got = oracle_syscall(sys_read, 0, (long)in_buffer, sizeof in_buffer, 0, 0, 0);
            if (got < 0)
                fail("reading the call records failed");
            if (got == 0) {
                if (end_allowed && t == to)
                    return 0;
                fail("the call records end in the middle of a record");
            }
            in_start = 0;
            in_end = (u32)got;
        }
        u32 n = in_end - in_start;
        if (n > size)
            n = size;
        memcpy(t, in_buffer + in_start, n);
        in_start += n;
        t += n;
        size -= n;
    }
    return 1;
}

static u32 read_word(void)
{
    u32 word;
    read_bytes(&word, 4, 0);
    return word;
}

static void flush(void)
{
    u32 done = 0;
    while (done < out_used) {
        long put = oracle_syscall(sys_write, 1, (long)(out_buffer + done), out_used - done, 0, 0, 0);
        if (put <= 0)
            fail("writing the results failed");
        done += (u32)put;
    }
    out_used = 0;
}

static void write_bytes(const void* from, u32 size)
{
    const u8* f = from;
    while (size > 0) {
        if (out_used == sizeof out_buffer)
            flush();
        u32 n = sizeof out_buffer - out_used;
        if (n > size)
            n = size;
        memcpy(out_buffer + out_used, f, n);
        out_used += n;
        f += n;
        size -= n;
    }
}

static void write_word(u32 word) { write_bytes(&word, 4); }

/* ---- guest memory ---- */

#define max_regions 64
static struct { u32 address, size; } mapped[max_regions];
static u32 mapped_count;

static int is_mapped(u32 address, u32 size)
{
    for (u32 i = 0; i < mapped_count; ++i) {
        if (address >= mapped[i].address && size <= mapped[i].size
            && address - mapped[i].address <= mapped[i].size - size)
            return 1;
    }
    return 0;
}

static void map_region(u32 address, u32 size)
{
    if ((address & 0xFFF) != 0 || size == 0 || mapped_count == max_regions)
        fail("a guest region must start on a page and have a size");
    size = (size + 0xFFF) & ~0xFFFu;
    /* PROT_READ | PROT_WRITE | PROT_EXEC; MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE */
    long got = oracle_syscall(sys_mmap2, (long)address, (long)size, 7, 0x02 | 0x20 | 0x100000, -1, 0);
    if ((u32)got != address)
        fail("a guest region cannot be mapped at its guest address");
    mapped[mapped_count].address = address;
    mapped[mapped_count].size = size;
    ++mapped_count;
}

/* ---- the end of a call, caught as a signal ---- */

static u32 result_outcome, result_vector, result_eip, result_flags, result_registers[8];

/* i386 ucontext: flags, link, the alternate stack (3 words), then the general registers in
 * the order gs fs es ds edi esi ebp esp ebx edx ecx eax trapno err eip cs efl uesp ss. */
enum { greg_edi = 4, greg_esi, greg_ebp, greg_esp, greg_ebx, greg_edx, greg_ecx, greg_eax,
       greg_trapno, greg_err, greg_eip, greg_cs, greg_efl };

static void on_signal(int signal, void* info, void* context)
{
    (void)info;
    u32* gregs = (u32*)((u8*)context + 20);
    const u32 eip = gregs[greg_eip];
    result_eip = eip;
    if (signal == 11 && eip == oracle_guest[1]) {
        result_outcome = 0;
        result_vector = 0;
    } else {
        result_outcome = 1;
        result_vector = gregs[greg_trapno];
    }
    result_registers[0] = gregs[greg_eax];
    result_registers[1] = gregs[greg_ecx];
    result_registers[2] = gregs[greg_edx];
    result_registers[3] = gregs[greg_ebx];
    result_registers[4] = gregs[greg_esp];
    result_registers[5] = gregs[greg_ebp];
    result_registers[6] = gregs[greg_esi];
    result_registers[7] = gregs[greg_edi];
    result_flags = gregs[greg_efl];
    gregs[greg_eip] = (u32)&oracle_recover;
    gregs[greg_esp] = oracle_host_esp;
    gregs[greg_efl] &= ~0x400u;
}

static u8 signal_stack[65536] __attribute__((aligned(16)));

static void install_handlers(void)
{
    u32 alternate[3] = {(u32)signal_stack, 0, sizeof signal_stack};
    if (oracle_syscall(sys_sigaltstack, (long)alternate, 0, 0, 0, 0, 0) != 0)
        fail("the signal stack cannot be set");
    static const int signals[] = {4, 5, 7, 8, 11};
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        /* handler, SA_SIGINFO | SA_ONSTACK | SA_RESTORER | SA_NODEFER, restorer, mask */
        u32 action[5] = {(u32)&on_signal, 0x4u | 0x08000000u | 0x04000000u | 0x40000000u,
                         (u32)&oracle_restorer, 0, 0};
        if (oracle_syscall(sys_rt_sigaction, signals[i], (long)action, 0, 8, 0, 0) != 0)
            fail("a signal handler cannot be installed");
    }
}

/* ---- commands ---- */

static void put_bytes(void)
{
    const u32 address = read_word();
    const u32 length = read_word();
    if (length != 0 && !is_mapped(address, length))
        fail("bytes for guest memory outside the mapped regions");
    read_bytes((void*)address, length, 0);
    u32 pad = (4 - (length & 3)) & 3;
    u8 ignored[4];
    read_bytes(ignored, pad, 0);
}

static void kernel_slot(void)
{
    const u32 slot = read_word();
    const u32 pops = read_word();
    if (kernel_slots == 8)
        fail("too many kernel imports");
    if (!is_mapped(slot, 4))
        fail("a kernel thunk slot outside the mapped regions");
    oracle_kernel_pops[kernel_slots] = pops;
    *(u32*)slot = (u32)(oracle_kernel_stubs + 16 * kernel_slots);
    ++kernel_slots;
}

static void kernel_results(void)
{
    const u32 count = read_word();
    if (count > 64)
        fail("too many kernel results in a call record");
    for (u32 i = 0; i < count; ++i)
        oracle_kernel_results[i] = read_word();
    for (u32 i = count; i < 64; ++i)
        oracle_kernel_results[i] = 0;
}

static void call(void)
{
    for (u32 i = 0; i < 45; ++i)
        oracle_guest[i] = read_word();
    /* Only the status flags and the direction flag come from the record; IF stays set. */
    oracle_guest[10] = (oracle_guest[10] & 0xCD5u) | 0x202u;
    const u32 count = read_word();
    if (count > max_regions)
        fail("too many memory regions in a call record");
    u32 regions[2 * max_regions];
    for (u32 i = 0; i < 2 * count; ++i)
        regions[i] = read_word();
    for (u32 i = 0; i < count; ++i) {
        if (regions[2 * i + 1] != 0 && !is_mapped(regions[2 * i], regions[2 * i + 1]))
            fail("a reported memory region is outside the mapped regions");
    }

    oracle_kernel_next = 0;
    oracle_enter();

    write_word(0x544C5352); /* "RSLT" */
    write_word(oracle_guest[0]);
    write_word(result_outcome);
    write_word(result_vector);
    write_word(result_eip);
    write_word(oracle_kernel_next);
    write_bytes(result_registers, sizeof result_registers);
    write_word(result_flags);
    write_bytes(oracle_floating, 240);
    write_word(count);
    for (u32 i = 0; i < count; ++i) {
        const u32 address = regions[2 * i], size = regions[2 * i + 1];
        write_word(address);
        write_word(size);
        write_bytes((const void*)address, size);
        static const u8 zeros[4];
        write_bytes(zeros, (4 - (size & 3)) & 3);
    }
}

int oracle_main(void)
{
    install_handlers();
    u32 command;
    while (read_bytes(&command, 4, 1)) {
        if (command == 0x5250414D) { /* "MAPR" */
            const u32 address = read_word();
            map_region(address, read_word());
        } else if (command == 0x42545550) { /* "PUTB" */
            put_bytes();
        } else if (command == 0x544C534B) { /* "KSLT" */
            kernel_slot();
        } else if (command == 0x5345524B) { /* "KRES" */
            kernel_results();
        } else if (command == 0x4C4C4143) { /* "CALL" */
            call();
        } else if (command == 0x54495551) { /* "QUIT" */
            break;
        } else {
            fail("unknown command in the call records");
        }
    }
    flush();
    return 0;
}
