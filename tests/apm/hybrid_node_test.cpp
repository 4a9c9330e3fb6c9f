// HybridNode: factories, re-cutting to 10 ms pieces and back (checked byte
// for byte through real WebRTC with voice detection only), voice activity in
// the chain record, the capture gain while listening, start refusals, and a
// real threaded chain.
#include "chain_nodes/hybrid_node_impl.h"
#include "pcm_helpers.h"
#include "test_mixer.h"
#include "test_nodes.h"

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/hybrid_node.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using apm_test::Bytes;
using apm_test::Interleave;
using apm_test::Noise;
using apm_test::Samples;
using cantorix::ChainSharedData;
using cantorix::ChainState;
using cantorix::HybridNode;
using cantorix_test::BoardControls;
using cantorix_test::TestMixer;

// The node driven step by step on the test's thread: the test plays the
// chain start (formats, shared record) and the uplink's worker.
class DrivenHybrid : public cantorix::HybridNodeImpl {
 public:
  using HybridNodeImpl::HybridNodeImpl;
  static std::unique_ptr<DrivenHybrid> With(const cantorix::HybridNodeSettings& settings) {
    return std::unique_ptr<DrivenHybrid>(new DrivenHybrid(settings));
  }
  static std::unique_ptr<DrivenHybrid> VadOnly(bool interleaved_out = false) {
    cantorix::HybridNodeSettings s;
    s.enable_vad = true;
    s.interleaved = interleaved_out;
    return With(s);
  }
  static std::unique_ptr<DrivenHybrid> NsOnly() {
    cantorix::HybridNodeSettings s;
    s.enable_ns = true;
    s.ns_level = 1;
    return With(s);
  }

  void Prepare(ChainSharedData* data, int block_ms, int rate_hz, int channels, bool interleaved_in) {
    chain_shared_data = data;
    input_format = cantorix::StreamFormat{99, 0, block_ms, rate_hz, channels, interleaved_in};
    if (!uplink) Uplink(&upstream);
  }
  void Queue(const std::string& block) {
    std::lock_guard<std::mutex> lock(*upstream.GetDownlinkDataQueueMutex(this));
    upstream.GetDownlinkDataQueue(this)->push_back(block);
  }
  size_t Queued() {
    std::lock_guard<std::mutex> lock(*upstream.GetDownlinkDataQueueMutex(this));
    return upstream.GetDownlinkDataQueue(this)->size();
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(*upstream.GetDownlinkDataQueueMutex(this));
    upstream.GetDownlinkDataQueueConditionVar(this)->notify_all();
  }
  // One worker cycle without the store; the queue must hold a block or the
  // exit flag be set, or the fetch waits.
  std::string Fetch() {
    bool exit = false;
    return FetchBlock(exit);
  }
  const cantorix::StreamFormat& Output() const { return output_format; }
  bool ReturnsInterleaved() const { return process_returns_interleaved; }
  int ConvFrames() const { return conv_frames; }

 private:
  cantorix_test::PassNode upstream{"uplink"};
};

void SetExit(ChainSharedData& data, bool exit) {
  std::lock_guard<std::mutex> lock(data.exit_mutex);
  data.exit_flag = exit;
}
void SetState(ChainSharedData& data, ChainState state) {
  std::lock_guard<std::mutex> lock(data.state_mutex);
  data.chain_state = state;
}
bool Vad(ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.vad_mutex);
  return data.vad_active;
}

// Runs every queued block through fetch and process like the worker thread,
// then drains what the re-blockers still hold; returns the output blocks.
std::vector<std::string> Drain(DrivenHybrid& node, ChainSharedData& data) {
  std::vector<std::string> out;
  bool dummy = false;
  while (node.Queued() > 0) {
    std::string block = node.ProcessBlock(node.Fetch(), dummy);
    if (!block.empty()) out.push_back(block);
  }
  SetExit(data, true);
  for (;;) {
    bool exit = false;
    std::string piece = node.FetchBlock(exit);
    std::string block = node.ProcessBlock(piece, dummy);
    if (!block.empty()) out.push_back(block);
    if (exit && block.empty()) break;
  }
  SetExit(data, false);
  return out;
}

