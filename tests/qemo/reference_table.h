// Rows of integers printed by tests/qemo/arith_reference.py, the
// independent model of the arithmetic definitions.
#ifndef CANTORIX_TESTS_QEMO_REFERENCE_TABLE_H
#define CANTORIX_TESTS_QEMO_REFERENCE_TABLE_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"

namespace qemo_test {

// Runs the reference script with `which` as its only argument and turns each line of its output
// into one row, so row k matches output line k.
inline std::vector<std::vector<int64_t>> ReferenceTable(const std::string& which) {
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                          "/tests/qemo/arith_reference.py " + which;
  std::istringstream text(cantorix_test::CommandOutput(cmd));
  std::vector<std::vector<int64_t>> rows;
  for (std::string line; std::getline(text, line);) {
    std::istringstream in(line);
    std::vector<int64_t> row;
    // Reading stops at the first token that is not an integer, and a blank line gives an empty row
    // instead of being skipped.
    for (int64_t v; in >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace qemo_test

#endif
