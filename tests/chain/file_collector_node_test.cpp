// The file capture node over WAV files written by make_wav.py, whose raw
// twin is the oracle for every served sample.

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/selector_node.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "log_capture.h"
#include "support/peak_memory.h"
#include "support/realtime_thread.h"
#include "test_nodes.h"

using namespace cantorix_test;
using cantorix::Cantorix;
using cantorix::FileCollectorNode;
using Clock = std::chrono::steady_clock;

namespace {

class FileNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/cantorix-file-node-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));
  }
  void TearDown() override {
    SetFlag(&stop, true);
    facade->Stop();
    std::system(("rm -rf " + dir).c_str());
  }
  // Writes the fixture; returns its path. The expected samples go to raw.
  std::string MakeWav(int rate_hz, int channels, int frames, std::vector<int16_t>* raw) {
    const std::string path = dir + "/in_" + std::to_string(rate_hz) + "_" + std::to_string(channels) + ".wav";
    const std::string command = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                                "/tests/chain/make_wav.py " + path + " " + std::to_string(rate_hz) + " " +
                                std::to_string(channels) + " " + std::to_string(frames);
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path + ".raw", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    *raw = SamplesOf(bytes.str());
    return path;
  }
  // file node -> pass-through tail, started through the facade.
  bool StartChain(FileCollectorNode* node) {
    file.reset(node);
    tail.Uplink(file.get());
    facade->RegisterChainByHead(file.get());
    facade->RegisterOutputNode(&tail);
    return facade->Start(&stop);
  }
  // Every block the chain delivers until the file node has ended and the
  // queues ran dry.
  std::vector<std::string> ReadAll(std::size_t expected_blocks) {
    std::vector<std::string> blocks = TakeFromAppQueue(&tail, expected_blocks, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::string& extra : TakeFromAppQueue(&tail, 0)) blocks.push_back(extra);
    return blocks;
  }

  // A file the node must refuse: the start fails with its ERROR line and the
  // node below never starts.
  struct Refusal {
    std::string path;
    int block_ms;
    std::string line;
  };
  void ExpectStartRefused(const Refusal& k) {
    SCOPED_TRACE(k.line);
    log->Clear();
    PassNode local_tail("tail");
    std::unique_ptr<FileCollectorNode> node(FileCollectorNode::Create(k.path, k.block_ms, false));
    local_tail.Uplink(node.get());
    facade->RegisterChainByHead(node.get());
    facade->RegisterOutputNode(&local_tail);
    EXPECT_FALSE(facade->Start(&stop));
    EXPECT_TRUE(log->Has(kError, k.line));
    EXPECT_EQ(local_tail.starts, 0);
  }

  std::string dir;
  LogCapture log;
  bool stop = false;
  std::unique_ptr<Cantorix> facade;
  std::unique_ptr<FileCollectorNode> file;
  PassNode tail{"tail"};
};

}  // namespace

TEST_F(FileNodeTest, ServesEveryWholeBlockAndOneLastBlockFromTheRoom) {
  struct Case {
    int frames;
    std::size_t blocks;
  };
  // 16 kHz mono, 8 ms: S = 128 samples. 16000 frames are exactly 125
  // blocks, so the 126th lies wholly in the zeroed room; 16100 frames leave
  // 100 frames for the 126th.
  for (Case k : {Case{16000, 126}, Case{16100, 126}}) {
    SCOPED_TRACE(k.frames);
    std::vector<int16_t> raw;
    const std::string path = MakeWav(16000, 1, k.frames, &raw);
    PassNode local_tail("tail");
    std::unique_ptr<FileCollectorNode> node(FileCollectorNode::Create(path, true));
    local_tail.Uplink(node.get());
    facade->RegisterChainByHead(node.get());
    facade->RegisterOutputNode(&local_tail);
    ASSERT_TRUE(facade->Start(&stop));
    std::vector<std::string> blocks = TakeFromAppQueue(&local_tail, k.blocks, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(AppQueueSize(&local_tail), 0u);  // nothing after the last block
    ASSERT_EQ(blocks.size(), k.blocks);
    std::vector<int16_t> served;
    for (const std::string& b : blocks) {
      ASSERT_EQ(b.size(), 128u * 2);
      for (int16_t s : SamplesOf(b)) served.push_back(s);
    }
    std::vector<int16_t> expected = raw;
    expected.resize(k.blocks * 128, 0);  // the room after the samples is zero
    EXPECT_EQ(served, expected);
    EXPECT_TRUE(facade->Stop());
    facade->RegisterChainByHead(nullptr);
  }
  facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));  // nothing registered for TearDown
}

