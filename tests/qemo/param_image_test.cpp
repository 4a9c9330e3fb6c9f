// Container: checksum, directory and the bounds of an untrusted image.
#include <gtest/gtest.h>

#include "image_words.h"
#include "param_image.h"

namespace {

using qemo::BlockTable;
using qemo_test::MakeImage;

TEST(QemoParamImage, CrcMatchesIndependentCcittValues) {
  // Expected values from Python's binascii.crc_hqx(bytes, 0xFFFF) over the
  // words taken high byte first.
  const int16_t zero = 0;
  EXPECT_EQ(qemo::crc16_words(&zero, 1), 0x1D0F);
  const int16_t words[] = {0x1234, static_cast<int16_t>(0xABCD), -1, 1, static_cast<int16_t>(0x8000)};
  EXPECT_EQ(qemo::crc16_words(words, 5), 0x2D29);
  EXPECT_EQ(qemo::crc16_words(words, 0), 0xFFFF);
}

TEST(QemoParamImage, ChecksumCoversDirectoryAndBlocksOnly) {
  std::vector<int16_t> empty = {0, 0, 0, 5, static_cast<int16_t>(0xFFFF)};
  ASSERT_TRUE(qemo::image_length_ok(empty.data(), 5));
  EXPECT_TRUE(qemo::check_param_crc(empty.data()));
  std::vector<int16_t> one_zero = {0, 0, 0, 6, 0, 0x1D0F};
  EXPECT_TRUE(qemo::check_param_crc(one_zero.data()));
  one_zero[0] = 77;  // header words 0 and 2 are not covered
  one_zero[2] = -5;
  EXPECT_TRUE(qemo::check_param_crc(one_zero.data()));
  one_zero[4] = 1;
  EXPECT_FALSE(qemo::check_param_crc(one_zero.data()));
}

TEST(QemoParamImage, DirectoryIndexesBlocksAndLaterDuplicatesWin) {
  auto image = MakeImage({{0, {1, 16000}}, {1, {9}}, {60, {3, 0, 5}}, {60, {4, 0, 6, 7}}});
  BlockTable table;
  const qemoug_status st = qemo::parse_param_directory(image.data(), static_cast<int32_t>(image.size()), &table);
  EXPECT_EQ(st.code, QEMOUG_OK);
  ASSERT_TRUE(table.block[0].present());
  EXPECT_EQ(table.block[0].at(1), 16000);
  EXPECT_TRUE(table.block[1].present());
  EXPECT_EQ(table.block[60].at(0), 4);  // the second entry with id 60
  EXPECT_FALSE(table.block[23].present());
  // A block may be read up to the checksum word, never past it.
  EXPECT_EQ(table.block[60].available, 4);
  EXPECT_EQ(table.block[60].at(4), 0);
}

TEST(QemoParamImage, InvalidIdsReportTheLastOne) {
  struct Case {
    std::vector<int16_t> ids;
    int16_t reported;
  };
  const Case cases[] = {{{92}, 92}, {{100}, 100}, {{-1}, -1}, {{0, 92, 5, -1}, -1}, {{-7, 0, 120}, 120}};
  for (const Case& c : cases) {
    std::vector<qemo_test::Block> blocks;
    for (int16_t id : c.ids) blocks.push_back({id, {1}});
    auto image = MakeImage(blocks);
    BlockTable table;
    const qemoug_status st = qemo::parse_param_directory(image.data(), static_cast<int32_t>(image.size()), &table);
    EXPECT_EQ(st.code, QEMOUG_ERR_BLID);
    EXPECT_EQ(st.pid, c.reported);
    EXPECT_EQ(st.memb, 0);
  }
  EXPECT_EQ(qemoug_has_blid(0), 1);
  EXPECT_EQ(qemoug_has_blid(1), 1);
  EXPECT_EQ(qemoug_has_blid(57), 1);
  EXPECT_EQ(qemoug_has_blid(91), 1);
  EXPECT_EQ(qemoug_has_blid(92), 0);
  EXPECT_EQ(qemoug_has_blid(-1), 0);
}

TEST(QemoParamImage, MalformedContainersAreRefusedWithoutReadingPastTheData) {
  const auto good = MakeImage({{0, {1, 2, 3}}, {23, {0, 50}}});
  const int32_t n = static_cast<int32_t>(good.size());
  BlockTable table;
  // Truncated: the length word promises more than the caller holds.
  EXPECT_EQ(qemo::parse_param_directory(good.data(), n - 1, &table).code, QEMOUG_ERR_INIT);
  EXPECT_FALSE(qemo::image_length_ok(good.data(), 4));
  EXPECT_FALSE(qemo::image_length_ok(nullptr, 10));
  struct Mutation {
    int word;
    int16_t value;
  };
  const Mutation mutations[] = {
      {3, 4},        // length below the minimum
      {1, 200},      // directory longer than the image
      {1, -3},       // negative entry count
      {5, 2},        // block inside the header
      {5, 7},        // block inside the directory
      {7, static_cast<int16_t>(n - 1)},  // block at the checksum word
      {7, -30000},   // negative offset
  };
  for (const Mutation& m : mutations) {
    auto bad = good;
    bad[m.word] = m.value;
    EXPECT_EQ(qemo::parse_param_directory(bad.data(), n, &table).code, QEMOUG_ERR_INIT) << m.word << "=" << m.value;
    EXPECT_FALSE(table.block[0].present());
  }
}

// What follows the directory tells a lost entry from a gap: a block may lie
// anywhere after the directory, but words right after its end that read as
// one more entry (a valid id, an offset beyond the directory) while no listed
// block starts there are what a lowered entry count leaves behind.
TEST(QemoParamImage, ShortenedDirectoryIsToldFromAGapAfterIt) {
  // Header, two entries (ids 0 and 23), then `after` and the two blocks.
  auto image_with = [](std::vector<int16_t> after, bool system_first) {
    std::vector<int16_t> w = {0, 2, 0, 0, 0, 0, 23, 0};
    w.insert(w.end(), after.begin(), after.end());
    const int16_t system_at = static_cast<int16_t>(w.size());
    w.insert(w.end(), {0, 16000, 128});
    const int16_t dc_at = static_cast<int16_t>(w.size());
    w.insert(w.end(), {0, 50});
    w[5] = system_first ? system_at : dc_at;
    w[7] = system_first ? dc_at : system_at;
    w.push_back(0);
    w[3] = static_cast<int16_t>(w.size());
    qemo_test::Reseal(w);
    return w;
  };
  struct Case {
    const char* what;
    std::vector<int16_t> after;
    int code;
  };
  const Case cases[] = {
      {"no gap", {}, QEMOUG_OK},
      {"a gap of zeros", {0, 0, 0, 0}, QEMOUG_OK},
      {"a gap holding an id without an offset beyond", {60, 3}, QEMOUG_OK},
      {"a gap holding an invalid id", {92, 12}, QEMOUG_OK},
      {"a lost entry", {60, 12, 0, 0}, QEMOUG_ERR_INIT},
  };
  for (const Case& c : cases) {
    for (bool system_first : {true, false}) {
      const auto image = image_with(c.after, system_first);
      BlockTable table;
      EXPECT_EQ(qemo::parse_param_directory(image.data(), static_cast<int32_t>(image.size()), &table).code, c.code)
          << c.what << (system_first ? "" : ", blocks reversed");
    }
  }
  // A block listed at the directory's end is a block, whatever its first
  // words look like: here a DC-removal block of mode 0 and cutoff 12 reads
  // as id 0 at offset 12.
  std::vector<int16_t> w = {0, 2, 0, 0, 23, 8, 0, 10, 0, 12, 0, 16000, 128, 0};
  w[3] = static_cast<int16_t>(w.size());
  qemo_test::Reseal(w);
  BlockTable table;
  EXPECT_EQ(qemo::parse_param_directory(w.data(), static_cast<int32_t>(w.size()), &table).code, QEMOUG_OK);
}

}  // namespace
