// Helper process for tests that need a fresh process or other privileges:
//   chain_probe sched   start a two-node chain through the facade and stop
//                       it; print the start result, the worker threads the
//                       start left running (none after a failed start) and
//                       those left after the stop.
//   chain_probe log LEVEL        facade with the built-in logging at LEVEL;
//                                logs DEBUG, INFO and ERROR lines, then
//                                raises the level to ERROR and logs again.
//   chain_probe props FILE       first facade configured from FILE, then a
//                                second one without a file.
//   chain_probe reconfig FILE    first facade built-in, then one with FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cantorix/cantorix.h>

#include <memory>

#include "logging.h"
#include "test_nodes.h"
#include "tests/support/thread_count.h"

namespace {

int SchedProbe() {
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_OFF));
  cantorix_test::FeedHeadNode head;
  cantorix_test::PassNode tail("tail");
  tail.Uplink(&head);
  head.Configure(8, 16000, 1, false);
  facade->RegisterChainByHead(&head);
  facade->RegisterOutputNode(&tail);
  bool stop = false;
  const int threads_before = cantorix_test::ThreadCount();
  const bool started = facade->Start(&stop);
  // A started chain runs one worker per node; a failed start has joined
  // whatever it made, and joined threads take a moment to leave the count.
  const int workers =
      (started ? cantorix_test::ThreadCount() : cantorix_test::ThreadCountAfterJoins(threads_before)) - threads_before;
  const bool stopped = facade->Stop();
  const int left = cantorix_test::ThreadCountAfterJoins(threads_before) - threads_before;
  std::printf("started: %d stopped: %d workers: %d threads left: %d tail starts: %d\n", started, stopped, workers,
              left, tail.starts);
  return 0;
}

int LogProbe(int level) {
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(static_cast<cantorix::LogLevel>(level)));
  CANTORIX_LOG_DEBUG(cantorix::MainLogger(), "probe debug line");
  facade->SetChainState(cantorix::LISTENING);
  facade->GetVad();
  facade->SetLogLevel(cantorix::LOG_ERROR);
  facade->SetChainState(cantorix::LISTENING_WITH_AEC);
  facade->GetDirection();
  return 0;
}

int ConfigProbe(const char* first_path, const char* second_path) {
  std::unique_ptr<cantorix::Cantorix> first(cantorix::Cantorix::Create(cantorix::LOG_DEBUG, first_path));
  std::unique_ptr<cantorix::Cantorix> second(cantorix::Cantorix::Create(cantorix::LOG_DEBUG, second_path));
  second->SetChainState(cantorix::LISTENING);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "sched") return SchedProbe();
  if (mode == "log" && argc == 3) return LogProbe(std::atoi(argv[2]));
  if (mode == "props" && argc == 3) return ConfigProbe(argv[2], "");
  if (mode == "reconfig" && argc == 3) return ConfigProbe("", argv[2]);
  return 2;
}
