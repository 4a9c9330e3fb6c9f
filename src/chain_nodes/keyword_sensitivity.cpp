#include "chain_nodes/keyword_sensitivity.h"

#include <cctype>
#include <charconv>

namespace cantorix {

bool SensitivityInRange(double sensitivity) { return sensitivity >= 0.0 && sensitivity <= 1.0; }  // NaN fails

namespace {

// One value of a list: a decimal number and nothing else but blanks.
bool ValueInRange(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  const std::string value = text.substr(begin, end - begin);
  // Digits, a point and a sign only: the reader would also take "nan",
  // "inf" and exponents. Read without the locale's decimal point.
  if (value.empty() || value.find_first_not_of("0123456789.+-") != std::string::npos) return false;
  const char* first = value.data() + (value[0] == '+' ? 1 : 0);
  const char* last = value.data() + value.size();
  double number = 0.0;
  const std::from_chars_result read = std::from_chars(first, last, number, std::chars_format::fixed);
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

}  // namespace cantorix
