// The beamforming node's start, stop and restart, driven on the test's
// thread: every refusal with its one ERROR line (images written by the image
// builder), the output format, the WAV dumps (checked with soxi and against
// the input), and twenty restarts that hold one pair of engine regions and
// start the engine from scratch each time.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driven_node.h"
#include "image_builder.h"
#include "log_capture.h"
#include "tests/support/command_output.h"

namespace {

using beamforming_test::DrivenNode;
using beamforming_test::NoiseBlocks;
using beamforming_test::PlanarInput;
using cantorix::MicType;
using cantorix::StreamFormat;
using cantorix_test::LogCapture;
namespace fs = std::filesystem;

constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/beamforming-node-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the rest of the scope in dir (dumps go to the working directory).
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDir() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::vector<std::string> Lines(LogCapture& log, int level) {
  std::vector<std::string> out;
  for (const auto& line : log->Lines()) {
    if (line.level == level) out.push_back(line.message);
  }
  return out;
}

bool HasLineStarting(LogCapture& log, int level, const std::string& prefix) {
  for (const auto& line : Lines(log, level)) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class BeamformingNodeStart : public ::testing::Test {
 protected:
  void SetUp() override { log4cplus::Logger::getInstance("main").setLogLevel(log4cplus::TRACE_LOG_LEVEL); }

  // An image directory holding one file under the name of `as`.
  std::string ImageDir(MicType as, const std::vector<int16_t>& words) {
    const std::string dir = images_.path() + "/" + std::to_string(dirs_++) + "/";
    fs::create_directories(dir);
    EXPECT_TRUE(qemo_images::write_image_file(dir + qemo_images::image_file_name(static_cast<qemo_images::MicType>(as)),
                                              words));
    return dir;
  }
  static std::vector<int16_t> Shipped(MicType type) {
    return qemo_images::build_image(qemo_images::shipped_arrays()[type]);
  }

  cantorix::ChainSharedData data_;
  TempDir images_;
  int dirs_ = 0;
};

struct RefusalCase {
  const char* name;
  MicType mic_type;
  std::function<std::vector<int16_t>()> image;  // null: no file at all
  StreamFormat input;
  int ref_channel;
  std::string error;
  bool image_read;  // the start got as far as reading the file
  bool allocated;   // ... and as far as allocating the engine's memory
  // The image directory, when the case makes its own (image unused).
  std::function<std::string()> image_dir = nullptr;
};

TEST_F(BeamformingNodeStart, RefusalsLogTheirOneErrorLine) {
  const auto shipped = [](MicType t) { return [t] { return Shipped(t); }; };
  const auto damaged = [](MicType t, std::function<void(std::vector<int16_t>&)> damage) {
    return [t, damage] {
      std::vector<int16_t> w = Shipped(t);
      damage(w);
      return w;
    };
  };
  const auto raw_beam_image = [] {
    qemo_images::ArrayDescription a = qemo_images::shipped_arrays()[cantorix::CIRCULAR_6MIC_7BEAM];
    a.tuning.unprocessed_beam_pairs = true;
    return qemo_images::build_image(a);
  };
  const MicType c6 = cantorix::CIRCULAR_6MIC_7BEAM;
  const std::string c6_name = qemo_images::image_file_name(static_cast<qemo_images::MicType>(c6));
  // Files that exist but cannot be read, made so that root cannot read them
  // either: a folder in the image's place, and a regular file in the place
  // of the image directory.
  const std::string folder_dir = images_.path() + "/folder/";
  const std::string file_dir = images_.path() + "/plain/";
  const auto folder_in_place = [folder_dir, c6_name] {
    fs::create_directories(folder_dir + c6_name);
    return folder_dir;
  };
  const auto file_as_directory = [this, file_dir] {
    std::ofstream(images_.path() + "/plain") << "not a directory";
    return file_dir;
  };
  const std::string read_error = "QemoAecBeamformingNode fail to read microphone config file, error[-1]: ";
  const std::string system_misfit = "QemoAecBeamformingNode parameter image does not fit the mic type: ";
  const RefusalCase cases[] = {
      {"mic type 4", static_cast<MicType>(4), shipped(c6), PlanarInput(7), 6,
       "QemoAecBeamformingNode doesn't support this mic type.", false, false},
      {"mic type -1", static_cast<MicType>(-1), shipped(c6), PlanarInput(7), 6,
       "QemoAecBeamformingNode doesn't support this mic type.", false, false},
      {"missing image", c6, nullptr, PlanarInput(7), 6,
       read_error + "no such file: " + images_.path() + "/none/" + c6_name, false, false},
      {"folder in the image's place", c6, nullptr, PlanarInput(7), 6,
       read_error + "Is a directory: " + folder_dir + c6_name, false, false, folder_in_place},
      {"regular file in the image directory's place", c6, nullptr, PlanarInput(7), 6,
       read_error + "Not a directory: " + file_dir + c6_name, false, false, file_as_directory},
      {"wrong checksum", c6, damaged(c6, [](std::vector<int16_t>& w) { w.back() ^= 0x5a5a; }), PlanarInput(7), 6,
       "Config error 8 memb: 0 pid: 0 (the image's checksum does not match: the file is damaged)", true, true},
      {"directory id 92", c6, damaged(c6, [](std::vector<int16_t>& w) { w[4] = 92; }), PlanarInput(7), 6,
       "Config error 2 memb: 0 pid: 92 (the image names a block id outside 0..91)", true, false},
      {"truncated image", c6, damaged(c6, [](std::vector<int16_t>& w) { w.resize(w.size() / 2); }), PlanarInput(7),
       6, "Config error 6 memb: 0 pid: 0 (the image is malformed or truncated, or a module refused its block)", true, false},
      {"linear 6 image under the circular 6 name", c6, shipped(cantorix::LINEAR_6MIC_8BEAM), PlanarInput(7), 6,
       system_misfit + "beams is 8, expected 7.", true, false},
      {"linear 4 image under the circular 6 name", c6, shipped(cantorix::LINEAR_4MIC_1BEAM), PlanarInput(7), 6,
       system_misfit + "microphones is 4, expected 6.", true, false},
      {"raw beam mode", c6, raw_beam_image, PlanarInput(7), 6, system_misfit + "unprocessed beam pairs is 1, expected 0.",
       true, false},
      {"interleaved 48 kHz input", c6, shipped(c6), StreamFormat{12, 0, 10, 48000, 7, true}, 6,
       "QemoAecBeamformingNode only accepts deinterleaved data.", true, true},
      {"10 ms blocks", c6, shipped(c6), PlanarInput(7, 10), 6,
       "Qemo has fixed 8ms block size, but the input block is not.", true, true},
      {"48 kHz", c6, shipped(c6), PlanarInput(7, 8, 48000), 6, "Qemo has fixed 16000 rate, but the input block is not.",
       true, true},
      {"4 channels for circular 6", c6, shipped(c6), PlanarInput(4), 3,
       "The number of input channels does not match up num_of_mics of mic_type you selected.", true, true},
      {"reference index 8 of 8 channels", c6, shipped(c6), PlanarInput(8), 8,
       "ref_channel_index out of range: 8, the input has 8 channels.", true, true},
      {"reference index 9 of 8 channels", c6, shipped(c6), PlanarInput(8), 9,
       "ref_channel_index out of range: 9, the input has 8 channels.", true, true},
      {"reference index -1", c6, shipped(c6), PlanarInput(8), -1,
       "ref_channel_index out of range: -1, the input has 8 channels.", true, true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.image_dir ? c.image_dir() : c.image ? ImageDir(c6, c.image()) : images_.path() + "/none/";
    DrivenNode node(c.mic_type, false, c.ref_channel, false, dir);
    node.Prepare(&data_, c.input);
    LogCapture log;
    EXPECT_FALSE(node.OnStartThread());
    EXPECT_EQ(Lines(log, cantorix_test::kError), std::vector<std::string>{c.error});
    EXPECT_EQ(log->Has(kDebug, "QemoAecBeamformingNode read microphone config file successfully."), c.image_read);
    EXPECT_EQ(HasLineStarting(log, kDebug, "QEMO: I need "), c.allocated);
    EXPECT_FALSE(log->Has(cantorix_test::kInfo, "QemoAecBeamformingNode thread started."));
  }
}

TEST_F(BeamformingNodeStart, OutputFormatFollowsTheArrayAndTheBeamMode) {
  struct FormatCase {
    MicType mic_type;
    bool single_beam;
    int input_channels;
    int output_channels;
  };
  const FormatCase cases[] = {
      {cantorix::CIRCULAR_4MIC_9BEAM, true, 7, 3},  {cantorix::CIRCULAR_4MIC_9BEAM, false, 7, 11},
      {cantorix::CIRCULAR_6MIC_7BEAM, false, 7, 9}, {cantorix::LINEAR_6MIC_8BEAM, false, 8, 10},
      {cantorix::LINEAR_4MIC_1BEAM, false, 5, 3},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mic_type) + (c.single_beam ? " single" : " multi"));
    DrivenNode node(c.mic_type, c.single_beam, c.input_channels - 1, false);
    node.Prepare(&data_, PlanarInput(c.input_channels));
    LogCapture log;
    ASSERT_TRUE(node.OnStartThread());
    const StreamFormat& out = node.Output();
    EXPECT_EQ(out.node_type, cantorix::QEMO_AEC_BEAMFORMING_NODE);
    EXPECT_EQ(out.extra, c.mic_type);
    EXPECT_EQ(out.block_ms, 8);
    EXPECT_EQ(out.sample_rate, 16000);
    EXPECT_EQ(out.channels, c.output_channels);
    EXPECT_FALSE(out.interleaved);
    EXPECT_FALSE(node.ReturnsInterleaved());
    EXPECT_EQ(node.ConvFrames(), 128);
    EXPECT_EQ(node.ConvChannels(), c.output_channels);
    EXPECT_TRUE(log->Has(kDebug, "QemoAecBeamformingNode input: channels " + std::to_string(c.input_channels) +
                                     " rate 16000, output: channels " + std::to_string(c.output_channels) +
                                     " rate 16000"));
    EXPECT_TRUE(log->Has(cantorix_test::kInfo, "QemoAecBeamformingNode thread started."));
    EXPECT_TRUE(node.OnJoinThread());
    EXPECT_TRUE(log->Has(cantorix_test::kInfo, "QemoAecBeamformingNode thread joined."));
  }
}

TEST_F(BeamformingNodeStart, ShortOrLongBlocksAreDroppedWithAnError) {
  DrivenNode node(cantorix::CIRCULAR_6MIC_7BEAM, false, 6, false);
  node.Prepare(&data_, PlanarInput(7));
  ASSERT_TRUE(node.OnStartThread());
  NoiseBlocks noise(7, 300.0, 1);
  const std::string good = noise.Next();
  LogCapture log;
  EXPECT_TRUE(node.Feed(good.substr(0, good.size() - 2)).empty());
  EXPECT_TRUE(node.Feed(good + good).empty());
  EXPECT_TRUE(node.Feed(std::string()).empty());
  EXPECT_EQ(Lines(log, cantorix_test::kError),
            (std::vector<std::string>{"QemoAecBeamformingNode dropped a block of 1790 bytes, expected 1792",
                                      "QemoAecBeamformingNode dropped a block of 3584 bytes, expected 1792",
                                      "QemoAecBeamformingNode dropped a block of 0 bytes, expected 1792"}));
  EXPECT_EQ(node.Feed(good).size(), 9u * 128 * 2);
  node.OnJoinThread();
}

// A frame the engine refuses (its context overwritten) is not passed on as
// the previous block's beams: the block is dropped with an error, and the
// node runs again once the memory is whole.
TEST_F(BeamformingNodeStart, BlockTheEngineRefusesIsDroppedWithAnError) {
  for (bool single_beam : {false, true}) {
    SCOPED_TRACE(single_beam ? "single beam" : "multi-beam");
    DrivenNode node(cantorix::CIRCULAR_6MIC_7BEAM, single_beam, 6, false);
    node.Prepare(&data_, PlanarInput(7));
    ASSERT_TRUE(node.OnStartThread());
    NoiseBlocks noise(7, 300.0, 1);
    const std::string good = noise.Next();
    ASSERT_FALSE(node.Feed(good).empty());
    uint32_t* magic = static_cast<uint32_t*>(node.Handle()->base);
    *magic ^= 1;
    LogCapture log;
    EXPECT_TRUE(node.Feed(good).empty());
    EXPECT_EQ(Lines(log, cantorix_test::kError),
              (std::vector<std::string>{"QemoAecBeamformingNode dropped a block: the engine reported status 4"}));
    *magic ^= 1;
    EXPECT_FALSE(node.Feed(good).empty());
    node.OnJoinThread();
  }
}

// Linear 6 in multi-beam mode: 6 microphone dumps, the reference, 8 beams.
TEST_F(BeamformingNodeStart, DumpsHoldEveryChannelAsMono16kWav) {
  TempDir work;
  WorkingDir in_work(work.path());
  DrivenNode node(cantorix::LINEAR_6MIC_8BEAM, false, 7, true);
  node.Prepare(&data_, PlanarInput(8));
  ASSERT_TRUE(node.OnStartThread());
  NoiseBlocks noise(8, 500.0, 2);
  const int blocks = 37;
  std::vector<std::string> inputs, outputs;
  for (int b = 0; b < blocks; ++b) {
    inputs.push_back(noise.Next());
    outputs.push_back(node.Feed(inputs.back()));
  }
  ASSERT_TRUE(node.OnJoinThread());

  std::vector<std::pair<std::string, std::function<std::vector<int16_t>(int)>>> files;
  for (int m = 0; m < 6; ++m) {
    files.emplace_back("qemo_aec_beamforming_node_in_" + std::to_string(m) + ".wav",
                       [&, m](int b) { return beamforming_test::ChannelOf(inputs[b], m); });
  }
  files.emplace_back("qemo_aec_beamforming_node_ref_in.wav",
                     [&](int b) { return beamforming_test::ChannelOf(inputs[b], 7); });
  for (int beam = 0; beam < 8; ++beam) {
    files.emplace_back("qemo_aec_beamforming_node_out_" + std::to_string(beam) + ".wav",
                       [&, beam](int b) { return beamforming_test::ChannelOf(outputs[b], beam); });
  }
  int wav_files = 0;
  for (const auto& entry : fs::directory_iterator(work.path())) wav_files += entry.path().extension() == ".wav";
  EXPECT_EQ(wav_files, 15);
  for (const auto& [name, expected_channel] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cantorix_test::CommandOutput("soxi -r " + name), "16000\n");
    EXPECT_EQ(cantorix_test::CommandOutput("soxi -c " + name), "1\n");
    EXPECT_EQ(cantorix_test::CommandOutput("soxi -b " + name), "16\n");
    EXPECT_EQ(cantorix_test::CommandOutput("soxi -s " + name), std::to_string(blocks * 128) + "\n");
    const std::vector<int16_t> samples = beamforming_test::ReadMonoWav(name);
    ASSERT_EQ(samples.size(), static_cast<size_t>(blocks) * 128);
    for (int b = 0; b < blocks; ++b) {
      const std::vector<int16_t> want = expected_channel(b);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), samples.begin() + b * 128)) << "block " << b;
    }
  }
}

