#include "study/gradient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "study/gradient_pass.h"

namespace vtol::study {

namespace {

using namespace gradients;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The key's seed, found as the one number of the run that setting the key
// changes, so that no list of keys is kept twice.
Seed seedOf(const Key& key, const Aircraft& aircraft) {
  if (const std::optional<Knot> knot = knotOf(key)) {
    return {knot->kind == TableKind::angle ? Seed::angleKnot : Seed::thrustKnot, knot->index};
  }
  Aircraft moved = aircraft;
  const double value = key.get(aircraft);
  key.set(moved, value == 1.0 ? 2.0 : 1.0);
  if (moved.run.step != aircraft.run.step) return {Seed::step, 0};
  const ModelNumbers<double> before = modelNumbers(aircraft);
  const ModelNumbers<double> after = modelNumbers(moved);
  const auto fields = numberFields<double>();
  for (int i = 0; i < kNumbers; ++i) {
    const auto field = fields[static_cast<std::size_t>(i)];
    if (!(before.*field == after.*field)) return {Seed::number, i};
  }
  return {};
}

// A RunResult holding the derivative of each field with respect to key k of
// a pass, with the run's optional fields present where the run's are: every
// column is linear in the fields it reads, so its value of this result is
// its derivative.
template <int N>
RunResult derivativeResult(const RunResult& run, const Results<N>& d, Eigen::Index k) {
  const auto moment = [&](const typename Results<N>::MomentOf& m) {
    return Moment{m.time[k], m.speed[k], m.distance[k], m.energy[k], m.propulsorEnergy[k]};
  };
  RunResult r = run;
  r.end = moment(d.end);
  r.transition.reset();
  if (run.transition && d.transition) r.transition = moment(*d.transition);
  r.rotorsIdleTime.reset();
  if (run.rotorsIdleTime) r.rotorsIdleTime = d.rotorsIdleTime ? (*d.rotorsIdleTime)[k] : kNaN;
  r.peakPower = d.peakPower[k];
  r.alphaMax = d.alphaMax[k];
  r.alphaMin = d.alphaMin[k];
  r.accelerationMax = d.accelerationMax[k];
  return r;
}

template <int M, int N>
void runPass(const Aircraft& aircraft, const RunResult& run, const std::vector<Seed>& seeds,
             std::size_t first, RunGradient& g, const std::atomic<bool>* cancel) {
  Pass<M, N> pass(aircraft, seeds);
  const Results<N> d = pass.run(run, cancel);
  const auto& columns = resultColumns();
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    const RunResult r = derivativeResult(run, d, static_cast<Eigen::Index>(k));
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      const ResultColumn& column = columns[c];
      const bool has = hasGradient(column) && !std::isnan(column.value(run));
      g.values[c * g.keyCount + first + k] = has ? column.value(r) : kNaN;
    }
  }
}

// The most keys of one pass.
constexpr std::size_t kPassKeys = 32;

}  // namespace

bool hasGradient(const ResultColumn& column) { return column.name != "time"; }

std::optional<std::string> gradientRefusal(const Key& key) {
  if (key.integer) return key.fullName() + " takes integers only and has no derivative";
  return std::nullopt;
}

RunGradient gradient(const Aircraft& aircraft, const RunResult& run,
                     const std::vector<const Key*>& keys, const std::atomic<bool>* cancel) {
  // A pass seeds each number and knot once, so a key named again takes the
  // derivatives of its first place.
  std::vector<const Key*> unique;
  std::vector<std::size_t> place;
  for (const Key* key : keys) {
    const auto found = std::find(unique.begin(), unique.end(), key);
    place.push_back(static_cast<std::size_t>(found - unique.begin()));
    if (found == unique.end()) unique.push_back(key);
  }
  if (unique.size() < keys.size()) {
    const RunGradient once = gradient(aircraft, run, unique, cancel);
    RunGradient g;
    g.keyCount = keys.size();
    g.values.resize(kResultColumns * keys.size());
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      for (std::size_t k = 0; k < keys.size(); ++k) g.values[c * g.keyCount + k] = once.at(c, place[k]);
    }
    return g;
  }
  std::vector<Seed> seeds;
  for (const Key* key : keys) {
    if (std::optional<std::string> problem = keyProblem(*key, aircraft)) {
      throw std::invalid_argument(*problem);
    }
    if (std::optional<std::string> refusal = gradientRefusal(*key)) {
      throw std::invalid_argument(*refusal);
    }
    seeds.push_back(seedOf(*key, aircraft));
  }
  RunGradient g;
  g.keyCount = keys.size();
  g.values.assign(kResultColumns * keys.size(), kNaN);
  for (std::size_t first = 0; first < seeds.size(); first += kPassKeys) {
    const std::vector<Seed> pass(seeds.begin() + static_cast<std::ptrdiff_t>(first),
                                 seeds.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(seeds.size(), first + kPassKeys)));
    // The slots of one evaluation: the speed, each number seeded, two knots
    // of each table seeded.
    int slots = 1;
    std::array<bool, kNumbers> counted{};
    bool angle = false, thrust = false;
    for (const Seed& s : pass) {
      if (s.kind == Seed::number && !counted[static_cast<std::size_t>(s.index)]) {
        counted[static_cast<std::size_t>(s.index)] = true;
        ++slots;
      }
      angle = angle || s.kind == Seed::angleKnot;
      thrust = thrust || s.kind == Seed::thrustKnot;
    }
    slots += 2 * (angle ? 1 : 0) + 2 * (thrust ? 1 : 0);
    // The model in tangents costs in proportion to the pass's keys, the
    // local form to its slots (bench/gradient-run times 4 keys in the one and
    // 32 knots in the other): the local form where the keys are many and an
    // evaluation reads few of them, as of a table's knots.
    if (pass.size() <= 4) {
      runPass<0, 4>(aircraft, run, pass, first, g, cancel);
    } else if (pass.size() <= 8) {
      runPass<0, 8>(aircraft, run, pass, first, g, cancel);
    } else if (pass.size() <= 16) {
      slots <= 8 ? runPass<8, 16>(aircraft, run, pass, first, g, cancel)
                 : runPass<0, 16>(aircraft, run, pass, first, g, cancel);
    } else {
      // Six slots hold the speed and two knots of each table: a schedule's
      // 32 knots, with 8 % fewer instructions than eight (callgrind).
      if (slots <= 6) {
        runPass<6, 32>(aircraft, run, pass, first, g, cancel);
      } else {
        slots <= 8 ? runPass<8, 32>(aircraft, run, pass, first, g, cancel)
                   : runPass<0, 32>(aircraft, run, pass, first, g, cancel);
      }
    }
  }
  return g;
}

}  // namespace vtol::study
