// Helper process for tests that need a fresh process or other privileges:
//   chain_probe sched   start a two-node chain; print the start result and
//                       the number of threads left after the clean-up.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "test_nodes.h"

namespace {

int CountThreads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

int SchedProbe() {
  cantorix::ChainSharedData data;
  cantorix_test::FeedHeadNode head;
  cantorix_test::PassNode tail("tail");
  tail.Uplink(&head);
  head.Configure(8, 16000, 1, false);
  const int threads_before = CountThreads();
  const bool started = head.RecursivelyStartThread(&data);
  const bool stopped = head.RecursivelyJoinThread();
  std::printf("started: %d stopped: %d threads left: %d tail starts: %d\n", started, stopped, CountThreads() - threads_before, tail.starts);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "sched") return SchedProbe();
  return 2;
}