TEST_F(FileNodeTest, PlanarOutputIsConvertedAndInterleavedPassesUnchanged) {
  std::vector<int16_t> raw;
  const std::string path = MakeWav(16000, 2, 800, &raw);  // 5 blocks of 10 ms
  for (bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "planar");
    PassNode local_tail("tail");
    std::unique_ptr<FileCollectorNode> node(FileCollectorNode::Create(path, 10, interleaved));
    local_tail.Uplink(node.get());
    facade->RegisterChainByHead(node.get());
    facade->RegisterOutputNode(&local_tail);
    ASSERT_TRUE(facade->Start(&stop));
    std::vector<std::string> blocks = TakeFromAppQueue(&local_tail, 6, std::chrono::seconds(10));
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(facade->GetNumOutputChannels(), 2);
    EXPECT_EQ(facade->GetNumOutputRate(), 16000);
    for (std::size_t b = 0; b < 5; ++b) {
      std::vector<int16_t> got = SamplesOf(blocks[b]);
      ASSERT_EQ(got.size(), 320u);
      for (int f = 0; f < 160; ++f) {
        for (int c = 0; c < 2; ++c) {
          const int16_t want = raw[(b * 160 + f) * 2 + c];
          ASSERT_EQ(interleaved ? got[f * 2 + c] : got[c * 160 + f], want) << "block " << b << " frame " << f;
        }
      }
    }
    EXPECT_EQ(SamplesOf(blocks[5]), std::vector<int16_t>(320, 0));
    EXPECT_TRUE(facade->Stop());
  }
  facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));
}

TEST_F(FileNodeTest, StartFailuresLogTheirLine) {
  std::vector<int16_t> raw;
  const std::string wav16k = MakeWav(16000, 1, 160, &raw);
  const std::string wav100 = MakeWav(100, 1, 160, &raw);  // 8 ms hold no sample
  const Refusal cases[] = {
      {dir + "/missing.wav", 8, "Can't read file: " + dir + "/missing.wav (System error : No such file or directory.)"},
      {wav16k, 0, "Invalid block size for file " + wav16k + ": 0 ms at 16000 Hz, 1 channels."},
      {wav16k, -8, "Invalid block size for file " + wav16k + ": -8 ms at 16000 Hz, 1 channels."},
      {wav100, 8, "Invalid block size for file " + wav100 + ": 8 ms at 100 Hz, 1 channels."},
  };
  for (const Refusal& k : cases) ExpectStartRefused(k);
  facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));
}

