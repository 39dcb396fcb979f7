// The exact derivatives of a run's results: against central differences with
// Richardson extrapolation on random designs and every continuous key, with
// their tables' knots and located events; their refusals; and passes of many
// keys against passes of one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "model/built_in.h"
#include "study/columns.h"
#include "study/gradient.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace {

using vtol::Aircraft;
using namespace vtol::study;

std::vector<const Key*> continuousKeys(const Aircraft& a) {
  std::vector<const Key*> keys;
  for (const Key* k : keysOf(a)) {
    if (!gradientRefusal(*k)) keys.push_back(k);
  }
  return keys;
}

// A random design near the built-in aircraft: a third fly an angle table of
// six knots, a third a thrust table of four, so that knots and both located
// events (the rotors idle, the transition) are crossed, and some end at the
// speed or the step limit instead.
Aircraft randomDesign(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Aircraft a = vtol::builtIn;
  a.airframe.mass = 20.0 + 10.0 * u(rng);
  a.forwardThrust.horizontal = 20.0 + 20.0 * u(rng);
  a.forwardThrust.figureOfMerit = 0.6 + 0.4 * u(rng);
  a.schedule.a0 = -0.1 + 0.1 * u(rng);
  a.run.step = 0.02 + 0.06 * u(rng);
  switch (seed % 3) {
    case 1:
      a.schedule.table.count = 6;
      for (int i = 0; i < 6; ++i) {
        a.schedule.table.speeds[i] = 5.0 * i;
        a.schedule.table.values[i] = -0.1 + 0.2 * u(rng);
      }
      break;
    case 2:
      a.forwardThrust.table.count = 4;
      for (int i = 0; i < 4; ++i) {
        a.forwardThrust.table.speeds[i] = 8.0 * i;
        a.forwardThrust.table.values[i] = 15.0 + 35.0 * u(rng);
      }
      break;
    default: break;
  }
  if (seed % 7 == 3) a.run.maxSpeed = 6.0 + 6.0 * u(rng);
  if (seed % 11 == 5) a.run.maxSteps = 50 + static_cast<int>(100.0 * u(rng));
  return a;
}

// The scale of a key's differences: its own size, or a hundredth where it is
// zero. A floor for small keys would move the cubic's a3 (7e-6 rad s^3/m^3)
// by a fraction of itself.
double scaleOf(double x) { return x != 0.0 ? std::abs(x) : 1e-2; }

struct Tally {
  std::map<std::string, int> checked;  // by column
  std::map<std::string, int> knots;    // by column, knot keys alone
  int pairs = 0;                       // columns with a value, times keys
  std::vector<std::string> failures;
};

// Fourth-order central differences at relative steps 1e-3, 1e-4 and 1e-5
// of each key, and Richardson's comparison of successive ones: where two agree
// within 1e-7 the result is smooth at the design on that scale, and the
// derivative must agree with the finer within 1e-6. Where none agree, a
// corner (a knot, the rotors' clamp, a maximum moving to another step, a
// step more or fewer) lies within the differences' reach, and the pair is
// not judged.
void check(std::uint64_t seed, Tally& tally) {
  const Aircraft a = randomDesign(seed);
  const RunResult base = simulate(a);
  const std::vector<const Key*> keys = continuousKeys(a);
  const RunGradient g = gradient(a, base, keys);
  constexpr double kSteps[] = {1e-3, 1e-4, 1e-5};
  constexpr double kOffsets[] = {-2.0, -1.0, 1.0, 2.0};
  std::vector<Aircraft> moved;
  for (const Key* key : keys) {
    const double x = key->get(a);
    for (const double rel : kSteps) {
      for (const double m : kOffsets) {
        Aircraft b = a;
        key->set(b, x + m * rel * scaleOf(x));
        moved.push_back(b);
      }
    }
  }
  std::vector<RunResult> runs(moved.size());
  simulateAll(moved.data(), moved.size(), runs.data());
  const auto& columns = resultColumns();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const double x = keys[k]->get(a);
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      const ResultColumn& column = columns[c];
      const double f = column.value(base);
      const double exact = g.at(c, k);
      if (!hasGradient(column) || std::isnan(f)) {
        if (!std::isnan(exact)) {
          tally.failures.push_back(std::string(column.name) + " has a derivative without a value");
        }
        continue;
      }
      ++tally.pairs;
      std::vector<double> estimates;
      for (std::size_t s = 0; s < 3; ++s) {
        const std::size_t at = (k * 3 + s) * 4;
        double v[4];
        bool same = true;
        for (std::size_t i = 0; i < 4; ++i) {
          const RunResult& r = runs[at + i];
          v[i] = column.value(r);
          same = same && r.outcome == base.outcome && r.steps == base.steps && !std::isnan(v[i]);
        }
        const double h = kSteps[s] * scaleOf(x);
        estimates.push_back(same ? (8.0 * (v[2] - v[1]) - (v[3] - v[0])) / (12.0 * h) : std::numeric_limits<double>::quiet_NaN());
      }
      // A derivative far smaller than the value over the key is judged
      // against a floor of 1e-8 of that: where it is zero but for rounding
      // (the transition's speed against the thrust, which only the lift
      // sets), or the small difference of large terms (the rotors' idle time
      // against the step, k + theta + h dtheta/dh with k the step's index).
      const double floor = 1e-8 * std::abs(f) / scaleOf(x);
      std::optional<double> reference;
      for (std::size_t s = 0; s + 1 < estimates.size(); ++s) {
        const double coarse = estimates[s], fine = estimates[s + 1];
        if (std::abs(coarse - fine) <= 1e-7 * std::abs(fine) + floor) {
          reference = fine;
          break;
        }
      }
      if (!reference) continue;
      ++tally.checked[std::string(column.name)];
      if (knotOf(*keys[k])) ++tally.knots[std::string(column.name)];
      const double tolerance = 1e-6 * std::max(std::abs(*reference), std::abs(exact)) + floor;
      if (!(std::abs(exact - *reference) <= tolerance)) {
        tally.failures.push_back("design " + std::to_string(seed) + ", d " +
                                 std::string(column.name) + " / d " + keys[k]->fullName() + ": " +
                                 std::to_string(exact) + " against " + std::to_string(*reference));
      }
    }
  }
}

