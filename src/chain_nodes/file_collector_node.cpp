#include <cantorix/file_collector_node.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "logging.h"
#include "s16_float_conversion.h"

namespace cantorix {

namespace {
constexpr int kDefaultBlockMs = 8;
// Far beyond any sound card: a header that claims more describes no capture,
// and its block sizes would only make the chain's threads allocate.
constexpr int kMaxFileRateHz = 768000;
constexpr int kMaxFileChannels = 256;
// The most samples one block may hold (16 MiB of them).
constexpr std::int64_t kMaxBlockSamples = std::int64_t{1} << 23;
// Frames decoded per read: the buffer grows with what the file really
// holds, never with the frame count its header declares.
constexpr sf_count_t kReadFrames = 16384;
}  // namespace

class FileCollectorNodeImpl : public FileCollectorNode {
 public:
  FileCollectorNodeImpl(std::string path, int block_ms, bool interleaved);
  ~FileCollectorNodeImpl() override;

  bool OnStartThread() override;
  std::string FetchBlock(bool& exit) override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;
  void Pause() override;
  void Resume() override;

 private:
  void _ReleaseFile();
  // Decodes the whole file into sample_buffer in steps, then adds the zeroed
  // room of one block; false (with its ERROR) when it would pass max_samples
  // or memory runs out.
  bool _ReadWholeFile(std::int64_t max_samples);
  // Up to `frames` frames as 16-bit samples; floating-point files at their
  // own level (full scale 1.0). Returns the frames read.
  sf_count_t _ReadFrames(short* out, sf_count_t frames);

  std::string file_path;
  int block_ms;
  // S = frames per block x channels, with frames per block = block_ms x
  // rate / 1000: the same frames the layout conversion takes.
  std::int64_t samples_per_block = 0;
  int file_channels = 0;
  // The whole file interleaved, then one zeroed block of room for the last,
  // partial block. Read by the worker thread only while it runs.
  std::vector<short> sample_buffer;
  std::vector<float> float_scratch;  // one read of a floating-point file
  std::int64_t file_samples = 0;  // frames x channels
  std::int64_t block_index = 0;   // next block to serve; kept across restarts
  SNDFILE* sound_file = nullptr;
  SF_INFO sound_file_info;
  log4cplus::Logger main_logger;

  // Pacing: block k leaves at pace_start + (k + 1) x block_ms on the steady
  // clock. pace_mutex guards stopping, which ends a pacing wait at stop.
  std::mutex pace_mutex;
  std::condition_variable pace_wake;
  bool stopping = false;
  bool pace_started = false;  // worker thread only
  std::chrono::steady_clock::time_point next_release;  // worker thread only
};

FileCollectorNode* FileCollectorNode::Create(std::string path, bool interleaved) {
  return new FileCollectorNodeImpl(std::move(path), kDefaultBlockMs, interleaved);
}

FileCollectorNode* FileCollectorNode::Create(std::string path, int block_ms, bool interleaved) {
  return new FileCollectorNodeImpl(std::move(path), block_ms, interleaved);
}

FileCollectorNodeImpl::FileCollectorNodeImpl(std::string path, int block_ms_, bool interleaved)
    : file_path(std::move(path)), block_ms(block_ms_), main_logger(MainLogger()) {
  std::memset(&sound_file_info, 0, sizeof(sound_file_info));
  output_format.node_type = FILE_COLLECTOR_NODE;
  output_format.block_ms = block_ms;
  output_format.interleaved = interleaved;
  input_format.block_ms = block_ms;
  process_returns_interleaved = true;
}

FileCollectorNodeImpl::~FileCollectorNodeImpl() { _ReleaseFile(); }

void FileCollectorNodeImpl::_ReleaseFile() {
  if (sound_file != nullptr) {
    sf_close(sound_file);
    sound_file = nullptr;
  }
  std::vector<short>().swap(sample_buffer);
  std::vector<float>().swap(float_scratch);
  file_samples = 0;
}

sf_count_t FileCollectorNodeImpl::_ReadFrames(short* out, sf_count_t frames) {
  const int subformat = sound_file_info.format & SF_FORMAT_SUBMASK;
  if (subformat != SF_FORMAT_FLOAT && subformat != SF_FORMAT_DOUBLE) return sf_readf_short(sound_file, out, frames);
  // libsndfile hands floats to a 16-bit read unscaled (a [-1, 1] signal
  // reads as zeros), and its optional scaling maps the file's loudest sample
  // to full scale: both lose the file's level. Full scale 1.0 is kept here.
  float_scratch.resize(std::size_t(frames) * std::size_t(file_channels));
  const sf_count_t got = sf_readf_float(sound_file, float_scratch.data(), frames);
  const std::size_t samples = std::size_t(std::max<sf_count_t>(got, 0)) * std::size_t(file_channels);
  for (std::size_t i = 0; i < samples; ++i) {
    const float v = float_scratch[i];
    out[i] = std::isnan(v) ? short{0} : FloatToS16(v);
  }
  return got;
}

bool FileCollectorNodeImpl::_ReadWholeFile(std::int64_t max_samples) {
  try {
    sf_count_t got = 0;
    do {
      const std::size_t at = sample_buffer.size();
      if (std::int64_t(at) + std::int64_t(kReadFrames) * file_channels > max_samples) {
        CANTORIX_LOG_ERROR(main_logger, "Can't read file: " << file_path << " (longer than this system can hold)");
        return false;
      }
      sample_buffer.resize(at + std::size_t(kReadFrames) * std::size_t(file_channels));
      got = _ReadFrames(sample_buffer.data() + at, kReadFrames);
      sample_buffer.resize(at + std::size_t(std::max<sf_count_t>(got, 0)) * std::size_t(file_channels));
    } while (got == kReadFrames);
    file_samples = static_cast<std::int64_t>(sample_buffer.size());
    // The room after the samples is zeroed: the last block ends in silence.
    sample_buffer.resize(sample_buffer.size() + std::size_t(samples_per_block));
  } catch (const std::bad_alloc&) {
    CANTORIX_LOG_ERROR(main_logger, "Not enough memory for file " << file_path);
    return false;
  }
  return true;
}

bool FileCollectorNodeImpl::OnStartThread() {
  _ReleaseFile();  // whatever a failed earlier start may have left
  std::memset(&sound_file_info, 0, sizeof(sound_file_info));
  sound_file = sf_open(file_path.c_str(), SFM_READ, &sound_file_info);
  if (sound_file == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, "Can't read file: " << file_path << " (" << sf_strerror(nullptr) << ")");
    return false;
  }
  CANTORIX_LOG_DEBUG(main_logger, "file samples/frames: " << sound_file_info.frames);
  CANTORIX_LOG_DEBUG(main_logger, "file channels: " << sound_file_info.channels);
  CANTORIX_LOG_DEBUG(main_logger, "file sample rate: " << sound_file_info.samplerate);