// Planar output blocks joined per channel.
std::vector<std::vector<int16_t>> JoinPlanar(const std::vector<std::string>& blocks, int channels) {
  std::vector<std::vector<int16_t>> joined(channels);
  for (const std::string& b : blocks) {
    const std::vector<int16_t> s = Samples(b);
    const size_t frames = s.size() / channels;
    for (int c = 0; c < channels; ++c) joined[c].insert(joined[c].end(), s.begin() + c * frames, s.begin() + (c + 1) * frames);
  }
  return joined;
}

class HybridNodeTest : public ::testing::Test {
 protected:
  TestMixer card{BoardControls(20)};
  ChainSharedData data;
};

TEST(HybridNodeFactories, RefuseOutOfRangeLevelsAndTypes) {
  struct Case {
    const char* call;
    HybridNode* node;
    bool made;
  } cases[] = {
      {"Create(true, 4, 0, 0, false, 0, false)", cantorix::Create(true, 4, 0, 0, false, 0, false), false},
      {"Create(false, 4, 0, 0, false, 0, false)", cantorix::Create(false, 4, 0, 0, false, 0, false), false},
      {"Create(true, 1, -1, 0, false, 0, false)", cantorix::Create(true, 1, -1, 0, false, 0, false), false},
      {"Create(true, 1, 4, 0, false, 0, false)", cantorix::Create(true, 1, 4, 0, false, 0, false), false},
      {"Create(false, 0, 0, 0, false, 4, false)", cantorix::Create(false, 0, 0, 0, false, 4, false), false},
      {"Create(true, 3, 3, 9, true, 3, true)", cantorix::Create(true, 3, 3, 9, true, 3, true), true},
      {"Create(false, 0, 0, 0, false, 0, false)", cantorix::Create(false, 0, 0, 0, false, 0, false), true},
      {"CreateAgcOnly(0, 3, false)", HybridNode::CreateAgcOnly(0, 3, false), false},
      {"CreateAgcOnly(4, 3, false)", HybridNode::CreateAgcOnly(4, 3, false), false},
      {"CreateAgcOnly(1, 3, false)", HybridNode::CreateAgcOnly(1, 3, false), true},
      {"CreateAgcOnly(3, 3, true)", HybridNode::CreateAgcOnly(3, 3, true), true},
      {"CreateVadOnly(-1, false)", HybridNode::CreateVadOnly(-1, false), false},
      {"CreateVadOnly(0, false)", HybridNode::CreateVadOnly(0, false), true},
      {"CreateNsOnly(3, false)", HybridNode::CreateNsOnly(3, false), true},
      {"CreateNsOnly(4, false)", HybridNode::CreateNsOnly(4, false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node != nullptr, c.made) << c.call;
    delete c.node;
  }
}

TEST_F(HybridNodeTest, StartSetsTheOutputFormat) {
  for (bool interleaved_out : {false, true}) {
    ChainSharedData fresh;
    std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly(interleaved_out);
    node->Prepare(&fresh, 8, 16000, 2, true);
    ASSERT_TRUE(node->OnStartThread());
    const cantorix::StreamFormat& out = node->Output();
    EXPECT_EQ(out.node_type, cantorix::HYBRID_NODE);
    EXPECT_EQ(out.extra, 0);
    EXPECT_EQ(out.block_ms, 8);
    EXPECT_EQ(out.sample_rate, 16000);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.interleaved, interleaved_out);
    EXPECT_FALSE(node->ReturnsInterleaved());
    EXPECT_EQ(node->ConvFrames(), 128);
  }
}

// Planar 8 ms blocks at 16 kHz: one block is no piece yet; the second
// completes one and leaves 96 frames, which the third completes again.
TEST_F(HybridNodeTest, PlanarEightMillisecondBlocksBecomeTenMillisecondPieces) {
  std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
  node->Prepare(&data, 8, 16000, 2, false);
  ASSERT_TRUE(node->OnStartThread());
  std::vector<int16_t> signal = Noise(3 * 128, 2, 20000, 5);  // planar, 2 x 384 frames
  auto block = [&](int b) {
    std::vector<int16_t> out(256);
    for (int c = 0; c < 2; ++c)
      std::copy_n(signal.begin() + c * 384 + b * 128, 128, out.begin() + c * 128);
    return Bytes(out);
  };
  auto piece = [&](int p) {
    std::vector<int16_t> out(320);
    for (int c = 0; c < 2; ++c)
      std::copy_n(signal.begin() + c * 384 + p * 160, 160, out.begin() + c * 160);
    return Bytes(out);
  };
  node->Queue(block(0));
  EXPECT_TRUE(node->Fetch().empty());
  node->Queue(block(1));
  const std::string first = node->Fetch();
  EXPECT_EQ(first, piece(0));
  node->Queue(block(2));
  EXPECT_EQ(node->Fetch(), piece(1));

  // The processed piece leaves as the first 8 ms block, planar, unchanged.
  bool exit = false;
  EXPECT_EQ(node->ProcessBlock(first, exit), block(0));
}

