// The derivatives of one run against the run itself: the built-in aircraft,
// its first 4 keys (the model in tangents), all 23 continuous keys, and the
// 32 knots of a 16-knot angle table and a 16-knot thrust table (the model
// differentiated locally). Each benchmark gives the time of the run and of
// run plus gradient; bench/gradient-run prints their ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/built_in.h"
#include "study/gradient.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace {

using vtol::Aircraft;
using namespace vtol::study;

// The built-in aircraft flown by 16-knot tables over 0 to 25 m/s sampled from
// its own cubic and its horizontal thrust (which then holds in the vertical
// balance too): a flight close to the built-in one, with 32 knot keys.
Aircraft withTables() {
  Aircraft a = vtol::builtIn;
  a.schedule.table.count = 16;
  a.forwardThrust.table.count = 16;
  for (int i = 0; i < 16; ++i) {
    const double v = 25.0 * i / 15.0;
    a.schedule.table.speeds[i] = v;
    a.schedule.table.values[i] = scheduleCubic(vtol::modelNumbers(vtol::builtIn), v);
    a.forwardThrust.table.speeds[i] = v;
    a.forwardThrust.table.values[i] = vtol::builtIn.forwardThrust.horizontal;
  }
  return a;
}

std::vector<const Key*> continuousKeys(const Aircraft& a) {
  std::vector<const Key*> keys;
  for (const Key* k : keysOf(a)) {
    if (!gradientRefusal(*k)) keys.push_back(k);
  }
  return keys;
}

void BM_Run(benchmark::State& state, Aircraft a) {
  for (auto _ : state) benchmark::DoNotOptimize(simulate(a));
}

enum class Keys { first4, all, knots };

// A run and its gradient, as `run --gradient` computes them.
void BM_RunAndGradient(benchmark::State& state, Aircraft a, Keys which) {
  std::vector<const Key*> all;
  for (const Key* k : continuousKeys(a)) {
    if (which != Keys::knots || knotOf(*k)) all.push_back(k);
  }
  if (which == Keys::first4) all.resize(4);
  for (auto _ : state) {
    const RunResult r = simulate(a);
    benchmark::DoNotOptimize(gradient(a, r, all));
  }
}

BENCHMARK_CAPTURE(BM_Run, builtIn, vtol::builtIn);
BENCHMARK_CAPTURE(BM_RunAndGradient, builtIn_4, vtol::builtIn, Keys::first4);
BENCHMARK_CAPTURE(BM_RunAndGradient, builtIn_all, vtol::builtIn, Keys::all);
BENCHMARK_CAPTURE(BM_Run, tables, withTables());
BENCHMARK_CAPTURE(BM_RunAndGradient, tables_knots32, withTables(), Keys::knots);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
