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
};

enum { kernel_checksum_id = 0, kernel_copy_sort_id = 1, kernel_recursive_id = 2, kernel_floating_id = 3,
       kernel_count = 4 };

/* A linear congruential sequence: the next value after `state`. */
static inline unsigned workload_next(unsigned state)
{
    return state * 1664525u + 1013904223u;
}

/* The checksum input: the top byte of each value of the sequence from 1. */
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

#endif