// Interleaved 10 ms blocks: the first yields nothing, the second the first
// piece, and every later block the piece before it.
TEST_F(HybridNodeTest, InterleavedInputLeavesOnePieceLater) {
  std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
  node->Prepare(&data, 10, 16000, 3, true);
  ASSERT_TRUE(node->OnStartThread());
  std::vector<std::vector<int16_t>> planar;
  for (unsigned b = 0; b < 4; ++b) planar.push_back(Noise(160, 3, 30000, 40 + b));
  node->Queue(Bytes(Interleave(planar[0], 3)));
  EXPECT_TRUE(node->Fetch().empty());
  for (unsigned b = 1; b < 4; ++b) {
    node->Queue(Bytes(Interleave(planar[b], 3)));
    EXPECT_EQ(node->Fetch(), Bytes(planar[b - 1])) << "block " << b;
  }
}

// Any block length, either input layout, up to eight channels: the output
// stream is the input stream, byte for byte (voice detection changes no
// sample), cut back into blocks of the input length.
TEST_F(HybridNodeTest, StreamingEqualsWholeSignal) {
  struct Case {
    int block_ms, rate_hz, channels;
    bool interleaved_in;
  } cases[] = {{8, 16000, 1, false}, {8, 16000, 2, true},  {10, 16000, 4, false}, {16, 16000, 8, false},
               {20, 48000, 2, true}, {30, 8000, 3, false}, {4, 16000, 2, true},   {32, 16000, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.block_ms << " ms, " << c.rate_hz << " Hz, " << c.channels
                                      << " ch, interleaved in " << c.interleaved_in);
    ChainSharedData fresh;
    std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
    node->Prepare(&fresh, c.block_ms, c.rate_hz, c.channels, c.interleaved_in);
    ASSERT_TRUE(node->OnStartThread());
    const size_t block_frames = static_cast<size_t>(c.block_ms) * c.rate_hz / 1000;
    const int blocks = 40;
    std::vector<std::vector<int16_t>> whole(c.channels);
    for (int b = 0; b < blocks; ++b) {
      const std::vector<int16_t> planar = Noise(block_frames, c.channels, 32767, 1000 + b);
      for (int ch = 0; ch < c.channels; ++ch)
        whole[ch].insert(whole[ch].end(), planar.begin() + ch * block_frames, planar.begin() + (ch + 1) * block_frames);
      node->Queue(Bytes(c.interleaved_in ? Interleave(planar, c.channels) : planar));
    }
    const std::vector<std::string> out = Drain(*node, fresh);
    for (const std::string& b : out) ASSERT_EQ(b.size(), block_frames * c.channels * 2);
    const std::vector<std::vector<int16_t>> joined = JoinPlanar(out, c.channels);
    // All complete pieces come out (the interleaved path keeps its last one).
    const size_t piece_frames = static_cast<size_t>(c.rate_hz / 100);
    size_t pieces = blocks * block_frames / piece_frames;
    if (c.interleaved_in && pieces * piece_frames == blocks * block_frames) --pieces;
    EXPECT_EQ(joined[0].size(), pieces * piece_frames / block_frames * block_frames);
    for (int ch = 0; ch < c.channels; ++ch) {
      ASSERT_TRUE(std::equal(joined[ch].begin(), joined[ch].end(), whole[ch].begin())) << "channel " << ch;
    }
  }
}

