#ifndef CANTORIX_TESTS_CAPTURE_PULSE_TEST_SERVER_H
#define CANTORIX_TESTS_CAPTURE_PULSE_TEST_SERVER_H

// A private PulseAudio server for one test: its own temp dir and unix socket,
// pipe sources that the test feeds, started as a child process (as root, in
// user mode) and stopped by its pid. The test process's PulseAudio clients
// reach it through PULSE_SERVER, which Start sets.

#include <sys/types.h>

#include <csignal>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace capture_test {

// The known per-channel signal every feed carries (and the ALSA test PCM
// delivers): channel c, stream frame n: 0.25 sin(2 pi 250 (c + 1) n / rate).
double TestSignal(int channel, long long frame, int rate_hz);

struct PipeSource {
  std::string name;
  int channels;
  int rate_hz;
};

class PulseTestServer {
 public:
  PulseTestServer() = default;
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;
  ~PulseTestServer() { Stop(); }

  // Starts the server with these sources (the first one is the default
  // source) and waits until `pactl info` answers. "" or the failure.
  std::string Start(const std::vector<PipeSource>& sources);
  // Ends the server with the signal (SIGKILL: a server that dies) and waits
  // for it.
  void Stop(int signal_number = SIGTERM);

  std::string server() const { return "unix:" + dir_ + "/native"; }
  // Output of `pactl <args>` against this server.
  std::string Pactl(const std::string& args) const;
  // The fifo that feeds a source.
  std::string FifoOf(const std::string& source) const { return dir_ + "/" + source + ".fifo"; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Writes the test signal into a source's fifo: at real-time pace in 10 ms
// steps, or (burst) as fast as the pipe takes it.
class PipeFeeder {
 public:
  PipeFeeder(const std::string& fifo, int channels, int rate_hz);
  ~PipeFeeder() { Stop(); }
  void StartRealTime();
  // Writes `seconds` of signal as fast as possible, on the calling thread.
  bool Burst(double seconds);
  void Stop();
  long long frames_written() const { return frame_.load(); }

 private:
  // Writes the next frames of the signal; without `wait`, stops early
  // (true) when the pipe is full.
  bool WriteFrames(int frames, bool wait);

  int fd_ = -1;
  int channels_;
  int rate_hz_;
  std::atomic<long long> frame_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<float> chunk_;
};

}  // namespace capture_test

#endif  // CANTORIX_TESTS_CAPTURE_PULSE_TEST_SERVER_H
