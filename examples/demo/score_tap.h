// ScoreTap: a pass-through node for the demo, between the beamforming node
// and the keyword node. It reads the score channel of every block (the
// direction of arrival, each beam's level above background, the beam the
// engine plays) for the live line and keeps one row per block for the plot;
// the block itself goes on unchanged, so the keyword node sees the
// beamforming node's format.
#ifndef CANTORIX_EXAMPLES_DEMO_SCORE_TAP_H
#define CANTORIX_EXAMPLES_DEMO_SCORE_TAP_H

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace cantorix_demo {

struct Score {
  double at_s = 0;             // end of the block in the stream
  int doa = 0;                 // degrees
  int played_beam = 0;         // the beam the single-beam output carries
  double played_level_db = 0;  // its level above background
  std::vector<double> levels_db;  // every beam's
};

class ScoreTap : public cantorix::BaseNode {
 public:
  bool OnStartThread() override {
    output_format = input_format;
    // Single-beam output: beam, reference, score channel.
    frames_ = input_format.sample_rate * input_format.block_ms / 1000;
    blocks_ = 0;
    last_block_ = Clock::now();
    return input_format.channels == 3 && !input_format.interleaved && frames_ > 0;
  }

  std::string ProcessBlock(std::string block, bool&) override {
    const int channels = output_format.channels;
    if (block.size() != static_cast<std::size_t>(channels * frames_) * sizeof(int16_t)) return block;
    const int16_t* score = reinterpret_cast<const int16_t*>(block.data()) + (channels - 1) * frames_;
    // Elements: 0 direction, 1..B the beams' levels (centi-dB), B+1 the
    // reported beam, B+2 the played one. B is the circular six-microphone
    // array's seven beams.
    constexpr int kBeams = 7;
    Score s;
    s.doa = score[0];
    for (int b = 0; b < kBeams; ++b) s.levels_db.push_back(score[1 + b] / 100.0);
    s.played_beam = score[kBeams + 2];
    s.played_level_db = s.played_beam >= 0 && s.played_beam < kBeams ? s.levels_db[s.played_beam] : 0.0;
    std::lock_guard<std::mutex> lock(mutex_);
    ++blocks_;
    s.at_s = blocks_ * static_cast<double>(frames_) / output_format.sample_rate;
    trace_.push_back(s);
    last_block_ = Clock::now();
    return block;
  }

  bool OnJoinThread() override {
    _WaitForWorkerLoopExit();
    return true;
  }

  Score Latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trace_.empty() ? Score() : trace_.back();
  }

  double SecondsSinceLastBlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration<double>(Clock::now() - last_block_).count();
  }

  // One row per block: time, direction, played beam, every beam's level.
  bool WriteTrace(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream out(path);
    for (const Score& s : trace_) {
      out << s.at_s << "\t" << s.doa << "\t" << s.played_beam;
      for (double l : s.levels_db) out << "\t" << l;
      out << "\n";
    }
    return static_cast<bool>(out);
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  std::vector<Score> trace_;
  Clock::time_point last_block_ = Clock::now();
  int frames_ = 0;
  long blocks_ = 0;
};

}  // namespace cantorix_demo

#endif  // CANTORIX_EXAMPLES_DEMO_SCORE_TAP_H