// Where a block or a piece is no whole number of frames (8 ms at 44100 Hz is
// 352.8 frames, 10 ms at 22050 Hz 220.5), the node still cuts whole samples:
// every output block is exactly the input block's length, and every complete
// piece comes out (WebRTC resamples these rates inside, so the samples are
// not compared byte for byte).
TEST_F(HybridNodeTest, RatesWithoutWholeFramesPerMillisecondKeepWholeSamples) {
  struct Case {
    int block_ms, rate_hz, channels;
    bool interleaved_in;
  } cases[] = {{8, 44100, 2, false}, {8, 44100, 2, true}, {10, 22050, 1, false}, {8, 22050, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.block_ms << " ms, " << c.rate_hz << " Hz, " << c.channels
                                      << " ch, interleaved in " << c.interleaved_in);
    ChainSharedData fresh;
    std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
    node->Prepare(&fresh, c.block_ms, c.rate_hz, c.channels, c.interleaved_in);
    ASSERT_TRUE(node->OnStartThread());
    const size_t block_frames = static_cast<size_t>(c.block_ms) * c.rate_hz / 1000;
    const size_t piece_frames = static_cast<size_t>(c.rate_hz) / 100;
    const int blocks = 40;
    for (int b = 0; b < blocks; ++b) {
      const std::vector<int16_t> planar = Noise(block_frames, c.channels, 8000, 300 + b);
      node->Queue(Bytes(c.interleaved_in ? Interleave(planar, c.channels) : planar));
    }
    const std::vector<std::string> out = Drain(*node, fresh);
    for (const std::string& b : out) ASSERT_EQ(b.size(), block_frames * c.channels * 2);
    size_t pieces = blocks * block_frames / piece_frames;
    if (c.interleaved_in && pieces * piece_frames == blocks * block_frames) --pieces;
    EXPECT_EQ(out.size(), pieces * piece_frames / block_frames);
    const std::vector<std::vector<int16_t>> joined = JoinPlanar(out, c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      double energy = 0;
      for (int16_t v : joined[ch]) energy += double(v) * v;
      EXPECT_GT(energy / std::max<size_t>(joined[ch].size(), 1), 1e5) << "channel " << ch;  // noise of ~4600 rms
    }
  }
}

TEST_F(HybridNodeTest, WrongLengthBlocksAreDroppedWithoutShiftingTheStream) {
  for (bool interleaved_in : {false, true}) {
    ChainSharedData fresh;
    std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
    node->Prepare(&fresh, 10, 16000, 2, interleaved_in);
    ASSERT_TRUE(node->OnStartThread());
    std::vector<std::vector<int16_t>> planar;
    for (unsigned b = 0; b < 6; ++b) {
      planar.push_back(Noise(160, 2, 30000, 70 + b));
      node->Queue(Bytes(interleaved_in ? Interleave(planar[b], 2) : planar[b]));
      if (b == 2) node->Queue(std::string(638, '\x55'));  // one sample short
      if (b == 3) node->Queue(std::string(642, '\x55'));  // one sample long
    }
    const std::vector<std::string> out = Drain(*node, fresh);
    ASSERT_EQ(out.size(), interleaved_in ? 5u : 6u);
    for (size_t b = 0; b < out.size(); ++b) EXPECT_EQ(out[b], Bytes(planar[b])) << "block " << b;
  }
}

