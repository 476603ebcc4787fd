/* Reference kernel of the benchmark: one plain word-wise AND of two bit relations.
 *
 * vgn_bench_and_ns(words, samples) fills two arrays of `words` 64-bit words, then times
 * c[i] = a[i] & b[i] over the whole arrays and returns the best time of one pass, in
 * nanoseconds, over `samples` samples (each sample repeats the pass often enough to last
 * about 0.2 ms, so that the clock's resolution does not matter; the data stays in cache
 * when it fits, as the relations of a mining run do between candidates).
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

__attribute__((noinline)) static void and_words(uint64_t *restrict c, const uint64_t *restrict a,
                                                const uint64_t *restrict b, size_t n) {
    for (size_t i = 0; i < n; ++i) c[i] = a[i] & b[i];
}

double vgn_bench_and_ns(size_t words, int samples) {
    if (words == 0) words = 1;
    const size_t bytes = (words * sizeof(uint64_t) + 63) / 64 * 64;
    uint64_t *a = aligned_alloc(64, bytes), *b = aligned_alloc(64, bytes), *c = aligned_alloc(64, bytes);
    if (!a || !b || !c) return -1.0;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < words; ++i) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17; a[i] = x;
        x ^= x << 13; x ^= x >> 7; x ^= x << 17; b[i] = x;
    }
    memset(c, 0, bytes);
    /* Passes per sample: about 0.2 ms of work at roughly one word per nanosecond. */
    size_t inner = 200000 / words;
    if (inner < 1) inner = 1;
    double best = 1e300;
    for (int s = 0; s < samples; ++s) {
        const double started = now_ns();
        for (size_t k = 0; k < inner; ++k) {
            and_words(c, a, b, words);
            __asm__ __volatile__("" : : "r"(c) : "memory");
        }
        const double per_pass = (now_ns() - started) / (double)inner;
        if (per_pass < best) best = per_pass;
    }
    free(a); free(b); free(c);
    return best;
}
