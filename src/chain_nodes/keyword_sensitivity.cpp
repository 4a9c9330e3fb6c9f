#include "chain_nodes/keyword_sensitivity.h"

#include <algorithm>
#include <charconv>

namespace cantorix {

bool SensitivityInRange(double sensitivity) { return sensitivity >= 0.0 && sensitivity <= 1.0; }  // NaN fails

namespace {

// Blanks, tabs and carriage returns around a value, as the library strips
// them.
constexpr char kBlanks[] = " \t\r";

// One value of a list, read as our Snowboy library reads it: the node
// cannot call the library's reader (a board may bring its own library), so
// it takes the same forms, neither fewer (a list the library takes must not
// fail the start) nor more (a detector that refused its list would never
// fire). That is a decimal number with an optional sign, one leading '+'
// dropped, and an optional exponent ("0.5", ".5", "+0.5", "5e-1", "5E-1"),
// read without the locale's decimal point. Only digits, points, signs and
// 'e' or 'E' pass, so "nan", "inf" and hexadecimal never reach the reader.
bool ValueInRange(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return false;
  const std::string value = text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
  if (value.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
  const char* first = value.data() + (value[0] == '+' ? 1 : 0);
  const char* last = value.data() + value.size();
  double number = 0.0;
  const std::from_chars_result read = std::from_chars(first, last, number);
  return read.ec == std::errc() && read.ptr == last && SensitivityInRange(number);
}

}  // namespace

bool SensitivityListInRange(const std::string& list) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = list.find(',', begin);
    if (!ValueInRange(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin))) {
      return false;
    }
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

int CountListValues(const std::string& list) {
  return 1 + static_cast<int>(std::count(list.begin(), list.end(), ','));
}

}  // namespace cantorix