TEST_F(HybridNodeTest, FetchReturnsPromptlyWhenTheChainExits) {
  for (bool interleaved_in : {false, true}) {
    ChainSharedData fresh;
    std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
    node->Prepare(&fresh, 8, 16000, 1, interleaved_in);
    ASSERT_TRUE(node->OnStartThread());
    bool exit = false;
    std::string fetched = "not yet";
    std::thread worker([&] { fetched = node->FetchBlock(exit); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetExit(fresh, true);
    node->Wake();
    worker.join();
    EXPECT_TRUE(exit);
    EXPECT_TRUE(fetched.empty());
  }
}

TEST_F(HybridNodeTest, StartRefusals) {
  cantorix::InitLogger("");
  struct Case {
    int block_ms, rate_hz, channels;
    const char* line;
  } cases[] = {
      {8, 16000, 9, "ERROR -- HybridNode takes 1 to 8 channels, its input has 9."},
      {8, 16000, 0, "ERROR -- HybridNode takes 1 to 8 channels, its input has 0."},
      {0, 16000, 2, "ERROR -- HybridNode cannot cut blocks of 0 ms at 16000 Hz."},
      {8, 50, 2, "ERROR -- HybridNode cannot cut blocks of 8 ms at 50 Hz."},
      // Rates WebRTC's resampler would end the process on.
      {10, 1000, 1, "ERROR -- HybridNode cannot process audio at 1000 Hz."},
      {10, 1599, 2, "ERROR -- HybridNode cannot process audio at 1599 Hz."},
  };
  for (const Case& c : cases) {
    ChainSharedData fresh;
    std::unique_ptr<DrivenHybrid> node = DrivenHybrid::VadOnly();
    node->Prepare(&fresh, c.block_ms, c.rate_hz, c.channels, false);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(node->OnStartThread());
    std::cout.flush();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    std::lock_guard<std::mutex> lock(fresh.vad_mutex);
    EXPECT_FALSE(fresh.vad_node_present);
  }
}

TEST_F(HybridNodeTest, AnalogGainControlWithoutItsMixerFailsTheStart) {
  cantorix::InitLogger("");
  cantorix::HybridNodeSettings s;
  s.agc_type = ADAPTIVE_ANALOG_AGC;
  s.enable_vad = true;
  std::unique_ptr<DrivenHybrid> node = DrivenHybrid::With(s);
  node->Prepare(&data, 10, 16000, 1, false);
  {
    TestMixer broken(BoardControls(20), {"open"});
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(node->OnStartThread());
    std::cout.flush();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERROR -- AudioProcessingModule: analog gain control needs the capture gain mixer of card "
                           "hw:00, which cannot be opened."),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("ERROR -- HybridNode cannot start without its audio processing module."),
              std::string::npos)
        << printed;
    std::lock_guard<std::mutex> lock(data.vad_mutex);
    EXPECT_FALSE(data.vad_node_present);
  }
  // With its card back the next start builds the module anew and runs.
  TestMixer mended(BoardControls(20));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(node->OnStartThread());
  ::testing::internal::GetCapturedStdout();
  node->Queue(Bytes(Noise(160, 1, 300, 2)));
  EXPECT_EQ(Drain(*node, data).size(), 1u);
}

TEST_F(HybridNodeTest, ALowRateFileFailsTheStartInsteadOfEndingTheProcess) {
  // A mono file at 1000 Hz played into a voice-activity node; at 1600 Hz,
  // the lowest rate WebRTC takes, the same chain runs.
  char dir_template[] = "/tmp/cantorix-hybrid-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  for (int rate_hz : {1000, 1600}) {
    SCOPED_TRACE(rate_hz);
    const std::string path = dir + "/tone_" + std::to_string(rate_hz) + ".wav";
    ASSERT_EQ(std::system(("sox -R -n -r " + std::to_string(rate_hz) + " -c 1 -b 16 " + path +
                           " synth 0.5 sine 300 vol 0.3")
                              .c_str()),
              0);
    std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
    std::unique_ptr<cantorix::FileCollectorNode> file(cantorix::FileCollectorNode::Create(path, 10, false));
    std::unique_ptr<HybridNode> node(HybridNode::CreateVadOnly(0, false));
    node->Uplink(file.get());
    facade->RegisterChainByHead(file.get());
    facade->RegisterOutputNode(node.get());
    bool stop = false;
    ::testing::internal::CaptureStdout();
    const bool started = facade->Start(&stop);
    const size_t heard = started ? facade->Listen(100).size() : 0;
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    EXPECT_TRUE(facade->Stop());
    std::cout.flush();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (rate_hz == 1000) {
      EXPECT_FALSE(started);
      EXPECT_NE(printed.find("ERROR -- HybridNode cannot process audio at 1000 Hz."), std::string::npos) << printed;
    } else {
      EXPECT_TRUE(started) << printed;
      EXPECT_EQ(heard, 10u * 16 * 2);  // 100 ms of 16 frames per 10 ms block
    }
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(HybridNodeTest, SecondVoiceActivityNodeFailsItsStart) {
  cantorix::InitLogger("");
  std::unique_ptr<DrivenHybrid> first = DrivenHybrid::VadOnly();
  std::unique_ptr<DrivenHybrid> second = DrivenHybrid::VadOnly();
  std::unique_ptr<DrivenHybrid> ns = DrivenHybrid::NsOnly();
  first->Prepare(&data, 8, 16000, 1, false);
  second->Prepare(&data, 8, 16000, 1, false);
  ns->Prepare(&data, 8, 16000, 1, false);
  ASSERT_TRUE(first->OnStartThread());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(second->OnStartThread());
  EXPECT_TRUE(ns->OnStartThread());  // no voice detection: no claim
  std::cout.flush();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("ERROR -- More than one Vad node is created, which is not allowed.  [hybrid_node.cpp:"),
            std::string::npos)
      << printed;
}

