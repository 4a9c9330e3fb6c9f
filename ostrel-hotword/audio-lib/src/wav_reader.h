// A small RIFF/WAVE reader: plain PCM (WAVEFORMAT and WAVEFORMATEX), IEEE
// float and the WAVEFORMATEXTENSIBLE PCM and float sub-formats; other chunks
// are skipped. Its failure texts:
//   "Ill-formed WAVE file: <reason>"                 malformed header
//   "The wave format of the file is not supported."  compressed / unknown format
//   "Failed to read enough bytes."                   the file ends inside the
//                                                    header or inside a sample
//   "The sample has more bits than the destination type."  wide samples as i16
// Nothing is allocated from sizes the header claims: samples are read in
// caller-sized pieces.
//
// A reader owns its open file and is used by one thread at a time.
#ifndef OSTREL_AUDIO_WAV_READER_H
#define OSTREL_AUDIO_WAV_READER_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/files/regular_file.h"

namespace ostrel::audio {

enum class SampleFormat { Int, Float };

// The stream format of a file.
struct WavSpec {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  SampleFormat sample_format = SampleFormat::Int;

  bool operator==(const WavSpec&) const = default;
  // "WavSpec { channels: 1, sample_rate: 16000, bits_per_sample: 16, sample_format: Int }"
  std::string debug_string() const;
};

using File = ostrel::File;

// Opens a regular file for reading (OpenRegularFile: the operating system's
// error without the path, or the path of what is not a regular file).
Result<File> open_file(const std::filesystem::path& path);

class WavReader {
 public:
  // Reads the header up to the first sample of the data chunk.
  static Result<WavReader> read_header(File file);
  // open_file, then read_header.
  static Result<WavReader> open(const std::filesystem::path& path);

  const WavSpec& spec() const { return spec_; }
  // Number of samples (all channels) the data chunk announces.
  uint32_t len() const { return len_; }
  // Samples not yet read.
  uint32_t remaining() const { return len_ - position_; }

  // Reads up to out.size() samples as signed 16-bit values (8-bit samples are
  // re-centred, 16-bit read as they are); returns how many were read (0 once
  // the data is exhausted). A file that ends before the data chunk does fails
  // with "Failed to read enough bytes."; the samples of that call are lost.
  Result<size_t> read_i16(std::span<int16_t> out);

 private:
  WavReader(File file, WavSpec spec, uint32_t bytes_per_sample, uint32_t len)
      : file_(std::move(file)), spec_(spec), bytes_per_sample_(bytes_per_sample), len_(len) {}

  File file_;
  WavSpec spec_;
  uint32_t bytes_per_sample_;  // container bytes of one sample of one channel
  uint32_t len_;
  uint32_t position_ = 0;
};

}  // namespace ostrel::audio

#endif  // OSTREL_AUDIO_WAV_READER_H
