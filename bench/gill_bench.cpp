// Micro-benchmarks of one Gill step, one model evaluation and one number of
// the trace. The report goes to standard error: standard output carries the
// model's trace lines, which a benchmark run sends to /dev/null.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "integrator/gill.h"
#include "model/flight_model.h"
#include "model/trace.h"

namespace {

// Leaves the derivatives as they are, so the step's own cost is measured.
void unchanged(double*, const double*, int, double) {}

void BM_RKG4Step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> y(static_cast<std::size_t>(n), 1.0);
  std::vector<double> dydx(y.size(), 0.5);
  std::vector<double> yout(y.size());
  for (auto _ : state) {
    vtol::RKG4(unchanged, y.data(), dydx.data(), yout.data(), n, 0.05, 0.0);
    benchmark::DoNotOptimize(yout.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RKG4Step)->RangeMultiplier(10)->Range(1, 1000000)->Complexity(benchmark::oN);

void BM_FFFF(benchmark::State& state) {
  const double y[3] = {12.3, 100.0, 5000.0};
  double dydx[3];
  for (auto _ : state) {
    vtol::FFFF(dydx, y, 3, 0.0);
    benchmark::DoNotOptimize(dydx);
  }
}
BENCHMARK(BM_FFFF);

void BM_Fixed6(benchmark::State& state) {
  char buf[400];
  double v = 19762.020801;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vtol::trace::fixed6(buf, buf + sizeof buf, v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Fixed6);

void BM_SnprintfF(benchmark::State& state) {
  char buf[400];
  double v = 19762.020801;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%f", v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SnprintfF);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