TEST(Gradient, AgreesWithRichardsonsDifferencesOnAThousandDesigns) {
  constexpr std::uint64_t kDesigns = 1000;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::uint64_t d = t; d < kDesigns; d += threads) check(d, tallies[t]);
    });
  }
  for (std::thread& t : pool) t.join();
  Tally all;
  for (const Tally& t : tallies) {
    all.pairs += t.pairs;
    for (const auto& [column, n] : t.checked) all.checked[column] += n;
    for (const auto& [column, n] : t.knots) all.knots[column] += n;
    all.failures.insert(all.failures.end(), t.failures.begin(), t.failures.end());
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(all.failures.size(), 20); ++i) {
    ADD_FAILURE() << all.failures[i];
  }
  EXPECT_TRUE(all.failures.empty()) << all.failures.size() << " derivatives disagree";
  int checked = 0;
  for (const ResultColumn& column : resultColumns()) {
    if (!hasGradient(column)) continue;
    const std::string name(column.name);
    checked += all.checked[name];
    // Every column is judged on many designs, also through a knot's key.
    EXPECT_GE(all.checked[name], 1000) << name;
    EXPECT_GE(all.knots[name], 100) << name;
  }
  // Most pairs are smooth at the scale of the differences; a check that
  // judged few would prove little.
  EXPECT_GE(checked, all.pairs * 8 / 10) << checked << " of " << all.pairs;
}

// Keys in passes of many (the model in tangents, or locally with the chain
// rule) give the derivatives of passes of one key each, to rounding.
TEST(Gradient, ManyKeysAtOnceAgreeWithOneAtATime) {
  for (const std::uint64_t seed : {0u, 1u, 2u, 3u, 4u, 5u}) {
    Aircraft a = randomDesign(seed);
    // An angle table of 20 knots, so that a pass of its knots is a local one.
    a.schedule = {0.0, 0.0, 0.0, 0.0, {}};
    a.schedule.table.count = 20;
    for (int i = 0; i < 20; ++i) {
      a.schedule.table.speeds[i] = 1.3 * i;
      a.schedule.table.values[i] = 0.02 * std::sin(0.7 * i);
    }
    const RunResult run = simulate(a);
    const std::vector<const Key*> keys = continuousKeys(a);
    ASSERT_GT(keys.size(), 32u);  // two passes or more
    const RunGradient all = gradient(a, run, keys);
    // The knots alone, a local pass of 20 keys.
    std::vector<const Key*> knots;
    for (const Key* k : keys) {
      if (knotOf(*k)) knots.push_back(k);
    }
    const RunGradient local = gradient(a, run, knots);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const RunGradient one = gradient(a, run, {keys[k]});
      const auto inKnots = std::find(knots.begin(), knots.end(), keys[k]);
      for (std::size_t c = 0; c < kResultColumns; ++c) {
        const double x = one.at(c, 0), y = all.at(c, k);
        ASSERT_EQ(std::isnan(x), std::isnan(y)) << keys[k]->fullName();
        if (std::isnan(x)) continue;
        const double tolerance = 1e-10 * std::max(1.0, std::abs(x));
        EXPECT_NEAR(x, y, tolerance) << "seed " << seed << ", d " << resultColumns()[c].name << " / d "
                                     << keys[k]->fullName();
        if (inKnots != knots.end()) {
          EXPECT_NEAR(x, local.at(c, static_cast<std::size_t>(inKnots - knots.begin())), tolerance)
              << keys[k]->fullName();
        }
      }
    }
  }
}

