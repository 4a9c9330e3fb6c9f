// Starts an ALSA capture node on the test PCM and stops it again, printing
// the outcome; run by the scheduling-failure test with and without the right
// to real-time scheduling.
#include <cantorix/alsa_collector_node.h>

#include <cstdio>
#include <memory>

#include "logging.h"
#include "node_test_support.h"

int main() {
  cantorix::InitLogger("");
  const int threads_before = cantorix_test::ThreadCount();
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8", 0, false));
  capture_test::OneNodeChain chain(node.get());
  const bool started = chain.Start();
  const bool delivered = started && !chain.Pop().empty();
  chain.Stop();
  std::printf("started: %d delivered: %d threads left: %d\n", started, delivered,
              cantorix_test::ThreadCountAfterJoins(threads_before) - threads_before);
  return 0;
}
