// Recorded baselines: text files beside a test that hold the figures it
// measured when they were last recorded, so that a change which costs
// quality fails while the figures themselves come from the test's own
// independent measure (numpy, a simulator, a detector count).
//
// Format, kept readable by hand: one row per line, "<key> <number>...", the
// key being the first `key_fields` words (joined by single spaces); blank
// lines and lines starting with '#' are comments, which say how the
// figures were measured and what is known of them.
//
// Re-recording after a deliberate tuning change: run the test (or the
// ctest entries) with CANTORIX_RECORD_BASELINE=<file>. Each measured row is
// then appended to <file> instead of being compared; review the rows and
// put them into the baseline file in place of the old ones, keeping its
// comments:
//   CANTORIX_RECORD_BASELINE=/tmp/rows.txt ctest -R <test>
#ifndef CANTORIX_TESTS_SUPPORT_RECORDED_BASELINE_H
#define CANTORIX_TESTS_SUPPORT_RECORDED_BASELINE_H

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace cantorix_test {

class RecordedBaseline {
 public:
  explicit RecordedBaseline(const std::string& path, int key_fields = 1) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key, word;
      for (int i = 0; i < key_fields && words >> word; ++i) key += (i > 0 ? " " : "") + word;
      if (key.empty() || key[0] == '#') continue;
      std::vector<double>& row = rows_[key];
      double v;
      while (words >> v) row.push_back(v);
    }
  }
  bool empty() const { return rows_.empty(); }
  std::size_t size() const { return rows_.size(); }
  bool has(const std::string& key) const { return rows_.count(key) != 0; }
  // Figure i of a row; NaN (which fails every comparison) when missing.
  double at(const std::string& key, std::size_t i = 0) const {
    const auto row = rows_.find(key);
    return row != rows_.end() && i < row->second.size() ? row->second[i] : NAN;
  }

  // True when this run records instead of comparing.
  static bool Recording() { return std::getenv("CANTORIX_RECORD_BASELINE") != nullptr; }
  // Appends "<key> <figures>" to the recording file (when recording).
  static void Record(const std::string& key, const std::vector<double>& figures) {
    const char* file = std::getenv("CANTORIX_RECORD_BASELINE");
    if (file == nullptr) return;
    std::ostringstream row;
    row << key;
    for (double f : figures) row << " " << f;
    std::ofstream(file, std::ios::app) << row.str() << "\n";
  }

 private:
  std::map<std::string, std::vector<double>> rows_;
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_RECORDED_BASELINE_H
