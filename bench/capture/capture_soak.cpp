// Soak run of the PulseAudio capture node (not part of CI): a private test
// server, an 8-channel pipe source fed at real-time pace with the known
// signal, and a node recording it for the given time (default 600 s).
// Counts what was lost: frames fed minus frames delivered (the part still in
// flight is at most one block plus the server's fragment), one-second
// windows whose signal shows a gap or a repeat, and the node's
// "collector: write lost" lines.
//
//   capture_soak [seconds]
#include <cantorix/pulse_collector_node.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "logging.h"
#include "node_test_support.h"
#include "pulse_test_server.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  capture_test::PulseTestServer server;
  const std::string error = server.Start({{"src8", 8, 48000}});
  if (!error.empty()) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }

  // The node reports ring overruns on standard output: keep them in a file.
  char out_path[] = "/tmp/cantorix-soak-stdout-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int saved_stdout = dup(1);
  std::fflush(stdout);
  dup2(out_fd, 1);
  cantorix::InitLogger("");  // the node's log lines go to the same file

  std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, false));
  capture_test::OneNodeChain chain(node.get());
  if (!chain.Start()) {
    dup2(saved_stdout, 1);
    std::fprintf(stderr, "soak: the node did not start\n");
    return 1;
  }
  capture_test::PipeFeeder feeder(server.FifoOf("src8"), 8, 48000);
  feeder.StartRealTime();

  long long blocks = 0;
  int glitch_windows = 0;
  int windows = 0;
  std::vector<std::string> window;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string block = chain.Pop(std::chrono::milliseconds(500));
    if (block.empty()) continue;
    ++blocks;
    window.push_back(std::move(block));
    if (window.size() == 125) {  // one second at 16 kHz
      const auto channels = capture_test::Channels(window, 8, false);
      bool glitch = false;
      for (int c = 0; c < 8; ++c) {
        const auto fit = capture_test::FitSine(channels[c], 250.0 * (c + 1), 16000.0);
        glitch = glitch || fit.residual_rms > 2.0 || std::abs(fit.amplitude - 0.25 * 32767) > 0.25 * 32767 * 0.002;
      }
      // The first window holds the filter's start-up.
      if (windows++ > 0) glitch_windows += glitch;
      window.clear();
    }
  }
  feeder.Stop();
  // What is still on its way: collect it.
  for (std::string b; !(b = chain.Pop(std::chrono::milliseconds(300))).empty();) ++blocks;
  chain.Stop();

  std::fflush(stdout);
  dup2(saved_stdout, 1);
  std::ifstream captured(out_path);
  int write_lost_lines = 0;
  for (std::string line; std::getline(captured, line);) write_lost_lines += line.rfind("collector: write lost ", 0) == 0;
  unlink(out_path);

  const long long fed = feeder.frames_written();
  const long long delivered = blocks * 384;
  std::printf(
      "soak: %d s, frames fed %lld, frames delivered %lld (%lld blocks), not delivered %lld (< 384 + one server "
      "fragment is in flight), 1-s windows with a gap or repeat: %d of %d, write-lost lines: %d\n",
      seconds, fed, delivered, blocks, fed - delivered, glitch_windows, windows - 1, write_lost_lines);
  return 0;
}
