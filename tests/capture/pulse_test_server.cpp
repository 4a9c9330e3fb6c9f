/*
 * Runs a private pulseaudio daemon for one test and feeds its pipe sources. Start makes a temp
 * dir, points this process's PULSE_ variables at it, spawns the daemon with a filtered environment
 * and one module-pipe-source per PipeSource, then polls pactl until the server answers. Stop
 * signals and reaps the daemon and deletes the dir; Pactl reaches the socket inside that dir.
 * PipeFeeder writes TestSignal frames into a source's fifo, either from its own thread every 10 ms
 * or in a blocking burst, with frame_ keeping the stream position across calls so the signal never
 * restarts.
 */
#include "pulse_test_server.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "support/command_output.h"

// The process environment, copied by Start (minus some entries) into the daemon's environment.
extern char** environ;

namespace capture_test {
namespace {

// PulseAudio's names for the ALSA channel order, so the server never remixes.
std::string AlsaChannelMap(int channels) {
  // The first eight channels take these names in order; channels past eight become aux0, aux1, and
  // so on, so 10 channels end in "side-right,aux0,aux1".
  static const char* const kNames[] = {"front-left", "front-right", "rear-left", "rear-right",
                                       "front-center", "lfe",       "side-left", "side-right"};
  std::string map;
  // The separator goes before every name but the first: 3 channels give
  // "front-left,front-right,rear-left".
  for (int c = 0; c < channels && c < 8; ++c) map += (c ? "," : "") + std::string(kNames[c]);
  for (int c = 8; c < channels; ++c) map += ",aux" + std::to_string(c - 8);
  return map;
}

}  // namespace

double TestSignal(int channel, long long frame, int rate_hz) {
  // Channel c is a sine at 250·(c+1) Hz with peak 0.25; at 48000 Hz, channel 1 (500 Hz) repeats
  // every 96 frames.
  return 0.25 * std::sin(2.0 * std::numbers::pi * 250.0 * (channel + 1) * static_cast<double>(frame) / rate_hz);
}

std::string PulseTestServer::Start(const std::vector<PipeSource>& sources) {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a literal.
  char pattern[] = "/tmp/cantorix-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "mkdtemp failed";
  dir_ = pattern;
  std::filesystem::create_directories(dir_ + "/home");
  // With autospawn off, a client that cannot reach this server fails instead of starting a daemon
  // of its own.
  std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";

  // -n skips the default startup script, so only the modules given with -L are loaded;
  // auth-anonymous lets clients connect without a cookie.
  std::vector<std::string> args = {"pulseaudio",
                                   "-n",
                                   "--daemonize=no",
                                   "--system=no",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--realtime=no",
                                   "--high-priority=no",
                                   "--log-target=file:" + dir_ + "/server.log",
                                   "-L",
                                   "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"};
  for (const PipeSource& s : sources) {
    args.push_back("-L");
    args.push_back("module-pipe-source source_name=" + s.name + " file=" + FifoOf(s.name) +
                   " format=float32le rate=" + std::to_string(s.rate_hz) + " channels=" +
                   std::to_string(s.channels) + " channel_map=" + AlsaChannelMap(s.channels));
  }

  // The server's own state stays in the temp dir; so does the client's.
  setenv("PULSE_SERVER", server().c_str(), 1);
  // These overwrite the test process's own settings, so pactl and the code under test reach this
  // server and not a user's.
  setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
  setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
  // The child's HOME, runtime and state paths all lie inside the temp dir.
  std::vector<std::string> env_strings = {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_,
                                          "PULSE_RUNTIME_PATH=" + dir_ + "/run",
                                          "PULSE_STATE_PATH=" + dir_ + "/state"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // rfind(prefix, 0) is 0 only when the entry starts with the prefix, so an entry is copied only
    // when it matches none of the four; HOME and XDG_RUNTIME_DIR come from the list above instead,
    // and every PULSE_ variable and LD_PRELOAD is left out.
    if (entry.rfind("HOME=", 0) && entry.rfind("XDG_RUNTIME_DIR=", 0) && entry.rfind("PULSE_", 0) &&
        entry.rfind("LD_PRELOAD=", 0)) {
      env_strings.push_back(entry);
    }
  }
  std::vector<char*> argv;
  // argv and envp point into args and env_strings, which must stay alive until posix_spawnp
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
    return "cannot run pulseaudio";
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    // Pactl discards stderr, so the "Server Name:" line appears only once a connection succeeded.
    if (Pactl("info").find("Server Name:") != std::string::npos) {
      // The pipe sources exist once the server answers: it loads the
      // modules before it accepts clients.
      if (!sources.empty()) Pactl("set-default-source " + sources.front().name);
      return "";
    }
    int status;
    // A child that already exited is reaped here; clearing pid_ keeps Stop from signalling a pid
    // that may be reused, while dir_ stays so the log can still be read.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "pulseaudio exited at start; see " + dir_ + "/server.log";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stop kills the unresponsive daemon and removes the temp dir.
  Stop();
  return "pulseaudio did not answer within 15 s";
}

void PulseTestServer::Stop(int signal_number) {
  // Sends the signal, polls every 10 ms for up to 5 s, then falls back to SIGKILL and a blocking
  // wait; resetting pid_ and dir_ lets a second call, or the destructor, do nothing.
  if (pid_ > 0) {
    kill(pid_, signal_number);
    int status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    // The error_code form of remove_all reports failures instead of throwing.
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

std::string PulseTestServer::Pactl(const std::string& args) const {
  // With stderr discarded, a server that is gone gives an empty or server-less answer rather than
  // an error text.
  return cantorix_test::CommandOutput("pactl -s " + server() + " " + args + " 2>/dev/null");
}

PipeFeeder::PipeFeeder(const std::string& fifo, int channels, int rate_hz)
    : channels_(channels), rate_hz_(rate_hz) {
  // The server holds the fifo open for reading, so this does not block; the
  // writes do not either (a source nobody records from stops reading).
  fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

bool PipeFeeder::WriteFrames(int frames, bool wait) {
  // Interleaved layout: frame f, channel c sits at f * channels_ + c.
  chunk_.resize(static_cast<std::size_t>(frames) * channels_);
  // Starts from frame_, so the signal continues exactly where the last successful write ended.
  const long long first = frame_.load();
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels_; ++c)
      chunk_[static_cast<std::size_t>(f) * channels_ + c] = static_cast<float>(TestSignal(c, first + f, rate_hz_));
  // Whole frames per write, at most PIPE_BUF bytes, so each write is all or
  // nothing and the signal in the pipe never skips a frame.
  const int frame_bytes = channels_ * static_cast<int>(sizeof(float));
  // With 8 channels a frame is 32 bytes, so on Linux (PIPE_BUF 4096) each write carries 128
  // frames; the max keeps at least one frame per write.
  const int piece_frames = std::max(1, PIPE_BUF / frame_bytes);
  for (int done = 0; done < frames;) {
    const int n = std::min(piece_frames, frames - done);
    const ssize_t written = write(fd_, reinterpret_cast<const char*>(&chunk_[static_cast<std::size_t>(done) * channels_]),
                                  static_cast<std::size_t>(n) * frame_bytes);
    if (written == static_cast<ssize_t>(n) * frame_bytes) {
      done += n;
      frame_ += n;
      continue;
    }
    // Any error other than a full pipe, or a short write, ends the feed with false.
    if (written >= 0 || errno != EAGAIN) return false;
    // frame_ counts only the pieces written, so the next call regenerates the signal from there
    // and nothing is skipped.
    if (!wait) return true;  // the reader is not reading: try again next time
    pollfd pfd{fd_, POLLOUT, 0};
    // Waits up to 2 s for room in the pipe; a timeout or a poll error ends the feed with false.
    if (poll(&pfd, 1, 2000) <= 0) return false;
  }
  return true;
}

void PipeFeeder::StartRealTime() {
  stop_ = false;
  thread_ = std::thread([this] {
    // One step is 10 ms of frames: 480 at 48000 Hz, 441 at 44100 Hz.
    const int step_frames = rate_hz_ / 100;
    timespec next;
    // Sleeping to absolute monotonic deadlines keeps the pace from drifting when a write or wakeup
    // runs late.
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop_.load()) {
      // The thread ends on its own when the fifo is not open or a write fails.
      if (fd_ < 0 || !WriteFrames(step_frames, false)) return;
      next.tv_nsec += 10000000;
      // Carries whole seconds out of tv_nsec, which must stay below one billion.
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  });
}

bool PipeFeeder::Burst(double seconds) {
  // Writes whole 10 ms steps and rounds up: 0.015 s at 48000 Hz is 720 frames, written as two
  // steps of 480, so 960 frames.
  const int total = static_cast<int>(seconds * rate_hz_);
  for (int done = 0; done < total; done += rate_hz_ / 100) {
    if (fd_ < 0 || !WriteFrames(rate_hz_ / 100, true)) return false;
  }
  return true;
}

void PipeFeeder::Stop() {
  // Joining before closing keeps the thread from writing to a closed or reused descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace capture_test
