/*
 * Parses a RIFF/WAVE header from an open stdio file, then streams its samples as signed 16-bit
 * values. read_header checks the RIFF and WAVE tags and walks the chunk headers. ReadFmtChunk
 * decodes a fmt chunk into a Format, which holds the spec and the container bytes per sample.
 * Other chunks are skipped, and the first data chunk ends the walk with a WavReader at its first
 * sample. read_i16 then reads in pieces of at most 4096 bytes and advances position_, so
 * remaining() falls as data is consumed.
 */
#include "audio-lib/src/wav_reader.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::audio {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The KSDATAFORMAT_SUBTYPE GUIDs share this tail after their first two bytes.
constexpr uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Error IllFormed(const char* reason) { return Error(std::string("Ill-formed WAVE file: ") + reason); }
Error Unsupported() { return Error("The wave format of the file is not supported."); }
Error ShortRead() { return Error("Failed to read enough bytes."); }

// Little-endian: bytes {0x34, 0x12} give 0x1234; U32 does the same over four bytes.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Succeeds only when all n bytes arrive. A stream error is reported with errno, or EIO when errno
// is unset, and an early end of file with ShortRead. A request for zero bytes never touches the
// stream.
Status ReadExact(std::FILE* f, uint8_t* out, size_t n) {
  if (n == 0) return Ok();
  if (std::fread(out, 1, n, f) == n) return Ok();
  if (std::ferror(f)) return OsError(errno != 0 ? errno : EIO);
  return ShortRead();
}

// Skips n bytes in bounded steps (a plain seek offset may be 32 bits wide).
Status Skip(std::FILE* f, uint64_t n) {
  // Reads and discards through a 4096-byte buffer, so a file that ends inside the skipped span
  // fails like any other short read.
  uint8_t buf[4096];
  while (n > 0) {
    const size_t step = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
    OSTREL_TRY(ReadExact(f, buf, step));
    n -= step;
  }
  return Ok();
}

// bytes_per_sample is the container width of one channel's sample, taken from block_align; it may
// exceed the significant bits recorded in spec.bits_per_sample.
struct Format {
  WavSpec spec;
  uint32_t bytes_per_sample = 0;
};

// Called with the stream just past the fmt chunk's 8-byte header and len taken from it. On success
// the stream is past the whole chunk, including its pad byte, so the chunk walk in read_header can
// go on.
Result<Format> ReadFmtChunk(std::FILE* f, uint32_t len) {
  if (len < 16) return IllFormed("invalid fmt chunk size");
  uint8_t b[16];
  OSTREL_TRY(ReadExact(f, b, 16));
  const uint16_t tag = U16(b);
  Format fmt;
  fmt.spec.channels = U16(b + 2);
  fmt.spec.sample_rate = U32(b + 4);
  const uint32_t byte_rate = U32(b + 8);
  const uint16_t block_align = U16(b + 12);
  const uint16_t bits = U16(b + 14);
  fmt.spec.bits_per_sample = bits;
  if (fmt.spec.channels == 0) return IllFormed("file contains zero channels");
  // Example: 2 channels with block_align 4 give 2 bytes per sample. A block_align below the
  // channel count gives 0 here; any nonzero bits then fails the width check and zero bits fails
  // the later check. So a successful return never has bytes_per_sample 0.
  fmt.bytes_per_sample = block_align / fmt.spec.channels;
  if (bits % 8 != 0 || bits > fmt.bytes_per_sample * 8) return IllFormed("inconsistent fmt chunk");
  // Widened to 64 bits so the product cannot wrap; block_align 4 at 44100 Hz requires byte_rate
  // 176400.
  if (uint64_t{byte_rate} != uint64_t{block_align} * fmt.spec.sample_rate) return IllFormed("inconsistent fmt chunk");
  if (bits == 0) return IllFormed("bits per sample is 0");

  // Bytes of the chunk read so far; the final Skip subtracts this from len.
  uint64_t consumed = 16;
  switch (tag) {
    case kFormatPcm: {
      if (len != 16 && len != 18 && len != 40) return IllFormed("unexpected fmt chunk size");
      if (len >= 18) {
        uint8_t cb[2];
        OSTREL_TRY(ReadExact(f, cb, 2));  // cbSize: not meaningful for PCM
        consumed += 2;
        if (bits != 8 && bits != 16 && bits != 24) return IllFormed("bits per sample is not 8 or 16");
      }
      fmt.spec.sample_format = SampleFormat::Int;
      break;
    }
    case kFormatIeeeFloat: {
      if (len != 16 && len != 18) return IllFormed("unexpected fmt chunk size");
      if (len == 18) {
        uint8_t cb[2];
        OSTREL_TRY(ReadExact(f, cb, 2));
        consumed += 2;
        if (U16(cb) != 0) return IllFormed("unexpected WAVEFORMATEX size");
      }
      if (bits != 32) return IllFormed("bits per sample is not 32");
      fmt.spec.sample_format = SampleFormat::Float;
      break;
    }
    case kFormatExtensible: {
      if (len < 40) return IllFormed("unexpected fmt chunk size");
      uint8_t ext[24];
      OSTREL_TRY(ReadExact(f, ext, 24));
      consumed += 24;
      // The 24 bytes after the common 16 hold cbSize, which must be 22, then the valid bits at
      // offset 2 and the sub-format GUID at offset 8.
      if (U16(ext) != 22) return IllFormed("unexpected WAVEFORMATEXTENSIBLE size");
      const uint16_t valid_bits = U16(ext + 2);
      const uint8_t* guid = ext + 8;
      // Only the first GUID byte selects the sub-format, using the same codes as the plain format
      // tag.
      if (std::memcmp(guid + 2, kSubtypeTail, sizeof kSubtypeTail) != 0 || guid[1] != 0) return Unsupported();
      if (guid[0] == kFormatPcm) {
        fmt.spec.sample_format = SampleFormat::Int;
      } else if (guid[0] == kFormatIeeeFloat) {
        fmt.spec.sample_format = SampleFormat::Float;
        if (bits != 32) return IllFormed("bits per sample is not 32");
      } else {
        return Unsupported();
      }
      if (valid_bits == 0) return IllFormed("bits per sample is 0");
      if (valid_bits > bits) return IllFormed("inconsistent fmt chunk");
      // For this format the spec reports the valid bits rather than the container bits, while
      // bytes_per_sample stays derived from block_align.
      fmt.spec.bits_per_sample = valid_bits;
      break;
    }
    default:
      return Unsupported();
  }
  // Extra bytes of a longer chunk, and the pad byte of an odd one.
  OSTREL_TRY(Skip(f, len - consumed + (len & 1u)));
  return fmt;
}

}  // namespace

