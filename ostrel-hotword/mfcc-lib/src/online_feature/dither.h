// The random source of dithering: one generator per thread, so feature
// computers on different threads never share one.
#ifndef OSTREL_MFCC_ONLINE_FEATURE_DITHER_H
#define OSTREL_MFCC_ONLINE_FEATURE_DITHER_H

#include <cstdint>

namespace ostrel::mfcc {

// A draw from the standard normal distribution (mean 0, variance 1) from the
// calling thread's generator, seeded from std::random_device on first use.
double standard_normal_draw();

// Re-seeds the calling thread's generator (tests use it for repeatable dither).
void seed_dither_for_this_thread(uint64_t seed);

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_ONLINE_FEATURE_DITHER_H
