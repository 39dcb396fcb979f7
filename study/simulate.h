#pragma once

// A run of the flight model of any aircraft from rest, with the moments the
// wing takes the weight and the rotors go idle located inside their steps.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "model/aircraft.h"

namespace vtol::study {

enum class Outcome { Transition, SpeedLimit, StepLimit, Diverged, Reversed };

// Every outcome, each at the index of its value, for tables by outcome.
inline constexpr Outcome kOutcomes[] = {Outcome::Transition, Outcome::SpeedLimit,
                                        Outcome::StepLimit, Outcome::Diverged, Outcome::Reversed};

// "transition", "speed_limit", "step_limit", "diverged", "reversed".
std::string_view name(Outcome outcome);

// The outcome whose name is text, exactly as name() writes it, or nothing.
std::optional<Outcome> outcomeNamed(std::string_view text);

// The state at a moment of the run: time (s), speed (m/s), distance (m),
// rotor energy (J) and the forward propulsor's energy (J).
struct Moment {
  double time;
  double speed;
  double distance;
  double energy;
  double propulsorEnergy;
};

struct RunResult {
  Outcome outcome;
  int steps;
  Moment end;                               // at the end of the last step
  std::optional<Moment> transition;         // where the lift reaches the weight
  // Where the rotors' demand first reaches 0, s; never past the transition.
  std::optional<double> rotorsIdleTime;
  double peakPower;                         // largest rotor power at rest and step ends, W
  // Over the same states as the peak power: the largest and smallest angle
  // of attack (deg) and the largest acceleration (m/s^2).
  double alphaMax;
  double alphaMin;
  double accelerationMax;
};

// The state at rest and at the end of each step, with the model there.
struct SeriesRow {
  Moment state;
  Evaluation model;
};

// Raised inside a run when its cancel flag is set.
struct Cancelled {};

// Integrates the aircraft from rest with Gill's method at its run.step until
// the first step after which the run diverged, the end speed is below zero
// (reversed), the lift at the step's end reaches the weight, the end speed
// passes run.max_speed, or run.max_steps steps are taken. A step whose lift
// reaches the weight but whose located crossing lies at a speed below zero
// or a distance behind the step's start has diverged. onRow, when given,
// sees every state. cancel, when given, is read every few thousand steps;
// once set, the run throws Cancelled.
RunResult simulate(const Aircraft& aircraft,
                   const std::function<void(const SeriesRow&)>& onRow = {},
                   const std::atomic<bool>* cancel = nullptr);

// The designs each runner of simulateAll can advance at once.
inline constexpr int kLaneCounts[] = {1, 2, 3, 4, 6, 8};
// The count the batch engine runs with: the fastest exact one measured
// (docs/performance.md).
inline constexpr int kLanes = 6;

// Runs aircraft[0..n-1] into results[0..n-1], each result the same doubles as
// simulate(aircraft[i]) gives: `lanes` designs at a time in lockstep on this
// thread, a lane whose design ends taking the next at once. lanes is one of
// kLaneCounts (std::invalid_argument otherwise). cancel, when given, is read
// as each design starts and every few thousand steps; once set, it throws
// Cancelled, with the results of the designs already ended stored.
void simulateAll(const Aircraft* aircraft, std::size_t n, RunResult* results,
                 const std::atomic<bool>* cancel = nullptr, int lanes = kLanes);

// The engines of simulateAll: scalar, each lane's design in registers of its
// own; or four batches of designs at once in the vector registers of AVX2
// (16 designs) or of AVX-512 (32), where the build has them (x86-64 with xsimd)
// and the processor runs them. Every engine gives each design the same
// doubles.
enum class LanePath { scalar, avx2, avx512 };

std::string_view name(LanePath path);

// The engines this build and this processor have, scalar first.
std::vector<LanePath> lanePaths();

// The engine the batch engine runs: the one that the environment variable
// VTOL_STUDY_LANES names (scalar, avx2 or avx512) when it is set and not
// empty, else the widest of lanePaths(); read once. Throws
// std::runtime_error, naming the variable, for a name that is none of these
// or an engine that lanePaths() lacks.
LanePath lanePath();

// simulateAll on the given engine, the scalar one with kLanes lanes.
// std::invalid_argument for an engine that lanePaths() lacks.
void simulateAll(const Aircraft* aircraft, std::size_t n, RunResult* results,
                 const std::atomic<bool>* cancel, LanePath path);

// Where inside [0, 1] a continuous g of a step's fraction crosses zero,
// given g(0) and g(1) of opposite signs or one of them zero; the result is
// within about 1e-15 of the step from a sign change, and below a millionth of
// the step within about 1e-15 of its own size (or between two adjacent
// doubles).
double crossing(const std::function<double(double)>& g, double g0, double g1);

// Cubic Hermite interpolant of one component over a step of length h, from
// its values y0, y1 and its rates f0, f1 at both ends, at fraction theta: in
// numbers of type T, double or a dual number, each rounding the same.
template <typename T>
T hermiteOf(const T& y0, const T& f0, const T& y1, const T& f1, const T& h, const T& theta) {
  const T t2 = theta * theta;
  const T t3 = t2 * theta;
  return (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + theta) * h * f0 +
         (3.0 * t2 - 2.0 * t3) * y1 + (t3 - t2) * h * f1;
}
double hermite(double y0, double f0, double y1, double f1, double h, double theta);

}  // namespace vtol::study