std::string WavSpec::debug_string() const {
  return "WavSpec { channels: " + std::to_string(channels) + ", sample_rate: " + std::to_string(sample_rate) +
         ", bits_per_sample: " + std::to_string(bits_per_sample) +
         ", sample_format: " + (sample_format == SampleFormat::Int ? "Int" : "Float") + " }";
}

Result<File> open_file(const std::filesystem::path& path) { return OpenRegularFile(path); }

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  OSTREL_TRY_ASSIGN(File f, open_file(path));
  return read_header(std::move(f));
}

// Reads from the file's current position, which must be at the RIFF tag. Chunks are visited in
// file order, and a later fmt chunk replaces an earlier one. The loop ends only at the first data
// chunk or at an error, including end of file before any data chunk.
Result<WavReader> WavReader::read_header(File file) {
  std::FILE* f = file.get();
  uint8_t tag[4];
  OSTREL_TRY(ReadExact(f, tag, 4));
  if (std::memcmp(tag, "RIFF", 4) != 0) return IllFormed("no RIFF tag found");
  OSTREL_TRY(ReadExact(f, tag, 4));  // RIFF length: not trusted
  OSTREL_TRY(ReadExact(f, tag, 4));
  if (std::memcmp(tag, "WAVE", 4) != 0) return IllFormed("no WAVE tag found");

  std::optional<Format> fmt;
  while (true) {
    uint8_t header[8];
    OSTREL_TRY(ReadExact(f, header, 8));
    const uint32_t len = U32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      OSTREL_TRY_ASSIGN(fmt, ReadFmtChunk(f, len));
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!fmt) return IllFormed("missing fmt chunk");
      // Example: len 1000 with 2 bytes per sample gives 500 samples; with 2 channels 500 divides
      // evenly, so the reader starts with len() 500.
      if (len % fmt->bytes_per_sample != 0) return IllFormed("data chunk length is not a multiple of sample size");
      const uint32_t samples = len / fmt->bytes_per_sample;
      if (samples % fmt->spec.channels != 0) return IllFormed("invalid data chunk length");
      return WavReader(std::move(file), fmt->spec, fmt->bytes_per_sample, samples);
    } else {
      // Unknown chunks and their pad byte, for odd len, are read past uninterpreted; uint64_t
      // keeps len + 1 from wrapping at 0xFFFFFFFF.
      OSTREL_TRY(Skip(f, uint64_t{len} + (len & 1u)));
    }
  }
}

// Float data and containers wider than 2 bytes are refused, so only 1- and 2-byte integer samples
// reach the loop. At most remaining() samples are read, so 0 is returned once the data chunk is
// used up.
Result<size_t> WavReader::read_i16(std::span<int16_t> out) {
  if (spec_.sample_format != SampleFormat::Int) return Unsupported();
  if (bytes_per_sample_ > 2) return Error("The sample has more bits than the destination type.");
  const size_t n = std::min<size_t>(out.size(), remaining());
  uint8_t buf[4096];
  size_t done = 0;
  while (done < n) {
    // Each piece fits the 4096-byte buffer: 4096 one-byte or 2048 two-byte samples.
    const size_t step = std::min(n - done, sizeof buf / bytes_per_sample_);
    OSTREL_TRY(ReadExact(file_.get(), buf, step * bytes_per_sample_));
    for (size_t i = 0; i < step; ++i) {
      // 8-bit WAVE samples are unsigned, so subtracting 128 maps 0 to -128 and 255 to 127. 16-bit
      // samples are taken as little-endian two's complement.
      out[done + i] = bytes_per_sample_ == 1 ? static_cast<int16_t>(static_cast<int>(buf[i]) - 128)
                                             : static_cast<int16_t>(U16(buf + 2 * i));
    }
    done += step;
  }
  // position_ moves only after every piece has been read, so a failed call leaves remaining()
  // unchanged although bytes were taken from the file.
  position_ += static_cast<uint32_t>(n);
  return n;
}

}  // namespace ostrel::audio
