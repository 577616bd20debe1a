/* The native driver: an i386 program without a C library that runs one guest kernel again
 * and again on this machine's processor (or under an emulator) and reports how long the
 * calls took by the monotonic clock.
 *
 * Usage: bench_native_driver KERNEL MILLISECONDS
 *   KERNEL: 0 checksum, 1 copy and sort, 2 recursive calls, 3 x87 loop, 4 jump-table switch,
 *           5 byte scan, 6 memory copy, 7 x87 compares, 8 SSE compares, 9 recursive method
 *           calls, 10 method and helper calls
 *   MILLISECONDS: how long to keep calling, 1..2000, after one untimed call
 * Output: "CALLS NANOSECONDS R0 R1 R2\n", the number of timed calls, their total time and the
 * result words of the last call (eax; for the x87 loop the two words of the sum and the
 * count of large terms; for the compares the three words they store; for the recursive method
 * the calls counted; for the method calls a word of the particles). Exit code 2 with a message
 * on stderr for bad arguments. */
#include "workload.h"

typedef unsigned int u32;

extern long driver_syscall(long number, long a, long b, long c);
extern u32 kernel_checksum(const unsigned char* data, u32 length);
extern u32 kernel_copy_sort(u32* destination, const u32* source, u32 count);
extern u32 kernel_recursive(u32 n);
extern void kernel_floating(double* out, u32 n);
extern u32 kernel_switch(const unsigned char* ops, u32 count);
extern u32 kernel_scan(const unsigned char* text, u32 length);
extern u32 kernel_copy(u32* destination, const u32* source, u32 count);
extern void kernel_x87_compare(u32* out, const u32* values, u32 count);
extern void kernel_sse_compare(u32* out, const u32* values, u32 count);
extern u32 kernel_recursive_frame(u32* counter, u32 n);
extern u32 kernel_calls(u32* particles, const u32* start, u32 count, u32 steps);

enum { sys_exit = 1, sys_write = 4, sys_clock_gettime = 265, clock_monotonic = 1 };

static unsigned char checksum_input[workload_checksum_bytes];
static u32 sort_input[workload_sort_words];
static u32 sort_output[workload_sort_words];
static double floating_output[2];
static unsigned char scan_input[workload_scan_bytes];
static u32 copy_input[workload_copy_words];
static u32 copy_output[workload_copy_words];
static u32 compare_input[workload_compare_values];
static u32 particle_start[4 * workload_particles];
static u32 particles[4 * workload_particles];

static void write_text(int fd, const char* text)
{
    u32 n = 0;
    while (text[n])
        ++n;
    driver_syscall(sys_write, fd, (long)text, (long)n);
}

static int fail(const char* text)
{
    write_text(2, "native driver: ");
    write_text(2, text);
    write_text(2, "\n");
    return 2;
}

static int parse(const char* text, u32* value)
{
    u32 n = 0;
    if (!*text)
        return 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || n > 100000000u)
            return 0;
        n = n * 10 + (u32)(*text - '0');
    }
    *value = n;
    return 1;
}

static char* put_number(char* out, u32 value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    return out;
}

/* Nanoseconds of the monotonic clock, modulo 2^32: differences below 4 s are exact. */
static u32 now(void)
{
    long time[2];
    driver_syscall(sys_clock_gettime, clock_monotonic, (long)time, 0);
    return (u32)time[0] * 1000000000u + (u32)time[1];
}

static void run(u32 kernel, u32 result[3])
{
    switch (kernel) {
    case kernel_checksum_id:
        result[0] = kernel_checksum(checksum_input, workload_checksum_bytes);
        break;
    case kernel_copy_sort_id:
        result[0] = kernel_copy_sort(sort_output, sort_input, workload_sort_words);
        break;
    case kernel_recursive_id:
        result[0] = kernel_recursive(workload_recursive_depth);
        break;
    case kernel_switch_id:
        result[0] = kernel_switch(checksum_input, workload_switch_ops);
        break;
    case kernel_scan_id:
        result[0] = kernel_scan(scan_input, workload_scan_bytes);
        break;
    case kernel_copy_id:
        result[0] = kernel_copy(copy_output, copy_input, workload_copy_words);
        result[1] = copy_output[workload_copy_words / 2];
        break;
    case kernel_x87_compare_id:
        kernel_x87_compare(result, compare_input, workload_compare_values);
        break;
    case kernel_sse_compare_id:
        kernel_sse_compare(result, compare_input, workload_compare_values);
        break;
    case kernel_recursive_frame_id: {
        u32 counter = 0;
        result[0] = kernel_recursive_frame(&counter, workload_frame_depth);
        result[1] = counter;
        break;
    }
    case kernel_calls_id:
        result[0] = kernel_calls(particles, particle_start, workload_particles, workload_particle_steps);
        result[1] = particles[4 * (workload_particles / 2) + 1];
        break;
    default: {
        kernel_floating(floating_output, workload_floating_terms);
        const u32* words = (const u32*)floating_output;
        result[0] = words[0];
        result[1] = words[1];
        result[2] = (u32)floating_output[1];
        break;
    }
    }
}

int driver_main(u32* stack)
{
    const u32 argc = stack[0];
    char** argv = (char**)(stack + 1);
    u32 kernel, milliseconds;
    if (argc != 3 || !parse(argv[1], &kernel) || !parse(argv[2], &milliseconds) || kernel >= kernel_count
        || milliseconds == 0 || milliseconds > 2000)
        return fail("usage: bench_native_driver KERNEL(0..8) MILLISECONDS(1..2000)");
    workload_fill_bytes(checksum_input, workload_checksum_bytes);
    workload_fill_words(sort_input, workload_sort_words);
    workload_fill_text(scan_input, workload_scan_bytes);
    workload_fill_words(copy_input, workload_copy_words);
    workload_fill_floats(compare_input, workload_compare_values);
    workload_fill_particles(particle_start, workload_particles);

    u32 result[3] = {0, 0, 0};
    run(kernel, result);
    const u32 budget = milliseconds * 1000000u;
    const u32 start = now();
    u32 calls = 0, elapsed = 0;
    do {
        run(kernel, result);
        ++calls;
        elapsed = now() - start;
    } while (elapsed < budget);

    char line[80];
    char* out = line;
    out = put_number(out, calls);
    *out++ = ' ';
    out = put_number(out, elapsed);
    for (int i = 0; i < 3; ++i) {
        *out++ = ' ';
        out = put_number(out, result[i]);
    }
    *out++ = '\n';
    *out = 0;
    write_text(1, line);
    return 0;
}
