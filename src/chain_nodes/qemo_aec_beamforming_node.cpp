/*
 * Wraps a fixed-rate echo-cancelling beamforming engine as a chain node. The start finds the mic
 * type's row and reads its parameter image. It has the engine size two memory regions, checks the
 * image's system block against the row, allocates the regions, initialises the engine, sizes the
 * staging arrays and then checks the input format; WAV dumps, when asked for, open last. Each
 * block copies the microphones and two copies of the reference into staging, applies any pending
 * hotword freeze, and runs the single- or multi-beam process. It then packs the beams, the
 * reference and a score channel. The stop waits for the worker before it closes the dumps.
 */
#include "chain_nodes/qemo_aec_beamforming_node_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chain_nodes/direction_of_arrival.h"
#include "param_image.h"

#ifndef CANTORIX_QEMO_IMAGE_DIR
#error "CANTORIX_QEMO_IMAGE_DIR names the installed parameter image directory"
#endif

namespace cantorix {

namespace {

constexpr int kDumpFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;  // 0x10002
static_assert(kDumpFormat == 0x10002, "16-bit PCM WAV");
// The reference channel is copied this many times into ref_buffer, one kFramesPerBlock span per
// copy.
constexpr int kReferenceCopies = 2;   // the engine gets the reference twice
// Checked last in _CheckInputFormat, after the channel and reference-index checks.
constexpr int kMaxMics = 7;
// Upper bound for the image's reference count in _CheckSystemBlock; the lower bound there is 1.
constexpr int kMaxReferences = 2;
// Passed to qemoug_bli_bkg_freeze whenever a hotword trigger is pending at the start of a block.
constexpr int32_t kTriggerFreezeMs = 800;  // background held while the wake word is said
// regions and region_memory each have this many entries, and the second region's size is capped at
// the first's before allocation.
constexpr int kRegionCount = 2;

// Each dump is mono at the node's fixed rate; every input and output dump format is reset from
// this before the files open.
SF_INFO DumpFormat() {
  SF_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.samplerate = QemoAecBeamformingNodeImpl::kRateHz;
  info.channels = 1;
  info.format = kDumpFormat;
  return info;
}

// The whole file at path into bytes: 0, or the errno of the open or read
// that failed (a folder opens, and only its read fails).
int ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  unsigned char buffer[4096];
  for (;;) {
    // Reads 4096-byte chunks until end of file; a read interrupted by a signal (EINTR) is retried,
    // not treated as a failure.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  // On a nonzero result, bytes may still hold what was read before the failure; _ReadImage does
  // not use it then.
  return error;
}

// Planar channel c of a block of 128-frame channels.
const int16_t* Channel(const std::string& block, int c) {
  // The offset counts int16 samples, not bytes: with 128 frames per channel, channel 2 starts 256
  // samples (512 bytes) into the block.
  return reinterpret_cast<const int16_t*>(block.data()) +
         static_cast<size_t>(c) * QemoAecBeamformingNodeImpl::kFramesPerBlock;
}

void AppendToDump(SNDFILE* file, const int16_t* samples) {
  if (file != nullptr) sf_writef_short(file, samples, QemoAecBeamformingNodeImpl::kFramesPerBlock);
}

}  // namespace

QemoAecBeamformingNode* QemoAecBeamformingNode::Create(MicType mic_type, bool single_beam_output,
                                                       int ref_channel_index) {
  // Dumping is off in this overload.
  return Create(mic_type, single_beam_output, ref_channel_index, false);
}

QemoAecBeamformingNode* QemoAecBeamformingNode::Create(MicType mic_type, bool single_beam_output,
                                                       int ref_channel_index, bool dump_wav) {
  // The image directory is fixed at build time; the #error above stops any build that does not
  // define it.
  return new QemoAecBeamformingNodeImpl(mic_type, single_beam_output, ref_channel_index, dump_wav,
                                        CANTORIX_QEMO_IMAGE_DIR);
}

QemoAecBeamformingNodeImpl::QemoAecBeamformingNodeImpl(MicType mic_type, bool single_beam_output,
                                                       int ref_channel_index, bool dump_wav, std::string image_dir)
    : dump_wav(dump_wav),
      single_beam_output(single_beam_output),
      input_dump_format(DumpFormat()),
      output_dump_format(DumpFormat()),
      regions{{nullptr, 0}, {nullptr, 0}},
      region_memory{nullptr, nullptr},
      init_status{0, 0, 0},
      ref_channel_index(ref_channel_index),
      mic_array_info(),
      mic_type(mic_type),
      angle_for_mic0(0),
      image_dir(std::move(image_dir)),
      logger(MainLogger()) {
  output_format.node_type = QEMO_AEC_BEAMFORMING_NODE;
  // extra carries the mic type in the output format.
  output_format.extra = mic_type;
}

QemoAecBeamformingNodeImpl::~QemoAecBeamformingNodeImpl() {
  _CloseDumps();
  _ReleaseRegions();
}

void QemoAecBeamformingNodeImpl::SetAngleForMic0(int angle) {
  // Relaxed ordering is enough: the angle is a single value, read once per block, and no other
  // data depends on its order.
  angle_for_mic0.store(angle, std::memory_order_relaxed);
}

// ---- Start ------------------------------------------------------------------

bool QemoAecBeamformingNodeImpl::OnStartThread() {
  // An unknown mic type fails the start before any file is read or memory allocated.
  const MicArrayRow* row = FindMicArray(mic_type);
  if (row == nullptr) {
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode doesn't support this mic type.");
    return false;
  }
  mic_array_info = row->info;

  // Released on every path when the start returns; the engine keeps no
  // reference into it.
  std::vector<int16_t> image;
  if (!_ReadImage(image)) return false;

  output_format.interleaved = false;
  process_returns_interleaved = false;

  // Sizing. A failed pass leaves nothing worth allocating.
  const int32_t image_words = static_cast<int32_t>(image.size());
  // Both region entries are cleared before the sizing call fills them, so nothing from an earlier
  // start carries over.
  regions[0] = {nullptr, 0};
  regions[1] = {nullptr, 0};
  const int32_t hook_bytes = qemoug_get_hook_size();
  // A zero hook size still asks for one byte, so a null result from malloc can only mean failure.
  void* hook = std::malloc(static_cast<size_t>(std::max<int32_t>(hook_bytes, 1)));
  if (hook == nullptr) {
    CANTORIX_LOG_ERROR_FMT(logger, "QemoAecBeamformingNode could not allocate %d bytes of sizing scratch.",
                           static_cast<int>(hook_bytes));
    return false;
  }
  qemoug_status sizing;
  qemoug_get_mem_size(&sizing, image.data(), image_words, regions, hook);
  // The sizing scratch is freed right after the call, before its status is looked at.
  std::free(hook);
  if (sizing.code != QEMOUG_OK) {
    _LogEngineStatus(sizing);
    return false;
  }
  // A misfitting image would make the engine write more beams and levels
  // than the node's buffers hold, or read more microphones than it gets.
  if (!_CheckSystemBlock(image)) return false;

  // The second region is never given more bytes than the first.
  if (regions[1].size > regions[0].size) regions[1].size = regions[0].size;
  if (!_AllocateRegions()) return false;

  // _SizeArrays runs before the init status is checked, so the buffers and dump slots match
  // mic_array_info on either path.
  qemoug_init(&init_status, image.data(), image_words, regions);
  _SizeArrays();
  if (init_status.code != QEMOUG_OK) {
    _LogEngineStatus(init_status);
    return false;
  }
  // The format check comes after the engine is set up, so a format failure leaves the regions
  // allocated; they are freed at the next start's allocation or in the destructor.
  if (!_CheckInputFormat()) return false;

  input_channels = input_format.channels;
  // Single beam gives one beam, the reference and the score channel; otherwise every beam plus
  // those two, so 4 beams give 6 output channels.
  output_channels = single_beam_output ? 3 : mic_array_info.num_beams + 2;
  output_format.block_ms = kBlockMs;
  output_format.sample_rate = kRateHz;
  output_format.channels = output_channels;
  conv_frames = kFramesPerBlock;
  conv_channels = output_channels;

  // Dumps open last, so no later step of the start can fail and leave them open.
  if (dump_wav && !_OpenDumps()) return false;

  CANTORIX_LOG_DEBUG_FMT(logger, "QemoAecBeamformingNode input: channels %d rate %d, output: channels %d rate %d",
                         input_format.channels, input_format.sample_rate, output_format.channels,
                         output_format.sample_rate);
  CANTORIX_LOG_THREAD_STARTED(logger, "QemoAecBeamformingNode");
  return true;
}

bool QemoAecBeamformingNodeImpl::_ReadImage(std::vector<int16_t>& image) {
  // The row is looked up again; OnStartThread has already checked that it exists.
  const std::string path = image_dir + FindMicArray(mic_type)->image_file;
  std::vector<unsigned char> bytes;
  const int error = ReadWholeFile(path, bytes);
  if (error != 0) {
    // A missing file keeps its long-standing words; any other cause (no
    // permission, a folder in its place) is said as the system says it.
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode fail to read microphone config file, error[-1]: "
                                   << (error == ENOENT ? "no such file" : std::strerror(error)) << ": " << path);
    return false;
  }
  // Little-endian words; a trailing odd byte is no word, and the engine
  // judges what the whole words hold.
  image.resize(bytes.size() / 2);
  for (size_t i = 0; i < image.size(); ++i) {
    // Low byte first, so the bytes 0x34 then 0x12 make the word 0x1234.
    image[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  CANTORIX_LOG_DEBUG(logger, "QemoAecBeamformingNode read microphone config file successfully.");
  return true;
}

bool QemoAecBeamformingNodeImpl::_CheckSystemBlock(const std::vector<int16_t>& image) {
  qemo::BlockTable table;
  // The block directory is parsed here, apart from the engine, so that the system block can be
  // compared with the mic type's row.
  const qemoug_status parsed =
      qemo::parse_param_directory(image.data(), static_cast<int32_t>(image.size()), &table);
  const qemo::BlockRef& sys = table.block[qemo::BLID_SYSTEM];
  // Fails unless parsing succeeds and the system block passes has(kSystemWords), which comes
  // before any at() below.
  if (parsed.code != QEMOUG_OK || !sys.has(qemo::kSystemWords)) {
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode parameter image has no complete system block.");
    return false;
  }
  struct Field {
    const char* name;
    int value;
    int expected;
  };
  // Fields are compared in this order, and only the first mismatch is logged. The beam-pairs entry
  // is reduced to 0 or 1 and must be 0.
  const Field fields[] = {
      {"rate", sys.at(qemo::kSysRate), kRateHz},
      {"frame samples", sys.at(qemo::kSysHop), kFramesPerBlock},
      {"microphones", sys.at(qemo::kSysMics), mic_array_info.num_mics},
      {"beams", sys.at(qemo::kSysBeams), mic_array_info.num_beams},
      {"unprocessed beam pairs", (sys.at(qemo::kSysFlags) & qemo::kSysBeamPairsFlag) != 0, 0},
  };
  for (const Field& f : fields) {
    if (f.value != f.expected) {
      CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode parameter image does not fit the mic type: "
                                     << f.name << " is " << f.value << ", expected " << f.expected << ".");
      return false;
    }
  }
  // The image stores the count less one, so a stored 1 means two references.
  const int references = sys.at(qemo::kSysRefsMinus1) + 1;
  if (references < 1 || references > kMaxReferences) {
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode parameter image does not fit the mic type: references is "
                                   << references << ", expected 1 or 2.");
    return false;
  }
  return true;
}

