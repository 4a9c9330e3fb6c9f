/*
 * Turns an array description into a parameter image and back again. build_image runs every
 * registered block writer to collect blocks. assemble_image then lays them out as a four-word
 * header, one two-word directory entry (id, offset) per block, the block words and a trailing
 * CRC-16. decode_image reverses this: it parses the directory, checks the CRC, then reads the
 * array, system, DC removal, equaliser and per-beam tuning blocks into a fresh description,
 * stopping with a reason at the first missing or short block. The file helpers store the words as
 * little-endian byte pairs.
 */
#include "image_builder.h"

#include <fstream>
#include <iterator>

#include "af_block.h"
#include "agc_block.h"
#include "beam_selection.h"
#include "beamformer.h"
#include "dcremoval.h"
#include "ns2_block.h"
#include "param_image.h"

namespace qemo_images {

// Header words 0 and 2 stay 0; word 1 is the block count and word 3 the total length with the CRC
// word. Example: blocks of 3 and 5 words get offsets 8 and 11 and a 17-word image.
std::vector<int16_t> assemble_image(const std::vector<ImageBlock>& blocks) {
  std::vector<int16_t> image(4 + 2 * blocks.size(), 0);
  image[1] = static_cast<int16_t>(blocks.size());
  for (size_t k = 0; k < blocks.size(); ++k) {
    // Offsets are signed 16-bit words: a block starting past 32767 would
    // wrap to a negative offset, so the image is refused instead.
    if (image.size() > static_cast<size_t>(INT16_MAX)) return {};
    image[4 + 2 * k] = blocks[k].id;
    // The offset is the current size, which is where this block's first word lands after the
    // insert below.
    image[5 + 2 * k] = static_cast<int16_t>(image.size());
    image.insert(image.end(), blocks[k].words.begin(), blocks[k].words.end());
  }
  // CRC slot, appended before the length is stored so word 3 counts it.
  image.push_back(0);
  image[3] = static_cast<int16_t>(image.size());
  reseal_image(image);
  return image;
}

void reseal_image(std::vector<int16_t>& image) {
  // Covers words 4 to size-2, the directory and blocks, but not the header or the CRC word itself;
  // a 17-word image checks 12 words. The image needs at least 5 words.
  image.back() = static_cast<int16_t>(qemo::crc16_words(image.data() + 4, static_cast<int32_t>(image.size()) - 5));
}

std::vector<int16_t> build_image(const ArrayDescription& array) {
  std::vector<ImageBlock> blocks;
  // Directory order follows block_writers(); an image too long for 16-bit offsets comes back
  // empty.
  for (const BlockWriter& w : block_writers()) w.write(array, blocks);
  return assemble_image(blocks);
}

namespace {

// Beamformer, level, multiplexer, gain-control and echo canceller tuning,
// read back from the first directional beam and the blocks 58, 59, 76 and 25.
bool decode_beam_tunings(const qemo::BlockTable& table, ArrayDescription& a, std::string* error) {
  auto fail = [error](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  Tuning& t = a.tuning;
  const qemo::BlockRef& beams = table.block[qemo::BLID_MARDNS_BEAMS];
  // Skips whole-array beams; if every beam is one, the beamformer and suppressor fields keep their
  // defaults.
  size_t first = 0;
  while (first < a.beam_azimuth_deg.size() && a.beam_azimuth_deg[first] == kNoAzimuth) ++first;
  if (first < a.beam_azimuth_deg.size()) {
    // Records follow one leading word, kBeamRecordWords each; has(rec + kBeamRecordWords) requires
    // that beam's whole record to be inside the block.
    const int32_t rec = 1 + qemo::kBeamRecordWords * static_cast<int32_t>(first);
    if (!beams.has(rec + qemo::kBeamRecordWords)) return fail("no beamformer block");
    const int16_t flags = beams.at(rec + qemo::kRecFlags);
    t.beams.mode = static_cast<int16_t>(flags & qemo::kMardnsModeMask);
    t.beams.suppressors = (flags & qemo::kMardnsSuppressors) != 0;
    t.beams.lo_bin = beams.at(rec + qemo::kRecLoBin);
    t.beams.hi_bin = beams.at(rec + qemo::kRecHiBin);
    // The suppressor block of the same beam, read only when its flag is set.
    const qemo::BlockRef& nlp = table.block[qemo::BLID_MARDNS_NLP0 + first];
    if (t.beams.suppressors) {
      if (!nlp.has(qemo::kNlpBlockWords)) return fail("no suppressor block");
      t.beams.nlp_threshold_q15 = nlp.at(qemo::kNlpThresholdQ15);
      t.beams.lf_floor_q15 = nlp.at(qemo::kNlpLfFloor);
      t.beams.lf_low_edge_hz = nlp.at(qemo::kNlpLfLowEdgeHz);
      t.beams.lf_ref_start_hz = nlp.at(qemo::kNlpLfRefStartHz);
      t.beams.lf_ref_end_hz = nlp.at(qemo::kNlpLfRefEndHz);
    }
  }
  const qemo::BlockRef& lv = table.block[qemo::BLID_BLI];
  if (!lv.has(qemo::kLevelBlockWords)) return fail("no level block");
  t.levels = level_tuning_of(lv.words);
  const qemo::BlockRef& mx = table.block[qemo::BLID_MUX];
  if (!mx.has(qemo::kMuxBlockWords)) return fail("no multiplexer block");
  t.mux = mux_tuning_of(mx.words);
  const qemo::BlockRef& g = table.block[qemo::BLID_AGC0];
  if (!g.has(qemo::agc::kBlockWords)) return fail("no gain-control block");
  t.agc = agc_tuning_of(g.words);
  // A missing noise suppressor block is allowed, but a present one must be full length.
  const qemo::BlockRef& ns = table.block[qemo::BLID_NS2_0];
  t.ns2.enabled = ns.present();
  if (t.ns2.enabled) {
    if (!ns.has(qemo::ns2::kBlockWords)) return fail("noise suppressor block size");
    t.ns2 = ns2_tuning_of(ns.words);
  }
  const qemo::BlockRef& af = table.block[qemo::BLID_AF];
  if (!af.has(qemo::af::kBlockWords)) return fail("no echo canceller block");
  t.af = af_tuning_of(af.words);
  return true;
}

}  // namespace

std::optional<ArrayDescription> decode_image(const std::vector<int16_t>& words, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<ArrayDescription> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  qemo::BlockTable table;
  const int32_t n = static_cast<int32_t>(words.size());
  if (qemo::parse_param_directory(words.data(), n, &table).code != QEMOUG_OK) return fail("bad container");
  if (!qemo::check_param_crc(words.data())) return fail("checksum mismatch");
  const qemo::BlockRef& arr = table.block[qemo::BLID_ARRAY];
  const qemo::BlockRef& sys = table.block[qemo::BLID_SYSTEM];
  // Word 0 is the block's own length, which it must hold; word 1 must be 1; words 2 to 5 are mic
  // type, geometry, mic count and beam count.
  if (!arr.has(6) || arr.at(1) != 1 || !arr.has(arr.at(0))) return fail("no array block");
  if (!sys.has(qemo::kSystemWords)) return fail("no system block");
  const int mics = arr.at(4), beams = arr.at(5);
  // Four words per microphone and one per beam follow: 4 microphones and 5 beams need 6 + 16 + 5 =
  // 27 words.
  if (mics < 0 || beams < 0 || arr.at(0) != 6 + 4 * mics + beams) return fail("array block size");

  ArrayDescription a{static_cast<MicType>(arr.at(2)), static_cast<Geometry>(arr.at(3)), {}, {}, {}};
  // Joins high and low words through unsigned types, so a low word with its top bit set does not
  // sign-extend: 0x0001 and 0xFFFF give 131071.
  auto get32 = [&arr](int w) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(arr.at(w))) << 16) |
                                static_cast<uint16_t>(arr.at(w + 1)));
  };
  for (int m = 0; m < mics; ++m) a.mics.push_back({get32(6 + 4 * m), get32(8 + 4 * m)});
  for (int b = 0; b < beams; ++b) a.beam_azimuth_deg.push_back(arr.at(6 + 4 * mics + b));

  Tuning& t = a.tuning;
  t.unprocessed_beam_pairs = (sys.at(qemo::kSysFlags) & qemo::kSysBeamPairsFlag) != 0;
  // The hop word is not read back, because the writer derives it from the rate.
  t.rate_hz = sys.at(qemo::kSysRate);
  t.references = static_cast<int16_t>(sys.at(qemo::kSysRefsMinus1) + 1);
  t.clip_threshold = sys.at(qemo::kSysClipThreshold);
  t.input_gain_q11 = sys.at(qemo::kSysInputGain);
  t.output_gain_q11 = sys.at(qemo::kSysOutputGain);
  t.bandwidth_hz = sys.at(qemo::kSysBandwidthHz);
  t.delay_samples_16k = sys.at(qemo::kSysDelaySamples);
  if (sys.at(qemo::kSysMics) != mics || sys.at(qemo::kSysBeams) != beams) return fail("system block disagrees with the array");
  const qemo::BlockRef& dc_mic = table.block[qemo::BLID_DCREMOVAL_TX];
  const qemo::BlockRef& dc_ref = table.block[qemo::BLID_DCREMOVAL_RX];
  if (!dc_mic.has(qemo::kDcBlockWords) || !dc_ref.has(qemo::kDcBlockWords)) return fail("no DC removal blocks");
  t.dc_mic_mode = dc_mic.at(qemo::kDcModeWord);
  t.dc_mic_cutoff_hz = dc_mic.at(qemo::kDcCutoffHz);
  t.dc_ref_mode = dc_ref.at(qemo::kDcModeWord);
  t.dc_ref_cutoff_hz = dc_ref.at(qemo::kDcCutoffHz);
  // Only the first beam's equaliser is read, since the writer gives every beam the same curve.
  const qemo::BlockRef& eq = table.block[qemo::BLID_EQ0];
  if (eq.present()) {
    if (!eq.has(eq.at(0))) return fail("equaliser block size");
    // Points start after the length and the zero word; w + 1 < length keeps both words of a pair
    // inside, so a stray last word is dropped.
    for (int w = 2; w + 1 < eq.at(0); w += 2) {
      // The uint16_t cast recovers quarter-Hz values above 32767: 10 kHz is 40000, which is stored
      // as a negative word.
      t.eq.push_back({static_cast<uint16_t>(eq.at(w)), eq.at(w + 1)});
    }
  }
  // decode_beam_tunings has already stored the reason.
  if (!decode_beam_tunings(table, a, error)) return std::nullopt;
  if (!decode_adm_tuning(table, a, t.adm)) return fail("post-processor block size");
  return a;
}

bool write_image_file(const std::string& path, const std::vector<int16_t>& words) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int16_t w : words) {
    const uint16_t u = static_cast<uint16_t>(w);
    const char bytes[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    out.write(bytes, 2);
  }
  // Also false when the file could not be opened, since every write to a failed stream leaves it
  // failed.
  return static_cast<bool>(out);
}

std::optional<std::vector<int16_t>> read_image_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd byte count cannot be whole words.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::vector<int16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return words;
}

}  // namespace qemo_images
