// Rows of integers printed by tests/qemo/arith_reference.py, the
// independent model of the arithmetic definitions.
#ifndef CANTORIX_TESTS_QEMO_REFERENCE_TABLE_H
#define CANTORIX_TESTS_QEMO_REFERENCE_TABLE_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace qemo_test {

inline std::vector<std::vector<int64_t>> ReferenceTable(const std::string& which) {
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                          "/tests/qemo/arith_reference.py " + which;
  std::vector<std::vector<int64_t>> rows;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return rows;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::istringstream in(buf);
    std::vector<int64_t> row;
    for (int64_t v; in >> v;) row.push_back(v);
    rows.push_back(row);
  }
  pclose(pipe);
  return rows;
}

}  // namespace qemo_test

#endif