bool QemoAecBeamformingNodeImpl::_AllocateRegions() {
  // One pair at a time: the blocks of an earlier start go first.
  _ReleaseRegions();
  for (int r = 0; r < kRegionCount; ++r) {
    const int32_t bytes = regions[r].size;
    // A zero-size region gets no allocation, and its base stays null.
    if (bytes > 0) {
      region_memory[r] = std::malloc(static_cast<size_t>(bytes));
      if (region_memory[r] == nullptr) {
        CANTORIX_LOG_ERROR_FMT(logger, "QemoAecBeamformingNode could not allocate %d bytes for memory region %d.",
                               static_cast<int>(bytes), r + 1);
        // A failed allocation leaves the earlier region allocated; the next _ReleaseRegions or the
        // destructor frees it.
        return false;
      }
    }
    regions[r].base = region_memory[r];
    CANTORIX_LOG_DEBUG_FMT(logger, "QEMO: I need %d bytes of memory in memory region %d to work.\n",
                           static_cast<int>(bytes), r + 1);
  }
  return true;
}

void QemoAecBeamformingNodeImpl::_ReleaseRegions() {
  // Never the table's base: after initialisation it holds the context.
  for (void*& memory : region_memory) {
    // Passing a null slot to free does nothing, so regions that were never allocated need no
    // check.
    std::free(memory);
    memory = nullptr;
  }
}

