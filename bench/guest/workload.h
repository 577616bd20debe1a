/* The benchmark's workload, shared by the native driver (freestanding C) and the benchmark
 * program (C++): the size of each kernel's input and the input bytes themselves, the same
 * on every side. */
#ifndef QORN_BENCH_WORKLOAD_H
#define QORN_BENCH_WORKLOAD_H

enum {
    workload_checksum_bytes = 65536,
    workload_sort_words = 512,
    workload_recursive_depth = 22,
    workload_floating_terms = 20000,
    workload_switch_ops = 65536,
    workload_scan_bytes = 65536,
    workload_copy_words = 16384,
    workload_compare_values = 16384,
    workload_frame_depth = 22,
    workload_particles = 128,
    workload_particle_steps = 64,
};

enum { kernel_checksum_id = 0, kernel_copy_sort_id = 1, kernel_recursive_id = 2, kernel_floating_id = 3,
       kernel_switch_id = 4, kernel_scan_id = 5, kernel_copy_id = 6, kernel_x87_compare_id = 7,
       kernel_sse_compare_id = 8, kernel_recursive_frame_id = 9, kernel_calls_id = 10, kernel_count = 11 };

/* A linear congruential sequence: the next value after `state`. */
static inline unsigned workload_next(unsigned state)
{
    return state * 1664525u + 1013904223u;
}

/* The checksum input: the top byte of each value of the sequence from 1; the same bytes are
   the switch kernel's byte code. */
static inline void workload_fill_bytes(unsigned char* bytes, unsigned count)
{
    unsigned state = 1;
    for (unsigned i = 0; i < count; ++i) {
        state = workload_next(state);
        bytes[i] = (unsigned char)(state >> 24);
    }
}

/* The sort input: the values of the sequence from 7. */
static inline void workload_fill_words(unsigned* words, unsigned count)
{
    unsigned state = 7;
    for (unsigned i = 0; i < count; ++i) {
        state = workload_next(state);
        words[i] = state;
    }
}

/* The particles of the call-heavy kernel: four words each (x, y and the two velocities),
   the values of the sequence from 11. */
static inline void workload_fill_particles(unsigned* words, unsigned count)
{
    unsigned state = 11;
    for (unsigned i = 0; i < 4 * count; ++i) {
        state = workload_next(state);
        words[i] = state;
    }
}

/* The scan input: text of words of 1 to 8 letters, separated by spaces, with a line break
   after every ninth word. */
static inline void workload_fill_text(unsigned char* bytes, unsigned count)
{
    unsigned state = 3, word = 0, left = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (left == 0) {
            state = workload_next(state);
            left = 1 + (state >> 29);
            bytes[i] = (unsigned char)(++word % 9 == 0 ? 0x0A : 0x20);
            continue;
        }
        state = workload_next(state);
        bytes[i] = (unsigned char)('a' + (state >> 24) % 26);
        --left;
    }
}

/* The float compare input, as the bits of single-precision values: a cycle of eight values
   below, on and between the bounds 0.75, 1.0 and 1.5, above them, and a quiet NaN; the cycle
   is short, so the branches on them are predicted as in game code, and the kernels time the
   compares. */
static inline void workload_fill_floats(unsigned* bits, unsigned count)
{
    static const unsigned cycle[8] = {0x3F000000u, 0x3F400000u, 0x3F600000u, 0x3F800000u,
                                      0x3FA00000u, 0x3FC00000u, 0x7FC00000u, 0x3FF00000u};
    for (unsigned i = 0; i < count; ++i)
        bits[i] = cycle[i % 8];
}

#endif
