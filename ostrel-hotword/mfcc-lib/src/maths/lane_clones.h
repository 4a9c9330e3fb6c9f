// OSTREL_LANE_CLONES before a function with loops that run in vector lanes:
// on x86-64 the function is also built for AVX2 and the processor picks the
// build when the library loads. Twice the lanes per instruction and the very
// same operation in every lane (no contraction, no reassociation), so the
// values are the same as the plain build's. Sanitizer builds, and every
// other target, keep one plain build.
#ifndef OSTREL_MFCC_MATHS_LANE_CLONES_H
#define OSTREL_MFCC_MATHS_LANE_CLONES_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OSTREL_LANE_CLONES_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_LANE_CLONES_SANITIZED 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(OSTREL_LANE_CLONES_SANITIZED)
#define OSTREL_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_LANE_CLONES
#endif

#endif  // OSTREL_MFCC_MATHS_LANE_CLONES_H
