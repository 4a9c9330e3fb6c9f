// The string conversions behind the interface: UTF-8 checking with the first
// bad position, NUL bytes, null pointers, and string arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ostrel-hotword-ffi/src/conversions.h"
#include "tests/support/peak_memory.h"

namespace ostrel::ffi {
namespace {

// Each bad case names the length of the rejected sequence and where it starts. In \xe2\x82x the
// lead E2 wants two continuations, 82 is one and 'x' is not, so the message says 2 bytes from
// index 0. Overlong forms, a surrogate and a value above U+10FFFF are refused at their lead byte,
// so they count as 1 byte. Input that ends inside a sequence is reported as incomplete from its
// lead.
TEST(FfiConversions, Utf8CheckReportsTheFirstBadSequence) {
  const struct {
    std::string bytes;
    std::string error;  // empty: valid
  } cases[] = {
      {"", ""},
      {"/plain/ascii", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", ""},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong lead
      {"x\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},   // overlong 3-byte
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // surrogate
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x8ex", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = DecodeUtf8(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      // A valid input must come back byte for byte, the empty string included.
      EXPECT_EQ(c.bytes, r.value());
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(c.error, r.error().message());
    }
  }
}

TEST(FfiConversions, NullPointersAndNulBytes) {
  EXPECT_EQ("could not borrow, unexpected null pointer", RawBorrow(nullptr).error().message());
  EXPECT_EQ("could not take raw pointer, unexpected null pointer", FromRawPointer(nullptr).error().message());
  char* out = nullptr;
  // The explicit length keeps the NUL at index 2 inside the string; built from the literal alone
  // it would stop at "ab" and convert.
  const Status bad = PointToString(std::string("ab\0c", 4), &out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ("Could not convert String to C Repr\n -> caused by: nul byte found in provided data at position: 2\n",
            bad.error().Pretty());
  // A failed conversion leaves the out pointer at null.
  EXPECT_EQ(nullptr, out);
  ASSERT_TRUE(PointToString("text", &out).ok());
  EXPECT_STREQ("text", out);
  // The string made by PointToString is passed back to FromRawPointer, which accepts it.
  EXPECT_TRUE(FromRawPointer(out).ok());
  // A UTF-8 failure under OwnedStringFrom keeps the given context as the first line and the
  // decoder's message as its cause.
  const Result<std::string> owned = OwnedStringFrom("\xff", kPointerToStringMessage);
  ASSERT_FALSE(owned.ok());
  EXPECT_EQ(std::string(kPointerToStringMessage) + "\n -> caused by: invalid utf-8 sequence of 1 bytes from index 0\n",
            owned.error().Pretty());
}

TEST(FfiConversions, StringArraysRoundTrip) {
  Result<CStringArray> made = CStringArrayFrom({"one", "", "three"});
  ASSERT_TRUE(made.ok());
  CStringArray array = made.value();
  Result<std::vector<std::string>> back = DecodeCStringArray(array);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((std::vector<std::string>{"one", "", "three"}), back.value());
  EXPECT_NE(std::string::npos, DebugString(array).find("size: 3 }"));
  ReleaseCStringArray(array);
  // ReleaseCStringArray clears the data pointer of the array it is given.
  EXPECT_EQ(nullptr, array.data);

  // One string with a NUL fails the whole array, and only the array-level text is the error's own
  // message.
  const Result<CStringArray> bad = CStringArrayFrom({"ok", std::string("x\0", 2)});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ("Could not convert Vector of Strings to C Repr", bad.error().message());
  const char* with_null[] = {"a", nullptr};
  EXPECT_EQ("could not borrow, unexpected null pointer",
            DecodeCStringArray(CStringArray{with_null, 2}).error().message());
  const char* not_utf8[] = {"\xfe"};
  // A non-UTF-8 entry reports the outer context kPointerToStringMessage as its message, not the
  // decoder's text.
  EXPECT_EQ(std::string(kPointerToStringMessage), DecodeCStringArray(CStringArray{not_utf8, 1}).error().message());
}


// The child of the test below: caps its address space near its current use,
// then converts a string larger than what is left. 0 when every conversion
// threw std::bad_alloc (which the interface functions report as a failed
// call) instead of ending the process.
[[noreturn]] void ConvertWithCappedMemory() {
  const std::string large(64u << 20, 'x');
  const std::vector<std::string> strings{"small", large};
  // The 64 MiB string exists before the cap, so 16 MiB of headroom cannot hold a copy of it. Exit
  // code 3 separates a cap that could not be set from a conversion that did not throw (4).
  if (!cantorix_test::CapAddressSpaceAbovePresentUse(16u << 20)) std::_Exit(3);
  int refused = 0;
  try {
    char* out = nullptr;
    (void)PointToString(large, &out);
  } catch (const std::bad_alloc&) {
    ++refused;
  }
  try {
    (void)CStringArrayFrom(strings);
  } catch (const std::bad_alloc&) {
    ++refused;
  }
  // std::_Exit ends the child at once, without running destructors or exit handlers in the capped
  // process.
  std::_Exit(refused == 2 ? 0 : 4);
}

TEST(FfiConversions, MemoryThatRunsOutIsReportedNotFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any cap this test could set";
#endif
  // EXPECT_EXIT runs the capped conversion in a child, so the cap never reaches the test process.
  EXPECT_EXIT(ConvertWithCappedMemory(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel::ffi
