// The labelled segments of a speech corpus's test stream ("stream.tsv" of
// tools/speech-corpus: category, first sample, end sample, label; one
// segment a line, tab-separated).
#ifndef CANTORIX_TESTS_SUPPORT_CORPUS_SEGMENTS_H
#define CANTORIX_TESTS_SUPPORT_CORPUS_SEGMENTS_H

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cantorix_test {

struct CorpusSegment {
  std::string category;  // positive, carrier, voice, confusable, speech
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::string label;
};

inline std::vector<CorpusSegment> ReadCorpusSegments(const std::filesystem::path& tsv) {
  std::vector<CorpusSegment> out;
  std::ifstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    CorpusSegment s;
    std::string start, end;
    std::getline(row, s.category, '\t');
    std::getline(row, start, '\t');
    std::getline(row, end, '\t');
    std::getline(row, s.label);
    s.start = std::stoul(start);
    s.end = std::stoul(end);
    out.push_back(s);
  }
  return out;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_CORPUS_SEGMENTS_H
