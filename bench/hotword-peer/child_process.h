// A program run as a child process and measured the way the kernel accounts
// for it: user and system CPU time and peak resident memory from wait4, so
// that our detectors and a peer written in another language are measured
// alike, each in a process of its own.
#ifndef CANTORIX_BENCH_HOTWORD_PEER_CHILD_PROCESS_H
#define CANTORIX_BENCH_HOTWORD_PEER_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace hotword_peer {

struct ChildResult {
  bool ok = false;          // started and exited with status 0
  std::string out;          // everything it wrote to stdout
  double cpu_seconds = 0;   // user + system
  long peak_rss_kib = 0;    // ru_maxrss
};

// A started child whose stdout is collected by Finish.
class Child {
 public:
  // argv[0] is the program's path; stderr goes to `stderr_path`.
  Child(const std::vector<std::string>& argv, const std::string& stderr_path);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Reads the child's stdout to the end and waits for it.
  ChildResult Finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// Starts, runs and measures one program to its end.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& stderr_path);

}  // namespace hotword_peer

#endif  // CANTORIX_BENCH_HOTWORD_PEER_CHILD_PROCESS_H