// Headers written by someone who wants the node to allocate: each file is a
// few kilobytes; the start must fail with its line, allocate nothing near
// what the header claims, and leave the process running.
TEST_F(FileNodeTest, HostileHeadersAreRefusedWithoutAllocatingWhatTheyClaim) {
  // A FLAC of 1600 frames whose STREAMINFO claims 2^31 (the 36-bit total
  // sample count ends at byte 25 of the file).
  const std::string flac = dir + "/lying.flac";
  ASSERT_EQ(std::system(("sox -R -n -r 16000 -c 1 -b 16 " + flac + " synth 0.1 whitenoise").c_str()), 0);
  {
    std::fstream f(flac, std::ios::in | std::ios::out | std::ios::binary);
    char bytes[26];
    f.read(bytes, sizeof bytes);
    ASSERT_EQ(std::string(bytes, 4), "fLaC");
    bytes[21] = static_cast<char>(bytes[21] & 0xF0);
    const char count[4] = {static_cast<char>(0x80), 0, 0, 0};
    std::memcpy(bytes + 22, count, 4);
    f.seekp(0);
    f.write(bytes, sizeof bytes);
  }
  // 16-bit PCM WAV headers with the rate and channels given, then 1000
  // bytes of samples.
  auto wav = [this](const std::string& name, uint32_t rate_hz, uint16_t channels) {
    const std::string path = dir + "/" + name;
    std::string h = "RIFF....WAVEfmt ";
    auto u32 = [&h](uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i)); };
    auto u16 = [&h](uint16_t v) { for (int i = 0; i < 2; ++i) h += static_cast<char>(v >> (8 * i)); };
    u32(16);
    u16(1);
    u16(channels);
    u32(rate_hz);
    u32(rate_hz * 2u * channels);  // wraps, as a forged header's may
    u16(static_cast<uint16_t>(2 * channels));
    u16(16);
    h += "data";
    u32(1000);
    h += std::string(1000, '\x11');
    std::ofstream(path, std::ios::binary) << h;
    return path;
  };
  const std::string huge_rate = wav("huge_rate.wav", 2147483647u, 60);
  const std::string many_channels = wav("many_channels.wav", 16000, 1000);
  const std::string big_block = wav("big_block.wav", 768000, 256);
  const Refusal cases[] = {
      {flac, 8, "readcount: 1600  less than file samples."},
      {huge_rate, 8, "Unsupported format of file " + huge_rate + ": 2147483647 Hz, 60 channels."},
      {many_channels, 8, "Unsupported format of file " + many_channels + ": 16000 Hz, 1000 channels."},
      {big_block, 100, "Invalid block size for file " + big_block + ": 100 ms at 768000 Hz, 256 channels."},
  };
  const long peak_before = PeakResidentMiB();
  for (const Refusal& k : cases) {
    ExpectStartRefused(k);
    EXPECT_LT(PeakResidentMiB() - peak_before, kHostileInputPeakMiB) << k.line;
  }
  facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));
}

