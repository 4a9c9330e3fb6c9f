// Error values: pretty text of chains, context wrapping, the engine's own
// kinds, and the texts embedded in messages (quoted paths, numbers, OS errors).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {
namespace {

// Pretty writes the outermost message first and then each cause on its own line behind " -> caused
// by: ". Every line, even the only line of a lone error, ends in a newline.
TEST(ErrorPretty, ChainsRenderOuterToInnerOneLineEach) {
  EXPECT_EQ(Error("Unexpected null model").Pretty(), "Unexpected null model\n");

  // Context makes the existing error the cause of a new outer message, so "outer" is printed
  // first.
  const Error two = Error("No such file or directory (os error 2)").Context("outer");
  EXPECT_EQ(two.Pretty(), "outer\n -> caused by: No such file or directory (os error 2)\n");

  // cause() returns a pointer into the chain: here a, then b, then c, then null.
  const Error three = Error::WithCause("a", Error::WithCause("b", Error("c")));
  EXPECT_EQ(three.Pretty(), "a\n -> caused by: b\n -> caused by: c\n");
  ASSERT_NE(three.cause(), nullptr);
  EXPECT_EQ(three.cause()->message(), "b");
  EXPECT_EQ(three.cause()->cause()->cause(), nullptr);
}

// The ConfigLoad message begins with a blank. The path goes through DebugQuoted, so its quote
// marks and backslash come out escaped inside the surrounding quotes.
TEST(ErrorPretty, ConfigLoadBeginsWithABlankAndQuotesThePath) {
  const Error e = ConfigLoadError("/m/dir \"x\"\\config.json", OsError(ENOENT));
  EXPECT_EQ(e.Pretty(),
            " unable to read file \"/m/dir \\\"x\\\"\\\\config.json\"\n"
            " -> caused by: No such file or directory (os error 2)\n");
  EXPECT_EQ(ConfigLoadDebug("a"), "ConfigLoad(\"a\")");
  EXPECT_EQ(PoisonLockError().Pretty(), "Can't lock thread\n");
}

// OSTREL_TRY_ASSIGN and OSTREL_TRY return the failing Error from the enclosing function, so the
// first failure in a chain wins.
TEST(ErrorResult, CarriesValueOrErrorAndPropagates) {
  auto half = [](int x) -> Result<int> {
    if (x % 2 != 0) return Error("odd");
    return x / 2;
  };
  auto quarter = [&](int x) -> Result<int> {
    // Traced: quarter(8) gives half(8)=4 and then half(4)=2. quarter(6) gives half(6)=3, and
    // half(3) fails with "odd".
    OSTREL_TRY_ASSIGN(int h, half(x));
    OSTREL_TRY_ASSIGN(int q, half(h));
    return q;
  };
  auto check = [&](int x) -> Status {
    OSTREL_TRY(quarter(x));
    return Ok();
  };
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().message(), "odd");
  EXPECT_TRUE(check(4).ok());
  // check(2) fails because half(2)=1 and then half(1) is odd.
  EXPECT_FALSE(check(2).ok());
  // A copied Status keeps the error and its message.
  Status copied = check(2);
  Status copy = copied;
  EXPECT_EQ(copy.error().message(), "odd");
}

TEST(TextFormat, DebugQuotedEscapes) {
  const struct { std::string in, out; } cases[] = {
      {"plain/path.json", "\"plain/path.json\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"c1\xc2\x80\xc2\x9f\xc2\xa0\xc2\xad\xc2\xa9", "\"c1\\u{80}\\u{9f}\\u{a0}\\u{ad}\xc2\xa9\""},
      {"bad\xff", "\"bad\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugQuoted(std::string_view(c.in)), c.out) << c.in;
}

// DisplayF32 gives the fewest digits that read back to the same float and never an exponent, so
// the smallest denormal prints as a long decimal. The sign of -0 is kept.
TEST(TextFormat, ShortestRoundTripWithoutExponent) {
  const struct { float in; const char* out; } cases[] = {
      {20.0f, "20"}, {7600.0f, "7600"}, {8000.0f, "8000"}, {0.1f, "0.1"}, {0.97f, "0.97"},
      {-0.5f, "-0.5"}, {1e20f, "100000000000000000000"}, {1e-7f, "0.0000001"},
      {16000.7f, "16000.7"}, {0.0f, "0"}, {-0.0f, "-0"}, {1.5e-45f, "0.000000000000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayF32(c.in), c.out);
  // NaN and the infinities have fixed spellings.
  EXPECT_EQ(DisplayF32(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(DisplayF32(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(DisplayF64(0.1), "0.1");
}

// The OS text is followed by "(os error N)" with the raw errno number.
TEST(TextFormat, OsErrorCarriesNumber) {
  EXPECT_EQ(OsError(ENOENT).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError(EISDIR).message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace ostrel
