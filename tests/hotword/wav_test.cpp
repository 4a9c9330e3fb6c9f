// WAV reader and audio sources. Valid files are written by sox and Python's
// wave module from raw samples the test chose, so the reader must give back
// exactly those samples; malformed headers are built byte by byte and must
// fail with their exact texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "audio-lib/src/source.h"
#include "audio-lib/src/wav_reader.h"
#include "../support/realtime_thread.h"

namespace ostrel::audio {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary directory named by the process id, so test processes running at once
// do not share files; TearDown removes it with everything written into it.
class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel_wav_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that is closed at the end of the statement, so the file is complete
  // before the returned path is used; an existing file of that name is replaced.
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Raw little-endian 16-bit samples, low byte first, so -2 (0xFFFE) becomes the bytes FE FF.
  fs::path Raw16(const std::string& name, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
      bytes.push_back(static_cast<uint8_t>(s & 0xFF));
      bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return Write(name, bytes);
  }
  // The command runs through the shell and must exit with status 0; its text is printed on
  // failure.
  static void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  fs::path dir_;
};

// Samples spread over the whole 16-bit range: i = 0 gives -32768, and i = 1 gives 2654435761 mod
// 65536 = 31153, minus 32768, which is -1615.
std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(static_cast<int>((i * 2654435761u) % 65536) - 32768);
  return x;
}

// Reads in pieces of 300 until a read returns 0 samples, appending only the count actually filled;
// an error fails the test and ends the loop.
std::vector<int16_t> ReadAll(WavReader& r) {
  std::vector<int16_t> all, piece(300);
  while (true) {
    auto n = r.read_i16(piece);
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || n.value() == 0) break;
    all.insert(all.end(), piece.begin(), piece.begin() + static_cast<long>(n.value()));
  }
  return all;
}