TEST_F(FileNodeTest, PauseOnlyLogsAndListenWaitsForTheStopFlagAfterTheEnd) {
  std::vector<int16_t> raw;
  const std::string path = MakeWav(16000, 1, 1280, &raw);  // 10 blocks + 1
  ASSERT_TRUE(StartChain(FileCollectorNode::Create(path, false)));
  EXPECT_TRUE(log->Has(kInfo, "FileCollectorNode thread started."));
  facade->Pause();
  EXPECT_TRUE(log->Has(kInfo, "FileCollectorNode pause"));
  EXPECT_EQ(facade->Listen(8 * 11), BlockOf(std::vector<int16_t>(raw.begin(), raw.end())) +
                                        BlockOf(std::vector<int16_t>(128, 0)));
  facade->Resume();
  EXPECT_TRUE(log->Has(kInfo, "FileCollectorNode resume"));

  std::thread setter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetFlag(&stop, true);
  });
  const auto begin = Clock::now();
  EXPECT_EQ(facade->Listen(100), "");
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(190));
  setter.join();
  EXPECT_TRUE(facade->Stop());
  EXPECT_FALSE(log->Has(kInfo, "FileCollectorNode thread joined."));

  // Started again after its end: the node ends at once, the rest runs.
  SetFlag(&stop, false);
  ASSERT_TRUE(facade->Start(&stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(AppQueueSize(&tail), 0u);
  EXPECT_EQ(tail.starts, 2);
}

TEST_F(FileNodeTest, PacingHoldsRealTimeWithoutDriftOver10Seconds) {
  // The reader at the chain's policy: its own wake-ups are not what is timed.
  const cantorix_test::RealTimeThread realtime;
  ASSERT_TRUE(realtime.ok());
  std::vector<int16_t> raw;
  const std::string path = MakeWav(16000, 1, 1250 * 128 - 1, &raw);  // 1250 blocks
  // The node's schedule begins after this instant, so block k may not
  // arrive before begin + k block lengths.
  const auto begin = Clock::now();
  ASSERT_TRUE(StartChain(FileCollectorNode::Create(path, false)));
  std::mutex* mutex = tail.GetDownlinkDataQueueMutex(nullptr);
  std::condition_variable* condition = tail.GetDownlinkDataQueueConditionVar(nullptr);
  cantorix::BaseNode::BlockQueue* queue = tail.GetDownlinkDataQueue(nullptr);
  double first_lag_ms = 0, worst_lag_ms = 0, last_lag_ms = 0;
  for (int k = 1; k <= 1250; ++k) {
    std::unique_lock<std::mutex> lock(*mutex);
    ASSERT_TRUE(condition->wait_for(lock, std::chrono::seconds(2), [&] { return !queue->empty(); }));
    queue->pop_front();
    const double lag_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count() - 8.0 * k;
    ASSERT_GE(lag_ms, 0.0) << "block " << k << " ran ahead";
    if (k == 1) first_lag_ms = lag_ms;
    worst_lag_ms = std::max(worst_lag_ms, lag_ms);
    last_lag_ms = lag_ms;
  }
  // 10 s of blocks: the lag at the end is the lag at the start (no drift).
  EXPECT_LT(last_lag_ms - first_lag_ms, 25.0);
  EXPECT_LT(worst_lag_ms, 500.0);
}

TEST_F(FileNodeTest, StopDuringALongBlockReturnsPromptly) {
  const cantorix_test::RealTimeThread realtime;  // the stop is timed, not the machine's load
  ASSERT_TRUE(realtime.ok());
  std::vector<int16_t> raw;
  const std::string path = MakeWav(16000, 1, 16000, &raw);
  ASSERT_TRUE(StartChain(FileCollectorNode::Create(path, 2000, false)));  // 2 s blocks
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SetFlag(&stop, true);
  const auto begin = Clock::now();
  EXPECT_TRUE(facade->Stop());
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(500));
}

TEST_F(FileNodeTest, RatesOffWholeKilohertzGiveWholeFramesPerPlanarBlock) {
  // 44100 Hz, 10 ms: 441 frames per block. The planar conversion takes
  // exactly that many frames of each channel, so every block must hold them.
  constexpr int kFramesPerBlock = 441, kChannels = 2, kWholeBlocks = 5, kRest = 100;
  std::vector<int16_t> raw;
  const std::string path = MakeWav(44100, kChannels, kWholeBlocks * kFramesPerBlock + kRest, &raw);
  ASSERT_TRUE(StartChain(FileCollectorNode::Create(path, 10, false)));
  std::vector<std::string> blocks = ReadAll(kWholeBlocks + 1);
  ASSERT_EQ(blocks.size(), std::size_t(kWholeBlocks + 1));
  raw.resize(blocks.size() * kFramesPerBlock * kChannels, 0);  // the room after the samples is zero
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    std::vector<int16_t> got = SamplesOf(blocks[b]);
    ASSERT_EQ(got.size(), std::size_t(kFramesPerBlock * kChannels)) << "block " << b;
    for (int f = 0; f < kFramesPerBlock; ++f)
      for (int c = 0; c < kChannels; ++c)
        ASSERT_EQ(got[c * kFramesPerBlock + f], raw[(b * kFramesPerBlock + f) * kChannels + c])
            << "block " << b << " frame " << f << " channel " << c;
  }
}