void QemoAecBeamformingNodeImpl::_SizeArrays() {
  const size_t beams = static_cast<size_t>(mic_array_info.num_beams);
  const size_t staging = static_cast<size_t>(mic_array_info.output_buffer_samples);
  // One input dump per microphone, plus a last slot for the reference.
  input_dumps.assign(static_cast<size_t>(mic_array_info.num_mics) + 1, nullptr);
  output_dumps.assign(single_beam_output ? 1 : beams, nullptr);
  // Each staging buffer is at least the row's output_buffer_samples, and at least what one block
  // copies in or out.
  mic_buffer.assign(std::max(staging, static_cast<size_t>(mic_array_info.num_mics) * kFramesPerBlock), 0);
  ref_buffer.assign(std::max(staging, static_cast<size_t>(kReferenceCopies) * kFramesPerBlock), 0);
  engine_output.assign(std::max(staging, (single_beam_output ? 1 : beams) * kFramesPerBlock), 0);
  // Four per-beam arrays that qemoug_bli_get refills after every processed block.
  levels.assign(beams, 0);
  backgrounds.assign(beams, 0);
  above_background.assign(beams, 0);
  held_levels.assign(beams, 0);
}

void QemoAecBeamformingNodeImpl::_LogEngineStatus(const qemoug_status& status) {
  // The numbers alone do not tell an integrator whether the file is damaged
  // or does not suit the engine, so the line ends with what the code means.
  const char* meaning = "unknown status";
  switch (status.code) {
    case QEMOUG_ERR_BLID: meaning = "the image names a block id outside 0..91"; break;
    case QEMOUG_ERR_NULL: meaning = "a missing argument"; break;
    case QEMOUG_ERR_MAGIC: meaning = "the engine's context is damaged"; break;
    case QEMOUG_ERR_INIT: meaning = "the image is malformed or truncated, or a module refused its block"; break;
    case QEMOUG_ERR_CRC: meaning = "the image's checksum does not match: the file is damaged"; break;
  }
  CANTORIX_LOG_ERROR(logger, "Config error " << status.code << " memb: " << status.memb << " pid: " << status.pid
                                             << " (" << meaning << ")");
}