  const int rate_hz = sound_file_info.samplerate;
  file_channels = sound_file_info.channels;
  input_format.sample_rate = output_format.sample_rate = rate_hz;
  input_format.channels = output_format.channels = file_channels;

  if (rate_hz <= 0 || rate_hz > kMaxFileRateHz || file_channels <= 0 || file_channels > kMaxFileChannels) {
    CANTORIX_LOG_ERROR(main_logger, "Unsupported format of file " << file_path << ": " << rate_hz << " Hz, "
                                                                  << file_channels << " channels.");
    _ReleaseFile();
    return false;
  }
  const std::int64_t frames_per_block =
      block_ms > 0 && rate_hz > 0 ? std::int64_t(block_ms) * rate_hz / 1000 : 0;
  samples_per_block = frames_per_block * file_channels;
  if (samples_per_block <= 0 || samples_per_block > kMaxBlockSamples) {
    CANTORIX_LOG_ERROR(main_logger, "Invalid block size for file " << file_path << ": " << block_ms << " ms at "
                                                                   << rate_hz << " Hz, " << file_channels
                                                                   << " channels.");
    _ReleaseFile();
    return false;
  }

  // The buffer's sample count must fit in size_t, which has 32 bits on the
  // board: a count that wrapped would give a buffer too small for the read.
  const std::int64_t max_samples = static_cast<std::int64_t>(
      std::min<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4,
                              std::numeric_limits<std::size_t>::max() / sizeof(short))) -
                                   samples_per_block;
  if (!_ReadWholeFile(max_samples)) {
    _ReleaseFile();
    return false;
  }
  const std::int64_t read_frames = file_samples / file_channels;
  if (read_frames < sound_file_info.frames) {
    CANTORIX_LOG_ERROR(main_logger, "readcount: " << read_frames << "  less than file samples.");
    _ReleaseFile();
    return false;
  }

  conv_channels = output_format.channels;
  conv_frames = static_cast<int>(frames_per_block);
  {
    std::lock_guard<std::mutex> lock(pace_mutex);
    stopping = false;
  }
  pace_started = false;
  CANTORIX_LOG_THREAD_STARTED(main_logger, "FileCollectorNode");
  return true;
}

std::string FileCollectorNodeImpl::FetchBlock(bool& exit) {
  const std::int64_t whole_blocks = file_samples / samples_per_block;
  if (block_index > whole_blocks) {
    exit = true;
    return std::string();
  }
  if (exit) return std::string();
  const short* first = sample_buffer.data() + block_index * samples_per_block;
  ++block_index;
  return std::string(reinterpret_cast<const char*>(first), std::size_t(samples_per_block) * sizeof(short));
}

std::string FileCollectorNodeImpl::ProcessBlock(std::string block, bool&) {
  if (block_ms <= 0) return block;
  const std::chrono::milliseconds block_length(block_ms);
  if (!pace_started) {
    next_release = std::chrono::steady_clock::now();
    pace_started = true;
  }
  // A fixed schedule: after a hold-up the node catches up, as a capture
  // device's buffer would, so the stream keeps real time over any length.
  next_release += block_length;
  std::unique_lock<std::mutex> lock(pace_mutex);
  pace_wake.wait_until(lock, next_release, [this] { return stopping; });
  return block;
}

bool FileCollectorNodeImpl::OnJoinThread() {
  {
    std::lock_guard<std::mutex> lock(pace_mutex);
    stopping = true;
  }
  pace_wake.notify_all();
  // The worker may still be cutting a block out of the buffer.
  _WaitForWorkerLoopExit();
  _ReleaseFile();
  return true;
}

void FileCollectorNodeImpl::Pause() { CANTORIX_LOG_INFO(main_logger, "FileCollectorNode pause"); }

void FileCollectorNodeImpl::Resume() { CANTORIX_LOG_INFO(main_logger, "FileCollectorNode resume"); }

}  // namespace cantorix