TEST_F(FileNodeTest, AFileThatReadsShortFailsTheStartAndCanBeStartedOnceMended) {
  // A FLAC file cut short still declares all its frames; decoding stops early.
  const std::string path = dir + "/short.flac";
  const std::string make = "sox -R -n -r 16000 -c 1 -b 16 " + path + " synth 1 whitenoise";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(truncate(path.c_str(), 10000), 0);
  std::unique_ptr<FileCollectorNode> node(FileCollectorNode::Create(path, false));
  PassNode local_tail("tail");
  local_tail.Uplink(node.get());
  facade->RegisterChainByHead(node.get());
  facade->RegisterOutputNode(&local_tail);
  EXPECT_FALSE(facade->Start(&stop));
  EXPECT_EQ(local_tail.starts, 0);
  const std::regex line(R"(readcount: (\d+)  less than file samples\.)");
  int read_frames = -1;
  for (const LogLine& l : log->Lines()) {
    std::smatch m;
    if (l.level == kError && std::regex_match(l.message, m, line)) read_frames = std::stoi(m[1].str());
  }
  EXPECT_GE(read_frames, 0) << "no readcount line";
  EXPECT_LT(read_frames, 16000);

  ASSERT_EQ(std::system(make.c_str()), 0);  // whole again: the same node starts
  ASSERT_TRUE(facade->Start(&stop));
  EXPECT_EQ(facade->Listen(80).size(), 10u * 128 * 2);
  SetFlag(&stop, true);
  EXPECT_TRUE(facade->Stop());
  facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));  // nothing registered for TearDown
}

TEST_F(FileNodeTest, FloatingPointFilesArriveAtTheirOwnLevel) {
  // A sine at half of full scale, stored as 32- and 64-bit floats; sox's own
  // conversion of the same file to 16 bits (no dither) is the reference.
  constexpr int kFrames = 16000, kBlockFrames = 128;
  for (int bits : {32, 64}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit float");
    const std::string path = dir + "/sine_f" + std::to_string(bits) + ".wav";
    const std::string reference = path + ".s16";
    ASSERT_EQ(std::system(("sox -R -n -r 16000 -c 1 -e floating-point -b " + std::to_string(bits) + " " + path +
                           " synth 1 sine 440 vol 0.5")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox -R -D " + path + " -t raw -e signed -b 16 " + reference).c_str()), 0);
    std::ifstream in(reference, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::vector<int16_t> expected = SamplesOf(bytes.str());
    ASSERT_EQ(expected.size(), std::size_t(kFrames));

    PassNode local_tail("tail");
    std::unique_ptr<FileCollectorNode> node(FileCollectorNode::Create(path, true));
    local_tail.Uplink(node.get());
    facade->RegisterChainByHead(node.get());
    facade->RegisterOutputNode(&local_tail);
    SetFlag(&stop, false);
    ASSERT_TRUE(facade->Start(&stop));
    // Every whole block, then the one block of zeroed room after the file.
    constexpr std::size_t kBlocks = kFrames / kBlockFrames + 1;
    std::vector<std::string> blocks = TakeFromAppQueue(&local_tail, kBlocks, std::chrono::seconds(20));
    EXPECT_EQ(blocks.size(), kBlocks);
    // Compared sample by sample; the chain is stopped whatever the outcome.
    std::vector<int16_t> got;
    for (const std::string& block : blocks) {
      const std::vector<int16_t> samples = SamplesOf(block);
      got.insert(got.end(), samples.begin(), samples.end());
    }
    got.resize(std::min(got.size(), expected.size()));
    int16_t peak = 0;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      peak = std::max(peak, got[i]);
      if (std::abs(got[i] - expected[i]) > 1 && mismatches++ == 0) {
        ADD_FAILURE() << "frame " << i << ": " << got[i] << ", sox gives " << expected[i];
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_NEAR(peak, 16384, 2);  // half of full scale, not silence nor full scale
    SetFlag(&stop, true);
    EXPECT_TRUE(facade->Stop());
    facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));  // nothing registered for TearDown
  }
}