// Voice activity lands in the chain record after every piece, and only from
// a node with voice detection.
TEST_F(HybridNodeTest, VoiceActivityIsWrittenAfterEveryPiece) {
  int rate_hz = 0;
  const std::vector<int16_t> speech = apm_test::ReadMonoWav(CANTORIX_BINARY_DIR "/tests/apm/speech_padded.wav", &rate_hz);
  ASSERT_EQ(rate_hz, 16000);
  std::unique_ptr<DrivenHybrid> vad = DrivenHybrid::VadOnly();
  std::unique_ptr<DrivenHybrid> ns = DrivenHybrid::NsOnly();
  ChainSharedData ns_data;
  vad->Prepare(&data, 10, 16000, 1, false);
  ns->Prepare(&ns_data, 10, 16000, 1, false);
  ASSERT_TRUE(vad->OnStartThread());
  ASSERT_TRUE(ns->OnStartThread());
  {
    std::lock_guard<std::mutex> lock(ns_data.vad_mutex);
    ns_data.vad_active = true;  // a value the node must leave alone
  }
  bool exit = false;
  int flips = 0, active = 0;
  bool last = false;
  const size_t pieces = speech.size() / 160;
  for (size_t p = 0; p < pieces; ++p) {
    const std::string block = Bytes(std::vector<int16_t>(speech.begin() + p * 160, speech.begin() + (p + 1) * 160));
    vad->Queue(block);
    vad->ProcessBlock(vad->Fetch(), exit);
    ns->Queue(block);
    ns->ProcessBlock(ns->Fetch(), exit);
    const bool now = Vad(data);
    flips += now != last;
    active += now;
    last = now;
    if (p < 90) {
      ASSERT_FALSE(now) << "piece " << p << " of the leading silence";
    }
    ASSERT_TRUE(Vad(ns_data));
  }
  EXPECT_GT(active, static_cast<int>(pieces - 200) / 2);  // most of the sentence
  EXPECT_GE(flips, 2);
  EXPECT_FALSE(last);  // the trailing second of silence
}

// Under analog gain control the chain's listening states force the capture
// gain to its maximum on every piece; waiting hands it back to the gain
// control, which turns a loud talker down. Each change of listening state
// is logged once.
TEST_F(HybridNodeTest, ListeningForcesTheCaptureGainToItsMaximum) {
  cantorix::InitLogger("");
  cantorix::HybridNodeSettings analog;
  analog.agc_type = ADAPTIVE_ANALOG_AGC;
  analog.agc_target_dbfs = 3;
  std::unique_ptr<DrivenHybrid> node = DrivenHybrid::With(analog);
  node->Prepare(&data, 8, 16000, 1, false);
  ASSERT_TRUE(node->OnStartThread());
  std::vector<int16_t> loud = apm_test::Sine(128, 16000, 440.0, 30000.0);
  bool exit = false;
  auto run = [&](ChainState state, int blocks, long* lowest_gain) {
    SetState(data, state);
    *lowest_gain = 31;
    for (int b = 0; b < blocks; ++b) {
      node->Queue(Bytes(loud));
      const std::string piece = node->Fetch();
      node->ProcessBlock(piece, exit);
      if (!piece.empty()) *lowest_gain = std::min(*lowest_gain, card.Value("ADC1 PGA gain Capture Volume"));
    }
  };
  long lowest = 0;
  ::testing::internal::CaptureStdout();
  run(cantorix::LISTENING, 50, &lowest);
  EXPECT_EQ(lowest, 31);
  run(cantorix::WAIT_TRIGGER, 300, &lowest);
  EXPECT_LT(lowest, 31);
  EXPECT_GE(lowest, 15);
  run(cantorix::LISTENING, 5, &lowest);  // the same listening state again: no new line
  EXPECT_EQ(card.Value("ADC1 PGA gain Capture Volume"), 31);
  run(cantorix::LISTENING_WITH_AEC, 5, &lowest);
  EXPECT_EQ(lowest, 31);
  run(static_cast<ChainState>(7), 5, &lowest);  // neither waiting nor listening: not forced
  run(cantorix::LISTENING, 5, &lowest);
  EXPECT_EQ(card.Value("ADC4 PGA gain Capture Volume"), 31);
  EXPECT_EQ(card.Value("ADC7 PGA gain Capture Volume"), 5);
  std::cout.flush();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string line = "INFO  -- chain_shared_data state = LISTENING, set PGA to max  [hybrid_node.cpp:";
  size_t lines = 0;
  for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << printed;
}