TEST_F(BeamformingNodeStart, SingleBeamDumpIsOneOutputFile) {
  TempDir work;
  WorkingDir in_work(work.path());
  DrivenNode node(cantorix::CIRCULAR_4MIC_9BEAM, true, 6, true);
  node.Prepare(&data_, PlanarInput(7));
  ASSERT_TRUE(node.OnStartThread());
  NoiseBlocks noise(7, 500.0, 3);
  for (int b = 0; b < 5; ++b) node.Feed(noise.Next());
  node.OnJoinThread();
  for (const char* name : {"qemo_aec_beamforming_node_in_0.wav", "qemo_aec_beamforming_node_in_3.wav",
                           "qemo_aec_beamforming_node_ref_in.wav", "qemo_aec_beamforming_node_out.wav"}) {
    EXPECT_EQ(beamforming_test::ReadMonoWav(name).size(), 5u * 128) << name;
  }
  EXPECT_FALSE(fs::exists("qemo_aec_beamforming_node_in_4.wav"));
  EXPECT_FALSE(fs::exists("qemo_aec_beamforming_node_out_0.wav"));
}

// A start that cannot open a dump fails and closes the dumps it had opened
// (the node gets no stop hook after a failed start); so does a directory
// where nothing can be created.
TEST_F(BeamformingNodeStart, UnwritableDumpLeavesNoDescriptorOpen) {
  TempDir blocked;
  fs::create_directory(blocked.path() + "/qemo_aec_beamforming_node_in_3.wav");  // a directory: not writable as a file
  for (const std::string& dir : {blocked.path(), std::string("/proc")}) {
    SCOPED_TRACE(dir);
    WorkingDir in_dir(dir);
    DrivenNode node(cantorix::CIRCULAR_6MIC_7BEAM, false, 6, true);
    node.Prepare(&data_, PlanarInput(7));
    const int before = OpenDescriptors();
    LogCapture log;
    EXPECT_FALSE(node.OnStartThread());
    EXPECT_EQ(Lines(log, cantorix_test::kError), std::vector<std::string>{"Not able to open wav file"});
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Twenty starts of one node: each start reads the image anew and runs a
// fresh engine (the same input gives the same output every time), the node
// holds one pair of regions, and the dumps start over.
TEST_F(BeamformingNodeStart, RestartsRunAFreshEngineOnOnePairOfRegions) {
  TempDir work;
  WorkingDir in_work(work.path());
  DrivenNode node(cantorix::CIRCULAR_6MIC_7BEAM, false, 6, true);
  node.Prepare(&data_, PlanarInput(7));
  NoiseBlocks noise(7, 800.0, 4);
  std::vector<std::string> inputs;
  for (int b = 0; b < 30; ++b) inputs.push_back(noise.Next());

  std::vector<std::string> first_outputs;
  [[maybe_unused]] size_t first_heap = 0;
  int region_bytes = 0;
  for (int start = 0; start < 20; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    LogCapture log;
    ASSERT_TRUE(node.OnStartThread());
    if (start == 0) {
      for (const auto& line : Lines(log, kDebug)) {
        if (line.rfind("QEMO: I need ", 0) == 0) region_bytes += std::stoi(line.substr(13));
      }
      ASSERT_GT(region_bytes, 0);
    }
    const int blocks = start == 0 ? 30 : 10;
    for (int b = 0; b < blocks; ++b) {
      const std::string out = node.Feed(inputs[b]);
      if (start == 0) {
        first_outputs.push_back(out);
      } else {
        ASSERT_EQ(out, first_outputs[b]) << "block " << b;
      }
    }
    ASSERT_TRUE(node.OnJoinThread());
    // Heap in use once each run is over (the first run's outputs are kept
    // from then on), counting chunks the allocator maps on their own: the
    // region pair is larger than its mapping threshold, so the first run gets
    // it mapped and, once that mapping is freed, later runs get it from the
    // heap. A region pair leaked by any run adds all of region_bytes; the
    // bound leaves the allocator's own bookkeeping half of that. Under
    // AddressSanitizer the allocator keeps its own books.
#if !defined(__SANITIZE_ADDRESS__)
    const struct mallinfo2 info = mallinfo2();
    const size_t heap = info.uordblks + info.hblkhd;
    if (start == 0) first_heap = heap;
    EXPECT_LE(heap, first_heap + static_cast<size_t>(region_bytes) / 2);
#endif
  }
  EXPECT_EQ(beamforming_test::ReadMonoWav("qemo_aec_beamforming_node_in_0.wav").size(), 10u * 128);
  EXPECT_EQ(beamforming_test::ReadMonoWav("qemo_aec_beamforming_node_out_6.wav").size(), 10u * 128);
}

// The destructor closes dumps that are still open (a started node destroyed
// without a stop) and releases the engine's memory; LeakSanitizer checks the
// rest under the sanitizer build.
TEST_F(BeamformingNodeStart, DestructorClosesOpenDumps) {
  TempDir work;
  WorkingDir in_work(work.path());
  const int before = OpenDescriptors();
  {
    DrivenNode node(cantorix::LINEAR_4MIC_1BEAM, false, 4, true);
    node.Prepare(&data_, PlanarInput(5));
    ASSERT_TRUE(node.OnStartThread());
    NoiseBlocks noise(5, 500.0, 5);
    node.Feed(noise.Next());
    EXPECT_GT(OpenDescriptors(), before);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(beamforming_test::ReadMonoWav("qemo_aec_beamforming_node_out_0.wav").size(), 128u);
}

}  // namespace