// The same raw samples are turned by sox into mono, three-channel, float and 24-bit files, and
// once more by Python's wave module; a separate byte ramp becomes the 8-bit file.
TEST_F(WavFiles, ValidFilesFromSoxAndPython) {
  const std::vector<int16_t> x = Ramp(2001);
  const fs::path raw = Raw16("x.raw", x);
  const std::string src = "sox -t raw -r 16000 -e signed -b 16 -c 1 " + raw.string() + " ";

  Run(src + (dir_ / "mono16.wav").string());
  Run("sox -t raw -r 8000 -e signed -b 16 -c 3 " + raw.string() + " " + (dir_ / "three.wav").string());
  Run(src + "-e floating-point -b 32 " + (dir_ / "float.wav").string());
  Run(src + "-b 24 " + (dir_ / "s24.wav").string());
  Run(std::string(CANTORIX_PYTHON) + " -c \"import wave; w = wave.open('" + (dir_ / "py.wav").string() +
      "', 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(open('" + raw.string() +
      "', 'rb').read()); w.close()\"");
  std::vector<uint8_t> u8(500);
  for (size_t i = 0; i < u8.size(); ++i) u8[i] = static_cast<uint8_t>(i * 37);
  Run("sox -t raw -r 16000 -e unsigned -b 8 -c 1 " + Write("u8.raw", u8).string() + " " + (dir_ / "u8.wav").string());

  std::vector<int16_t> u8_samples(u8.size());
  // 8-bit samples are unsigned, so the reader is expected to return each byte minus 128 without
  // scaling; byte 37 (i = 1) gives -91.
  for (size_t i = 0; i < u8.size(); ++i) u8_samples[i] = static_cast<int16_t>(u8[i] - 128);

  // Readable files give back the samples written; the others open with their
  // format and refuse the 16-bit read with its text.
  const struct {
    const char* file;
    WavSpec spec;
    size_t len;  // 0: not checked
    std::vector<int16_t> samples;
    std::string read_error;
  } cases[] = {
      {"mono16.wav", {1, 16000, 16, SampleFormat::Int}, 2001, x, ""},
      {"py.wav", {1, 16000, 16, SampleFormat::Int}, 0, x, ""},
      {"three.wav", {3, 8000, 16, SampleFormat::Int}, 2001, x, ""},  // extensible, interleaved
      {"u8.wav", {1, 16000, 8, SampleFormat::Int}, 0, u8_samples, ""},
      {"float.wav", {1, 16000, 32, SampleFormat::Float}, 0, {}, "The wave format of the file is not supported."},
      {"s24.wav", {1, 16000, 24, SampleFormat::Int}, 0, {}, "The sample has more bits than the destination type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = WavReader::open(dir_ / c.file);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().spec(), c.spec);
    // For three.wav, len() is 2001: it counts samples across all three channels, not the 667
    // frames, and ReadAll returns the interleaved samples unchanged.
    if (c.len != 0) {
      EXPECT_EQ(r.value().len(), c.len);
    }
    if (c.read_error.empty()) {
      EXPECT_EQ(ReadAll(r.value()), c.samples);
    } else {
      std::vector<int16_t> piece(10);
      EXPECT_EQ(r.value().read_i16(piece).error().message(), c.read_error);
    }
  }
  // sample_format is printed by its enumerator name.
  EXPECT_EQ((WavSpec{1, 16000, 24, SampleFormat::Int}).debug_string(),
            "WavSpec { channels: 1, sample_rate: 16000, bits_per_sample: 24, sample_format: Int }");
}

// A header builder: RIFF, WAVE, then the given chunks.
struct Bytes {
  std::vector<uint8_t> b;
  // Copies exactly four characters, with no terminator.
  Bytes& tag(const char* t) { b.insert(b.end(), t, t + 4); return *this; }
  Bytes& u16(uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); return *this; }
  // The low half goes first, so the whole value is little-endian.
  Bytes& u32(uint32_t v) { u16(v & 0xFFFF); return u16(v >> 16); }
  Bytes& raw(std::vector<uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  // The RIFF size field is 0; the truncated-data test opens such a header successfully, so the
  // reader accepts it.
  Bytes& riff() { return tag("RIFF").u32(0).tag("WAVE"); }
  // fmt chunk of the given size and fields (size >= 16; extra bytes zero).
  Bytes& fmt(uint32_t size, uint16_t format, uint16_t ch, uint32_t rate, uint16_t bits, int extra_bytes = -1,
             uint16_t block_align = 0) {
    tag("fmt ").u32(size);
    // Block align defaults to channels times whole bytes per sample, so 1 channel of 24 bits gives
    // 3; an explicit value lets a case declare more bits than the container holds, and the
    // zero-bits case sets 2 instead of the computed 0.
    const uint16_t align = block_align != 0 ? block_align : static_cast<uint16_t>(ch * ((bits + 7) / 8));
    u16(format).u16(ch).u32(rate).u32(rate * align).u16(align).u16(bits);
    // By default the body is padded with zeros to the declared size; an explicit count such as 0
    // lets the caller append the rest itself, as the cbSize and extensible cases do.
    for (int i = 0; i < (extra_bytes < 0 ? static_cast<int>(size) - 16 : extra_bytes); ++i) b.push_back(0);
    return *this;
  }
  // The declared length and the bytes written are independent, so data can be truncated; the bytes
  // run 0, 1, 2 and so on, so the samples read back are predictable.
  Bytes& data(uint32_t len, size_t actual) {
    tag("data").u32(len);
    for (size_t i = 0; i < actual; ++i) b.push_back(static_cast<uint8_t>(i));
    return *this;
  }
};

// The extension block holds cb_size, valid bits and channel mask 4, then 16 bytes whose first is
// subtype; the adpcm case sets 2 and gets the unsupported-format error, the others set 1.
std::vector<uint8_t> Extensible(uint16_t cb_size, uint16_t valid_bits, uint8_t subtype) {
  Bytes e;
  e.u16(cb_size).u16(valid_bits).u32(4);
  e.raw({subtype, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
  return e.b;
}

TEST_F(WavFiles, MalformedHeadersAndTheirTexts) {
  const std::string ill = "Ill-formed WAVE file: ";
  // Each case breaks one rule. 'odd byte rate' claims 1 byte per second for 16000 Hz 16-bit mono,
  // 'data not whole frames' has 6 bytes for 4-byte stereo frames, and a LIST chunk claiming four
  // billion bytes ends in a short-read error.
  const struct { const char* name; std::vector<uint8_t> bytes; std::string error; } cases[] = {
      {"empty", {}, "Failed to read enough bytes."},
      {"short riff", Bytes().tag("RIFF").u16(0).b, "Failed to read enough bytes."},
      {"no riff", Bytes().tag("RIFX").u32(0).tag("WAVE").b, ill + "no RIFF tag found"},
      {"no wave", Bytes().tag("RIFF").u32(0).tag("AVI ").b, ill + "no WAVE tag found"},
      {"no chunks", Bytes().riff().b, "Failed to read enough bytes."},
      {"data first", Bytes().riff().data(2, 2).b, ill + "missing fmt chunk"},
      {"fmt too small", Bytes().riff().tag("fmt ").u32(14).u32(0).u32(0).u32(0).u16(0).b, ill + "invalid fmt chunk size"},
      {"zero channels", Bytes().riff().fmt(16, 1, 0, 16000, 16).data(2, 2).b, ill + "file contains zero channels"},
      {"zero bits", Bytes().riff().fmt(16, 1, 1, 16000, 0, -1, 2).data(2, 2).b, ill + "bits per sample is 0"},
      {"odd byte rate", Bytes().riff().tag("fmt ").u32(16).u16(1).u16(1).u32(16000).u32(1).u16(2).u16(16).b,
       ill + "inconsistent fmt chunk"},
      {"bits beyond container", Bytes().riff().fmt(16, 1, 1, 16000, 24, -1, 2).b, ill + "inconsistent fmt chunk"},
      {"pcm size 20", Bytes().riff().fmt(20, 1, 1, 16000, 16).data(2, 2).b, ill + "unexpected fmt chunk size"},
      {"pcm ex 32 bit", Bytes().riff().fmt(18, 1, 1, 16000, 32).data(4, 4).b, ill + "bits per sample is not 8 or 16"},
      {"float 16 bit", Bytes().riff().fmt(16, 3, 1, 16000, 16).data(2, 2).b, ill + "bits per sample is not 32"},
      {"float cb size", Bytes().riff().fmt(18, 3, 1, 16000, 32, 0).u16(4).data(4, 4).b,
       ill + "unexpected WAVEFORMATEX size"},
      {"float size 40", Bytes().riff().fmt(40, 3, 1, 16000, 32).b, ill + "unexpected fmt chunk size"},
      {"extensible short", Bytes().riff().fmt(38, 0xFFFE, 1, 16000, 16).b, ill + "unexpected fmt chunk size"},
      {"extensible cb", Bytes().riff().fmt(40, 0xFFFE, 1, 16000, 16, 0).raw(Extensible(20, 16, 1)).b,
       ill + "unexpected WAVEFORMATEXTENSIBLE size"},
      {"extensible valid bits", Bytes().riff().fmt(40, 0xFFFE, 1, 16000, 16, 0).raw(Extensible(22, 20, 1)).b,
       ill + "inconsistent fmt chunk"},
      {"extensible adpcm", Bytes().riff().fmt(40, 0xFFFE, 1, 16000, 16, 0).raw(Extensible(22, 16, 2)).b,
       "The wave format of the file is not supported."},
      {"adpcm", Bytes().riff().fmt(20, 2, 1, 16000, 16).b, "The wave format of the file is not supported."},
      {"data not whole samples", Bytes().riff().fmt(16, 1, 1, 16000, 16).data(3, 3).b,
       ill + "data chunk length is not a multiple of sample size"},
      {"data not whole frames", Bytes().riff().fmt(16, 1, 2, 16000, 16).data(6, 6).b,
       ill + "invalid data chunk length"},
      {"header cut in fmt", Bytes().riff().tag("fmt ").u32(16).u16(1).b, "Failed to read enough bytes."},
      {"unknown chunk past the end", Bytes().riff().fmt(16, 1, 1, 16000, 16).tag("LIST").u32(4000000000u).b,
       "Failed to read enough bytes."},
  };
  for (const auto& c : cases) {
    // Every case rewrites the same bad.wav.
    auto r = WavReader::open(Write("bad.wav", c.bytes));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  auto missing = WavReader::open(dir_ / "absent.wav");
  ASSERT_FALSE(missing.ok());
  // A missing file gives the operating system's error text.
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(WavFiles, SkipsUnknownChunksWithPaddingAndReportsTruncatedData) {
  // An odd-length unknown chunk (with its pad byte) and a "fact" chunk before
  // the data; then data that claims 8 samples but holds 5 bytes.
  const auto bytes = Bytes()
                         .riff()
                         .tag("LIST").u32(3).raw({1, 2, 3, 0})
                         .fmt(16, 1, 1, 16000, 16)
                         .tag("fact").u32(4).u32(8)
                         .data(16, 5)
                         .b;
  auto r = WavReader::open(Write("trunc.wav", bytes));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // len() follows the declared 16 bytes, which is 8 samples, not the 5 bytes present.
  EXPECT_EQ(r.value().len(), 8u);
  std::vector<int16_t> two(2);
  ASSERT_EQ(r.value().read_i16(two).value(), 2u);
  // The first four data bytes 0, 1, 2, 3, read little-endian, give 0x0100 and 0x0302.
  EXPECT_EQ(two, (std::vector<int16_t>{0x0100, 0x0302}));
  std::vector<int16_t> rest(6);
  // Six more samples need 12 bytes but only one remains, so the read fails instead of returning a
  // short count.
  auto fail = r.value().read_i16(rest);
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(fail.error().message(), "Failed to read enough bytes.");
}

TEST_F(WavFiles, WavSourceFramesAndRates) {
  const std::vector<int16_t> x = Ramp(2500);
  Run("sox -t raw -r 16000 -e signed -b 16 -c 1 " + Raw16("y.raw", x).string() + " " + (dir_ / "y.wav").string());
  auto reader = WavReader::open(dir_ / "y.wav");
  ASSERT_TRUE(reader.ok());
  WavSource source(std::move(reader).value(), 16000, 1024);
  EXPECT_EQ(source.sample_count(), 2500u);
  EXPECT_EQ(source.debug_string(), "WavSource { sample_rate: 16000, samples_per_frame: 1024, sample_count: 2500, is_running: false }");
  // Reading before start yields no frame rather than an error.
  EXPECT_FALSE(source.read().value().has_value());  // not started

  auto mismatch = source.start(8000);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "Sample rate mismatch model:8000 file:16000");
  // The failed start leaves the source stopped, so reads still yield nothing.
  EXPECT_FALSE(source.read().value().has_value());

  ASSERT_TRUE(source.start(16000).ok());
  std::vector<size_t> sizes;
  std::vector<int16_t> all;
  while (true) {
    auto frame = source.read();
    ASSERT_TRUE(frame.ok());
    if (!frame.value()) break;
    sizes.push_back(frame.value()->size());
    all.insert(all.end(), frame.value()->begin(), frame.value()->end());
  }
  // 2500 samples in frames of 1024 give two full frames, with 2500 - 2048 = 452 left for the last.
  EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
  EXPECT_EQ(all, x);
  ASSERT_TRUE(source.stop().ok());
  EXPECT_FALSE(source.read().value().has_value());
}

TEST(DummySource, PacesSilenceAndCatchesUp) {
  const cantorix_test::RealTimeThread realtime;  // the pacing is timed, not the machine's load
  ASSERT_TRUE(realtime.ok());
  DummySource source = DummySource::for_frame_size(160);
  EXPECT_FALSE(source.read().value().has_value());
  // A rate of 0 is refused, and so is a frame size of SIZE_MAX; a failed start leaves the source
  // stopped.
  EXPECT_FALSE(source.start(0).ok());
  EXPECT_FALSE(source.read().value().has_value());
  EXPECT_FALSE(DummySource::for_frame_size(SIZE_MAX).start(1).ok());

  ASSERT_TRUE(source.start(16000).ok());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    auto frame = source.read();
    ASSERT_TRUE(frame.ok() && frame.value().has_value());
    EXPECT_EQ(frame.value().value(), std::vector<int16_t>(160, 0));
  }
  // 160 samples at 16000 Hz is 10 ms per frame, so five paced reads take at least 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  // Falling behind: the missed frames come without sleeping.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(source.read().ok());
  // After 60 ms asleep, about six frames are already due, so five reads return within 30 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(30));
  ASSERT_TRUE(source.stop().ok());
  EXPECT_FALSE(source.read().value().has_value());
}

TEST(AudioRecords, MessagesControlAndError) {
  // make takes the timestamp and the samples; the header's count is the vector's size.
  const Message m = Message::make(5, std::vector<int16_t>(320, 1));
  EXPECT_EQ(m.header.timestamp, 5);
  EXPECT_EQ(m.header.sample_count, 320u);
  EXPECT_EQ((AudioControl{AudioControl::Kind::Start, 16000}).debug_string(), "Start { sample_rate: 16000 }");
  // Exit prints no rate, and the Pretty text below ends with a newline.
  EXPECT_EQ((AudioControl{AudioControl::Kind::Exit, 0}).debug_string(), "Exit");
  EXPECT_EQ(invalid_toolchain_name(3, "hw:0").Pretty(), "error #3 in audio driver 'hw:0'\n");
  int calls = 0;
  // invoke calls the wrapped callable once each time.
  SinkCallback cb([&] { ++calls; });
  cb.invoke();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ostrel::audio