// The whole node on its worker thread between a real head and the
// application's queue, with the log lines of its start and stop. A restart
// (planar input) continues the stream where it stopped: the re-blockers keep
// what they held, and the voice-activity node registers anew.
TEST_F(HybridNodeTest, RunsInARealChain) {
  cantorix::InitLogger("");
  struct Case {
    bool interleaved_in, interleaved_out;
    int runs;
  } cases[] = {{false, true, 2}, {false, false, 1}, {true, false, 1}, {true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "interleaved in " << c.interleaved_in << ", out " << c.interleaved_out);
    ChainSharedData fresh;
    cantorix_test::FeedHeadNode head;
    head.Configure(8, 16000, 2, c.interleaved_in);
    std::unique_ptr<HybridNode> node(HybridNode::CreateVadOnly(0, c.interleaved_out));
    node->Uplink(&head);
    std::vector<std::vector<int16_t>> in(2), out(2);  // whole streams per channel
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(::testing::Message() << "run " << run);
      ::testing::internal::CaptureStdout();
      ASSERT_TRUE(head.RecursivelyStartThread(&fresh));
      for (int b = 0; b < 50; ++b) {
        const std::vector<int16_t> block = Noise(128, 2, 32767, 500 + b + 100 * run);
        for (int ch = 0; ch < 2; ++ch) in[ch].insert(in[ch].end(), block.begin() + ch * 128, block.begin() + (ch + 1) * 128);
        head.Push(Bytes(c.interleaved_in ? Interleave(block, 2) : block));
      }
      // 50 x 8 ms = 40 pieces = 50 output blocks, of which the last leaves
      // only at the next cycle (it needs a 51st block): 49; the interleaved
      // path also holds back its last piece: 48. A restart first hands on
      // the block left from the run before: 50.
      const size_t expected = c.interleaved_in ? 48 : (run == 0 ? 49 : 50);
      const std::vector<std::string> blocks = cantorix_test::TakeFromAppQueue(node.get(), expected);
      ASSERT_TRUE(head.RecursivelyJoinThread());
      std::cout.flush();
      const std::string printed = ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(blocks.size(), expected);
      for (const std::string& b : blocks) {
        ASSERT_EQ(b.size(), 512u);
        std::vector<int16_t> s = Samples(b);
        for (int ch = 0; ch < 2; ++ch)
          for (size_t f = 0; f < 128; ++f) out[ch].push_back(c.interleaved_out ? s[f * 2 + ch] : s[ch * 128 + f]);
      }
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_TRUE(std::equal(out[ch].begin(), out[ch].end(), in[ch].begin())) << "channel " << ch;
      }
      EXPECT_NE(printed.find(c.interleaved_in ? "INFO  -- HybridNode is accepting interleaved data."
                                              : "INFO  -- HybridNode is accepting deinterleaved data."),
                std::string::npos)
          << printed;
      EXPECT_NE(printed.find("DEBUG -- HybridNode input: channels 2 rate 16000, output: channels 2 rate 16000"),
                std::string::npos)
          << printed;
      EXPECT_NE(printed.find("INFO  -- HybridNode thread started."), std::string::npos) << printed;
      EXPECT_NE(printed.find("INFO  -- HybridNode thread joined."), std::string::npos) << printed;
      std::lock_guard<std::mutex> lock(fresh.vad_mutex);
      EXPECT_TRUE(fresh.vad_node_present);
    }
  }
}

}  // namespace
