// Feature computers on several threads at once: plan creation and dither
// sources must not be shared unsafely (run under ThreadSanitizer too), and
// each thread's rows must equal those of a computer run alone.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "mfcc-lib/src/online_feature/dither.h"
#include "mfcc-lib/src/online_feature/online_feature_computer.h"

namespace ostrel::mfcc {
namespace {

MatrixF32 Features(const MfccOptions& o, const std::vector<float>& x) {
  auto c = OnlineFeatureComputer::create(o);
  EXPECT_TRUE(c.ok());
  auto rows = c.value().accept_wave_form(o.frame_options.sample_freq, x);
  EXPECT_TRUE(rows.ok() && rows.value().has_value());
  return *rows.value();
}

TEST(MfccThreads, ConcurrentComputersAgreeWithSolitaryOnes) {
  std::vector<float> x(4000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::round(5000.0f * std::sin(0.013f * static_cast<float>(i * i % 977)));
  // Different window lengths make the threads plan different FFT sizes.
  std::vector<MfccOptions> options;
  for (uint32_t ms : {25u, 30u, 50u, 64u}) {
    const MfccOptions o;
    options.push_back(o.with_frame_options(o.frame_options.with_dither(0.0f).with_frame_length_ms(ms)));
  }
  std::vector<MatrixF32> got(options.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < options.size(); ++t) {
    threads.emplace_back([&, t] {
      seed_dither_for_this_thread(t);
      for (int i = 0; i < 3; ++i) got[t] = Features(options[t], x);
      // A dithered computer draws from this thread's own source.
      const MfccOptions dithered = options[t].with_frame_options(options[t].frame_options.with_dither(1.0f));
      (void)Features(dithered, x);
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < options.size(); ++t) EXPECT_EQ(got[t], Features(options[t], x)) << t;
}

}  // namespace
}  // namespace ostrel::mfcc
