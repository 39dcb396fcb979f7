// Benchmarks of the sweep: designs per second on one thread and on every
// core, one design, one model evaluation, and the sine, cosine and square
// root every evaluation takes, which bound from below what a design can cost.

#include <benchmark/benchmark.h>


#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "designs/batch.h"
#include "designs/grid.h"
#include "model/built_in.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace {

using namespace vtol::study;

// Every design of this grid is the built-in aircraft, whose run takes 320
// steps: a range from 25 kg to 25 kg gives the same mass each time.
Grid builtInGrid(std::uint64_t designs) {
  return makeGrid({makeAxis(*findKey("airframe.mass"), 25, 25, designs)});
}

// The angles of attack and the rotor loads (T / A / rho) of the built-in
// run, so the library functions see the arguments they see in a sweep.
struct Arguments {
  std::vector<double> angle;
  std::vector<double> load;
};

Arguments runArguments() {
  Arguments args;
  for (int i = 0; i < 1024; ++i) {
    const double v = 19.55 * i / 1023.0;
    const vtol::Evaluation e = vtol::evaluate(vtol::builtIn, v);
    args.angle.push_back(e.alphaj);
    args.load.push_back((e.thrust / vtol::discArea(vtol::builtIn)) / vtol::builtIn.air.density);
  }
  return args;
}

// Each evaluation of a Gill step needs the one before it, so a design pays
// the functions' latency: each call's argument here waits on the last result.
void BM_SinCosSqrtChained(benchmark::State& state) {
  const Arguments args = runArguments();
  double carry = 0.0;
  std::size_t i = 0;
  for (auto _ : state) {
    const double a = args.angle[i] + carry * 1e-300;
    const double s = std::sin(a) + std::cos(a) + std::sqrt(args.load[i] + carry * 1e-300);
    carry = s;
    i = (i + 1) & 1023;
  }
  benchmark::DoNotOptimize(carry);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinCosSqrtChained);

// Independent calls, as many as the core can overlap: the throughput bound.
void BM_SinCosSqrtIndependent(benchmark::State& state) {
  const Arguments args = runArguments();
  std::size_t i = 0;
  for (auto _ : state) {
    const double a = args.angle[i];
    benchmark::DoNotOptimize(std::sin(a) + std::cos(a) + std::sqrt(args.load[i]));
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinCosSqrtIndependent);

// The exact floor of eight lanes: the sine, cosine and square root of eight
// designs' evaluations, none waiting on another, in the C library's scalar
// functions that every engine calls. Items are evaluations.
void BM_SinCosSqrtEight(benchmark::State& state) {
  const Arguments args = runArguments();
  std::size_t i = 0;
  for (auto _ : state) {
    double sum[8];
    for (std::size_t l = 0; l < 8; ++l) {
      const double a = args.angle[(i + 128 * l) & 1023];
      sum[l] = std::sin(a) + std::cos(a) + std::sqrt(args.load[(i + 128 * l) & 1023]);
    }
    benchmark::DoNotOptimize(sum);
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(8 * state.iterations());
}
BENCHMARK(BM_SinCosSqrtEight);

void BM_Evaluate(benchmark::State& state) {
  const Arguments args = runArguments();
  double carry = 0.0;
  std::size_t i = 0;
  for (auto _ : state) {
    const vtol::Evaluation e = vtol::evaluate(vtol::builtIn, 19.55 * static_cast<double>(i) / 1023.0 + carry * 1e-300);
    carry = e.power;
    i = (i + 1) & 1023;
  }
  benchmark::DoNotOptimize(carry);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Evaluate);

// One design from rest to its transition, nothing written.
void BM_Simulate(benchmark::State& state) {
  for (auto _ : state) {
    const RunResult r = simulate(vtol::builtIn);
    benchmark::DoNotOptimize(r.peakPower);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Simulate);

// simulateAll of 256 built-in designs (an engine's block) with state.range(0)
// lanes, no engine around it: the rate of each lane count, by which kLanes
// is chosen. Items are designs.
void BM_Lanes(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  const std::vector<vtol::Aircraft> designs(256, vtol::builtIn);
  std::vector<RunResult> results(designs.size());
  for (auto _ : state) {
    simulateAll(designs.data(), designs.size(), results.data(), nullptr, lanes);
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(designs.size()));
}
BENCHMARK(BM_Lanes)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

// The whole batch through the engine on state.range(0) threads, each result
// stored in columns as Python's evaluate stores them; items are designs.
void BM_Sweep(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const std::uint64_t designs = std::uint64_t{20000} * threads;
  const Grid grid = builtInGrid(designs);
  std::vector<std::uint8_t> outcome(designs);
  std::vector<std::int32_t> steps(designs);
  std::vector<std::vector<double>> columns(kResultColumns, std::vector<double>(designs));
  ResultColumns out;
  out.outcome = outcome.data();
  out.steps = steps.data();
  for (std::size_t k = 0; k < kResultColumns; ++k) out.values[k] = columns[k].data();
  BatchCallbacks callbacks;
  callbacks.made = [&out](Block& block) {
    for (std::size_t j = 0; j < block.size; ++j) out.store(block.first + j, block.results[j]);
  };
  callbacks.take = [](Block&) { return true; };
  for (auto _ : state) {
    const Designs batch = gridDesigns(grid, shardOf(grid.size, 1, 1));
    benchmark::DoNotOptimize(runBatch(vtol::builtIn, batch, threads, callbacks));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(designs));
  state.counters["threads"] = threads;
}
BENCHMARK(BM_Sweep)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sweep)->Arg(static_cast<std::int64_t>(availableCores()))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
