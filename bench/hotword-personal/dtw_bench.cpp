// Cost of one template comparison, over template length, band radius and
// compared coefficient count. A personal detector does one per template every
// `shift` feature frames (shift 5 = every 50 ms).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ostrel-hotword-lib/src/personal/dtw.h"
#include "ostrel-hotword-lib/src/personal/personal_model_data.h"

namespace {

using ostrel::personal::DtwProbability;
using ostrel::personal::DtwScratch;
using ostrel::personal::MatrixView;
using ostrel::personal::PlainDtwDistance;
using ostrel::personal::RowNorms;

std::vector<float> RandomRows(std::size_t rows, std::size_t cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> v(0.0f, 4.0f);
  std::vector<float> m(rows * cols);
  for (float& x : m) x = v(rng);
  return m;
}

// Args: template rows (the window is as long), band radius, columns.
void BM_DtwProbability(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto band = static_cast<std::uint32_t>(state.range(1));
  const auto cols = static_cast<std::size_t>(state.range(2));
  const std::vector<float> t = RandomRows(rows, cols, 1);
  const std::vector<float> w = RandomRows(rows, cols, 2);
  const MatrixView tv{t.data(), rows, cols};
  const MatrixView wv{w.data(), rows, cols};
  std::vector<float> norms;
  RowNorms(tv, norms);
  DtwScratch scratch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DtwProbability(tv, norms, wv, band, 0.22f, scratch));
  }
}
BENCHMARK(BM_DtwProbability)
    ->ArgsProduct({{50, 100, 150, 300}, {5, 10, 30, 1000}, {12, 39}})
    ->Unit(benchmark::kMicrosecond);

// The same with the template laid out beforehand and the window's row
// lengths computed once, as a personal detector does: per template, this is
// the cost of one evaluation.
void BM_DtwProbabilityLaidOut(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto band = static_cast<std::uint32_t>(state.range(1));
  const auto cols = static_cast<std::size_t>(state.range(2));
  ostrel::personal::Template t;
  t.values = RandomRows(rows, cols, 1);
  t.rows = rows;
  t.cols = cols;
  ostrel::personal::PrepareForMatch(t);
  const std::vector<float> w = RandomRows(rows, cols, 2);
  const MatrixView wv{w.data(), rows, cols};
  std::vector<float> w_norms;
  RowNorms(wv, w_norms);
  DtwScratch scratch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DtwProbability(t.for_match(), wv, w_norms.data(), band, 0.22f, scratch));
  }
}
BENCHMARK(BM_DtwProbabilityLaidOut)
    ->ArgsProduct({{50, 100, 150, 300}, {5, 10, 30, 1000}, {12, 39}})
    ->Unit(benchmark::kMicrosecond);

// The whole-grid evaluation, for comparison with the band-only one.
void BM_PlainDtwDistance(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto band = static_cast<std::uint32_t>(state.range(1));
  const std::vector<float> t = RandomRows(rows, 12, 1);
  const std::vector<float> w = RandomRows(rows, 12, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainDtwDistance(MatrixView{t.data(), rows, 12}, MatrixView{w.data(), rows, 12}, band));
  }
}
BENCHMARK(BM_PlainDtwDistance)->ArgsProduct({{100, 150}, {10}})->Unit(benchmark::kMicrosecond);

}  // namespace
