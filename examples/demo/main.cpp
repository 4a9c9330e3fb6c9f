// cantorix-demo: plays a generated two-channel recording through a chain of
// a file capture node and a channel selector, reads it back block by block
// through the facade and prints a level meter for each 8 ms block.
//
// Runs without arguments; an optional argument names a WAV file to play
// instead (its first channel is metered). Needs the right to real-time
// scheduling (run as root), like every chain.

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/selector_node.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRateHz = 16000;
constexpr int kChannels = 2;
constexpr int kBlockMs = 8;
constexpr double kSeconds = 1.6;
constexpr double kPi = 3.14159265358979323846;

void PutLe16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  out.write(b, 2);
}
void PutLe32(std::ofstream& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Channel 0: a 440 Hz tone in three "syllables" of rising and falling
// loudness; channel 1: the same tone 20 dB lower. 16-bit PCM WAV.
bool WriteDemoWav(const std::string& path) {
  const int frames = static_cast<int>(kSeconds * kRateHz);
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * kChannels * 2);
  out.write("RIFF", 4);
  PutLe32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  PutLe32(out, 16);
  PutLe16(out, 1);  // PCM
  PutLe16(out, kChannels);
  PutLe32(out, kRateHz);
  PutLe32(out, kRateHz * kChannels * 2);
  PutLe16(out, kChannels * 2);
  PutLe16(out, 16);
  out.write("data", 4);
  PutLe32(out, data_bytes);
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRateHz;
    const double syllable = std::sin(kPi * std::fmod(t, kSeconds / 3) / (kSeconds / 3));
    const double tone = std::sin(2 * kPi * 440 * t) * syllable * syllable * 0.8;
    PutLe16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(tone * 32767)));
    PutLe16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(tone * 0.1 * 32767)));
  }
  return static_cast<bool>(out);
}

double LevelDbfs(const std::string& block) {
  const std::size_t n = block.size() / 2;
  if (n == 0) return -120;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::int16_t s;
    std::memcpy(&s, block.data() + 2 * i, 2);
    sum += static_cast<double>(s) * s;
  }
  const double rms = std::sqrt(sum / n) / 32768.0;
  return rms > 0 ? std::max(-120.0, 20 * std::log10(rms)) : -120;
}

std::string Meter(double dbfs) {
  constexpr int kWidth = 40;  // -60 dBFS .. 0 dBFS
  const int filled = std::max(0, std::min(kWidth, static_cast<int>((dbfs + 60) / 60 * kWidth + 0.5)));
  return std::string(filled, '#') + std::string(kWidth - filled, ' ');
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool generated = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    path = "/tmp/cantorix-demo-" + std::to_string(getpid()) + ".wav";
    if (!WriteDemoWav(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    generated = true;
  }

  bool stop = false;
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
  std::unique_ptr<cantorix::FileCollectorNode> file(cantorix::FileCollectorNode::Create(path, kBlockMs, false));
  std::unique_ptr<cantorix::SelectorNode> selector(cantorix::SelectorNode::Create(std::vector<int>{0}, true));
  selector->Uplink(file.get());
  facade->RegisterChainByHead(file.get());
  facade->RegisterOutputNode(selector.get());

  std::printf("cantorix demo: %s -> FileCollectorNode -> SelectorNode{0} -> Listen\n", path.c_str());
  if (!facade->Start(&stop)) {
    std::fprintf(stderr, "the chain did not start (see the log above; real-time scheduling needs root)\n");
    if (generated) std::remove(path.c_str());
    return 1;
  }
  std::printf("output: %d channel(s) at %d Hz\n", facade->GetNumOutputChannels(), facade->GetNumOutputRate());

  // The file node ends after its last block; a read then waits for the stop
  // flag. A quiet gap of half a second after the last block ends the demo.
  std::atomic<bool> finished(false);
  std::atomic<long> last_block_ns(std::chrono::steady_clock::now().time_since_epoch().count());
  std::thread watchdog([&] {
    while (!finished.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const long now = std::chrono::steady_clock::now().time_since_epoch().count();
      if (now - last_block_ns.load() > 500000000L) __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    }
  });

  int blocks = 0;
  for (;;) {
    const std::string block = facade->Listen();
    if (block.empty()) break;
    last_block_ns.store(std::chrono::steady_clock::now().time_since_epoch().count());
    const double dbfs = LevelDbfs(block);
    std::printf("%5d ms %6.1f dBFS |%s|\n", blocks * kBlockMs, dbfs, Meter(dbfs).c_str());
    std::fflush(stdout);
    ++blocks;
  }
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  const bool stopped = facade->Stop();
  finished.store(true);
  watchdog.join();
  std::printf("read %d blocks of %d ms; chain stopped: %s\n", blocks, kBlockMs, stopped ? "yes" : "no");
  if (generated) std::remove(path.c_str());
  return stopped && blocks > 0 ? 0 : 1;
}