// A key named again, a knot or one of the model's numbers, has the
// derivatives of its first place, which are those of the key alone.
TEST(Gradient, GivesAKeyNamedTwiceItsDerivativesInBothPlaces) {
  const Aircraft a = randomDesign(1);  // an angle table
  const RunResult run = simulate(a);
  const Key* knot = findKey("schedule.alpha.1");
  const Key* mass = findKey("airframe.mass");
  const RunGradient twice = gradient(a, run, {knot, mass, knot, mass});
  for (const auto& [key, first, second] :
       {std::tuple{knot, std::size_t{0}, std::size_t{2}}, std::tuple{mass, std::size_t{1}, std::size_t{3}}}) {
    const RunGradient alone = gradient(a, run, {key});
    // The end speed depends on both keys; a copy given 0 would show.
    EXPECT_NE(alone.at(1, 0), 0.0) << key->fullName();
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      const double x = alone.at(c, 0);
      if (std::isnan(x)) continue;
      EXPECT_NEAR(twice.at(c, first), x, 1e-10 * std::max(1.0, std::abs(x)));
      EXPECT_NEAR(twice.at(c, second), x, 1e-10 * std::max(1.0, std::abs(x)))
          << resultColumns()[c].name << " / " << key->fullName();
    }
  }
}

TEST(Gradient, HasNoneForTheEndTimeOrAColumnWithoutAValue) {
  Aircraft a = vtol::builtIn;
  a.run.maxSteps = 20;  // no transition, rotors still working
  const RunResult run = simulate(a);
  ASSERT_EQ(run.outcome, Outcome::StepLimit);
  const RunGradient g = gradient(a, run, {findKey("airframe.mass"), findKey("run.step")});
  for (std::size_t c = 0; c < kResultColumns; ++c) {
    const ResultColumn& column = resultColumns()[c];
    const bool expected = column.name != "time" && !column.transitionOnly &&
                          column.name != "rotors_idle_time";
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(!std::isnan(g.at(c, k)), expected) << column.name;
    }
  }
}

TEST(Gradient, RefusesAnIntegerKeyAndAKnotOutsideTheTable) {
  const Aircraft a = vtol::builtIn;
  const RunResult run = simulate(a);
  struct Case {
    const Key* key;
    std::string message;
  };
  const Case cases[] = {
      {findKey("rotors.count"), "rotors.count takes integers only and has no derivative"},
      {findKey("run.max_steps"), "run.max_steps takes integers only and has no derivative"},
      {findKey("schedule.alpha.0"), "schedule.alpha.0"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.key, nullptr);
    try {
      gradient(a, run, {c.key});
      ADD_FAILURE() << c.key->fullName() << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Every outcome, its derivatives computed on the run's own path: the pass
// would throw had it left it.
TEST(Gradient, FollowsEveryOutcomesPath) {
  struct Case {
    const char* name;
    void (*change)(Aircraft&);
    Outcome outcome;
  };
  const Case cases[] = {
      {"transition", [](Aircraft&) {}, Outcome::Transition},
      {"speed limit", [](Aircraft& a) { a.run.maxSpeed = 5.0; }, Outcome::SpeedLimit},
      {"step limit", [](Aircraft& a) { a.run.maxSteps = 30; }, Outcome::StepLimit},
      {"reversed", [](Aircraft& a) { a.forwardThrust.horizontal = -40.0; }, Outcome::Reversed},
      {"diverged", [](Aircraft& a) { a.run.step = 40.0; }, Outcome::Diverged},
  };
  for (const Case& c : cases) {
    Aircraft a = vtol::builtIn;
    c.change(a);
    const RunResult run = simulate(a);
    ASSERT_EQ(run.outcome, c.outcome) << c.name;
    const RunGradient g = gradient(a, run, continuousKeys(a));
    EXPECT_EQ(g.values.size(), kResultColumns * continuousKeys(a).size()) << c.name;
  }
}

}  // namespace
