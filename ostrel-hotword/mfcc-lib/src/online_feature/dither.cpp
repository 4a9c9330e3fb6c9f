/*
 * Keeps one Mersenne Twister and standard normal distribution per thread, and hands out draws from
 * the calling thread's pair.
 */
#include "mfcc-lib/src/online_feature/dither.h"

#include <random>

namespace ostrel::mfcc {
namespace {

struct ThreadSource {
  std::mt19937_64 engine{std::random_device{}()};
  std::normal_distribution<double> normal{0.0, 1.0};
};

ThreadSource& Source() {
  thread_local ThreadSource source;
  return source;
}

}  // namespace

double standard_normal_draw() {
  ThreadSource& s = Source();
  return s.normal(s.engine);
}

void seed_dither_for_this_thread(uint64_t seed) {
  ThreadSource& s = Source();
  s.engine.seed(seed);
  // Reset drops any value the distribution has cached, so draws after reseeding depend only on the
  // seed.
  s.normal.reset();
}

}  // namespace ostrel::mfcc
