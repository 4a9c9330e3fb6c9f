// Heavy numeric sweeps (many simulated scenes, every beam of every image):
// all of them in a plain build, a sample where every run costs several times
// as much (sanitizers, user-mode emulation). The sample takes the same code
// paths and checks the same figures against the same bounds; the
// instrumentation finds nothing more in the cases it leaves out, only the
// numbers differ there, and the plain build checks those.
// The build says which: CANTORIX_TEST_FULL_SWEEPS (a CMake cache setting,
// off by default in sanitized and cross builds).
#ifndef CANTORIX_TESTS_SUPPORT_NUMERIC_SWEEPS_H
#define CANTORIX_TESTS_SUPPORT_NUMERIC_SWEEPS_H

#include <cstddef>
#include <vector>

namespace cantorix_test {

#ifndef CANTORIX_TEST_FULL_SWEEPS
#define CANTORIX_TEST_FULL_SWEEPS 1
#endif
inline constexpr bool kFullSweeps = CANTORIX_TEST_FULL_SWEEPS != 0;

// Every case in a full sweep; otherwise those `in_sample` keeps.
template <class Case, class Keep>
std::vector<Case> SweepCases(const std::vector<Case>& all, Keep in_sample) {
  if (kFullSweeps) return all;
  std::vector<Case> kept;
  for (const Case& c : all) {
    if (in_sample(c)) kept.push_back(c);
  }
  return kept;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_NUMERIC_SWEEPS_H