bool QemoAecBeamformingNodeImpl::_CheckInputFormat() {
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode only accepts deinterleaved data.");
    return false;
  }
  if (input_format.block_ms != kBlockMs) {
    CANTORIX_LOG_ERROR(logger, "Qemo has fixed 8ms block size, but the input block is not.");
    return false;
  }
  if (input_format.sample_rate != kRateHz) {
    CANTORIX_LOG_ERROR(logger, "Qemo has fixed 16000 rate, but the input block is not.");
    return false;
  }
  const unsigned channels = static_cast<unsigned>(input_format.channels);
  if (channels < static_cast<unsigned>(mic_array_info.num_mics)) {
    CANTORIX_LOG_ERROR(logger, "The number of input channels does not match up num_of_mics of mic_type you selected.");
    return false;
  }
  // Unsigned, so a negative index is out of range too.
  if (channels <= static_cast<unsigned>(ref_channel_index)) {
    CANTORIX_LOG_ERROR(logger, "ref_channel_index out of range: " << ref_channel_index << ", the input has "
                                                                  << input_format.channels << " channels.");
    return false;
  }
  if (mic_array_info.num_mics > kMaxMics) {
    CANTORIX_LOG_ERROR(logger, "Number of microphone should less than 8, now is: " << mic_array_info.num_mics);
    return false;
  }
  return true;
}

