// The keyword nodes' clock seam for tests: nanoseconds that the test sets.
#ifndef CANTORIX_TESTS_KWS_TEST_CLOCK_H
#define CANTORIX_TESTS_KWS_TEST_CLOCK_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "chain_nodes/keyword_cycle.h"

namespace kws_test {

// Test time in nanoseconds; starts well past every node's hold-off.
struct TestClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(10000000000LL);
  cantorix::NanosecondClock Function() const {
    auto shared = ns;
    return [shared] { return shared->load(); };
  }
  void AdvanceMs(std::int64_t ms) { ns->fetch_add(ms * 1000000); }
};

}  // namespace kws_test

#endif  // CANTORIX_TESTS_KWS_TEST_CLOCK_H