bool QemoAecBeamformingNodeImpl::_OpenDumps() {
  input_dump_format = DumpFormat();
  output_dump_format = DumpFormat();
  // Pairs each file name with the slot that receives its handle; the input files come first, in
  // input_dumps order.
  std::vector<std::pair<std::string, SNDFILE**>> files;
  for (int m = 0; m < mic_array_info.num_mics; ++m) {
    files.emplace_back("qemo_aec_beamforming_node_in_" + std::to_string(m) + ".wav", &input_dumps[m]);
  }
  files.emplace_back("qemo_aec_beamforming_node_ref_in.wav", &input_dumps.back());
  if (single_beam_output) {
    files.emplace_back("qemo_aec_beamforming_node_out.wav", &output_dumps[0]);
  } else {
    for (int b = 0; b < mic_array_info.num_beams; ++b) {
      files.emplace_back("qemo_aec_beamforming_node_out_" + std::to_string(b) + ".wav", &output_dumps[b]);
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // The first input_dumps.size() entries are the input files, so the index alone picks the
    // format.
    SF_INFO& format = i < input_dumps.size() ? input_dump_format : output_dump_format;
    *files[i].second = sf_open(files[i].first.c_str(), SFM_WRITE, &format);
    if (*files[i].second == nullptr) {
      CANTORIX_LOG_ERROR(logger, "Not able to open wav file");
      // This node gets no OnJoinThread after a failed start.
      _CloseDumps();
      return false;
    }
  }
  return true;
}

void QemoAecBeamformingNodeImpl::_CloseDumps() {
  // Each slot is nulled after closing, so a second call, as from the destructor after
  // OnJoinThread, closes nothing twice.
  for (std::vector<SNDFILE*>* dumps : {&input_dumps, &output_dumps}) {
    for (SNDFILE*& file : *dumps) {
      if (file != nullptr) sf_close(file);
      file = nullptr;
    }
  }
}

// ---- Stop -------------------------------------------------------------------

bool QemoAecBeamformingNodeImpl::OnJoinThread() {
  // The worker may still be writing a block into the dumps.
  _WaitForWorkerLoopExit();
  _CloseDumps();
  CANTORIX_LOG_THREAD_JOINED(logger, "QemoAecBeamformingNode");
  return true;
}

// ---- Per block --------------------------------------------------------------

void QemoAecBeamformingNodeImpl::_ApplyTrigger() {
  // At most one freeze per block, however many triggers were raised.
  std::lock_guard<std::mutex> lock(chain_shared_data->trigger_mutex);
  // The flag is checked and cleared under the same lock that is held during the freeze, so a
  // trigger raised meanwhile waits for the next block.
  if (chain_shared_data->hotword_triggered) {
    qemoug_status status;
    qemoug_bli_bkg_freeze(&status, regions, kTriggerFreezeMs);
    chain_shared_data->hotword_triggered = false;
  }
}

void QemoAecBeamformingNodeImpl::_FollowChainState() {
  ChainState state;
  {
    std::lock_guard<std::mutex> lock(chain_shared_data->state_mutex);
    // The state is copied under the lock and used after it is released.
    state = chain_shared_data->chain_state;
  }
  // Waiting for the wake word (0 or 1): stale blocks may go; listening: none.
  EnableQueueFlush(static_cast<unsigned>(state) < 2u);
}

std::string QemoAecBeamformingNodeImpl::ProcessBlock(std::string block, bool& /*exit*/) {
  // The block must hold exactly input_channels planar channels of 16-bit samples: 8 channels give
  // 8 × 128 × 2 = 2048 bytes.
  const size_t block_bytes = static_cast<size_t>(input_channels) * kFramesPerBlock * sizeof(int16_t);
  if (block.size() != block_bytes) {
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode dropped a block of " << block.size() << " bytes, expected "
                                                                            << block_bytes);
    return std::string();
  }
  const int mics = mic_array_info.num_mics;
  const int beams = mic_array_info.num_beams;
  const size_t channel_bytes = kFramesPerBlock * sizeof(int16_t);

  // The microphones are the first mics channels of the block, in order; the reference is found by
  // its index alone, which may point into them.
  std::memcpy(mic_buffer.data(), block.data(), static_cast<size_t>(mics) * channel_bytes);
  if (dump_wav) {
    for (int m = 0; m < mics; ++m) AppendToDump(input_dumps[m], Channel(block, m));
  }
  const int16_t* reference = Channel(block, ref_channel_index);
  for (int copy = 0; copy < kReferenceCopies; ++copy) {
    std::memcpy(ref_buffer.data() + copy * kFramesPerBlock, reference, channel_bytes);
  }
  if (dump_wav) AppendToDump(input_dumps.back(), reference);

  // A pending freeze is applied before this block is processed.
  _ApplyTrigger();

  qemoug_status status;
  const int beam_channels = single_beam_output ? 1 : beams;
  if (single_beam_output) {
    qemoug_process_beammux(&status, regions, mic_buffer.data(), ref_buffer.data(), engine_output.data());
  } else {
    qemoug_process_multibeam(&status, regions, mic_buffer.data(), ref_buffer.data(), engine_output.data());
  }
  if (status.code != QEMOUG_OK) {
    // The engine ran nothing: its output buffer still holds the last block.
    CANTORIX_LOG_ERROR(logger, "QemoAecBeamformingNode dropped a block: the engine reported status " << status.code);
    return std::string();
  }
  if (dump_wav) {
    for (int b = 0; b < beam_channels; ++b) AppendToDump(output_dumps[b], engine_output.data() + b * kFramesPerBlock);
  }

  // Per-beam levels are fetched only after a block the engine accepted.
  qemoug_bli_get(&status, regions, above_background.data(), levels.data(), backgrounds.data(), held_levels.data());
  const int16_t g = static_cast<int16_t>(qemoug_get_beammux_chan(regions));
  const int16_t g_real = static_cast<int16_t>(qemoug_get_beammux_chan_real(regions));
  const int angle = angle_for_mic0.load(std::memory_order_relaxed);

  // Layout: the beam channels, then the reference, then a score channel. The score channel holds
  // the direction at sample 0, the above-background values at samples 1 to beams, then the two
  // beam-mux channel numbers. With 4 beams that is 0, 1–4, 5 and 6.
  std::string out(static_cast<size_t>(output_channels) * channel_bytes, '\0');
  char* dest = &out[0];
  std::memcpy(dest, engine_output.data(), static_cast<size_t>(beam_channels) * channel_bytes);
  std::memcpy(dest + beam_channels * channel_bytes, reference, channel_bytes);
  int16_t* score = reinterpret_cast<int16_t*>(dest + (beam_channels + 1) * channel_bytes);
  score[0] = DirectionOfArrival(mic_type, g, above_background.data(), angle);
  std::copy(above_background.begin(), above_background.end(), score + 1);
  // Score samples past beams + 2 keep the zero fill of the string.
  score[beams + 1] = g;
  score[beams + 2] = g_real;

  // The queue-flush choice follows the chain state as read after this block.
  _FollowChainState();
  return out;
}

}  // namespace cantorix
