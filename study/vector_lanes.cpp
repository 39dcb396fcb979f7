// Four batches of designs (32 of AVX-512, 16 of AVX2) in lockstep in vector
// registers: the model's arithmetic (products, sums, quotients and square
// roots, each exact in IEEE 754, so each lane's double is the one the scalar
// code rounds to), Gill's updates and the tests of whether a step ends the
// run, with glibc's scalar sine and cosine for each lane. A step in which no
// lane's run ends and no event happens stays here; a lane whose step holds
// one is handed to the scalar bookkeeping of that step
// (lanes::advanceFlight), and takes its next design when its run ends.
// Compiled once for each instruction set, VTOL_LANES_ARCH naming xsimd's and
// VTOL_LANES_RUN the engine's function, with fused multiply-adds off: a
// fused product and sum rounds once, where the model rounds twice.

#include <cstring>

#include <xsimd/xsimd.hpp>

#include "integrator/gill.h"
#include "study/lanes.h"

namespace vtol::study::lanes {

namespace {

using Batch = xsimd::batch<double, xsimd::VTOL_LANES_ARCH>;
constexpr int kWidth = static_cast<int>(Batch::size);
// Four batches, so that one batch's chain of divisions and square roots
// overlaps the others': with one, the model's arithmetic waits on their
// latencies (measured in docs/performance.md).
constexpr int kLanes = 4 * kWidth;
static_assert(kLanes <= kVectorLanes, "the caller's room holds the lanes' flights");

// The model's named quantities of every lane, each an array of the lanes.
struct Quantities {
  alignas(64) double vel[kLanes], qq[kLanes], alphaj[kLanes], Cx[kLanes], Cz[kLanes];
  alignas(64) double drag[kLanes], lift[kLanes], Tp[kLanes], Th[kLanes], thrustDemand[kLanes];
  alignas(64) double thrust[kLanes], force[kLanes], acc[kLanes], wi[kLanes], power[kLanes];
  alignas(64) double propulsorPower[kLanes];
};

// The aircraft's numbers of every lane, in ModelNumbers' order.
constexpr int kNumbers = 22;
static_assert(sizeof(ModelNumbers<double>) == kNumbers * sizeof(double), "the numbers are doubles");

struct State {
  alignas(64) double numbers[kNumbers][kLanes];
  ModelNumbers<Batch> packed[kLanes / kWidth];  // the same as batches
  alignas(64) double y[kState][kLanes];
  alignas(64) double f[kState][kLanes];
  alignas(64) double t[kLanes], h[kLanes], weight[kLanes], maxSpeed[kLanes];
  // Steps taken, and the steps after which the run ends; exact as doubles.
  alignas(64) double steps[kLanes], lastStep[kLanes];
  alignas(64) double idleOpen[kLanes];  // 1 while the rotors have not idled, else 0
  alignas(64) double peak[kLanes], alphaMax[kLanes], alphaMin[kLanes], accMax[kLanes];
  Quantities e;  // the model at each lane's t
  const Aircraft* aircraft[kLanes];
  bool angleTable[kLanes], thrustTable[kLanes];
  bool anyTable;
};

Batch at(const double* lanes, int g) { return Batch::load_aligned(lanes + g); }

const ModelNumbers<Batch>& numbers(const State& s, int g) { return s.packed[g / kWidth]; }

// The numbers of lanes g on as batches, once a lane's design changes.
void pack(State& s, int g) {
  const auto n = [&](int k) { return at(s.numbers[k], g); };
  s.packed[g / kWidth] = {n(0),  n(1),  n(2),  n(3),  n(4),  n(5),  n(6),  n(7),
                          n(8),  n(9),  n(10), n(11), n(12), n(13), n(14), n(15),
                          n(16), n(17), n(18), n(19), n(20), n(21)};
}

// The model of every lane at the speeds v, into e: each part of it for every
// lane before the next, as evaluate writes it; a lane with a table takes its
// angle or thrust from it in scalar.
void evaluate(const State& s, const double* v, Quantities& e) {
  for (int g = 0; g < kLanes; g += kWidth) {
    const ModelNumbers<Batch>& n = numbers(s, g);
    const Batch speed = at(v, g);
    scheduleCubic(n, speed).store_aligned(e.alphaj + g);
    thrustQuadratic(n, speed).store_aligned(e.Tp + g);
    n.horizontal.store_aligned(e.Th + g);
  }
  if (s.anyTable) {
    for (int l = 0; l < kLanes; ++l) {
      if (s.angleTable[l]) e.alphaj[l] = tableAt(s.aircraft[l]->schedule.table, v[l]);
      if (s.thrustTable[l]) {
        // A table is the one thrust of both balances.
        e.Tp[l] = tableAt(s.aircraft[l]->forwardThrust.table, v[l]);
        e.Th[l] = e.Tp[l];
      }
    }
  }
  alignas(64) double sinA[kLanes], cosA[kLanes];
  for (int g = 0; g < kLanes; g += kWidth) {
    const ModelNumbers<Batch>& n = numbers(s, g);
    EvaluationOf<Batch> q{};
    q.alphaj = at(e.alphaj, g);
    evaluateWing(n, at(v, g), q);
    q.vel.store_aligned(e.vel + g);
    q.qq.store_aligned(e.qq + g);
    q.Cx.store_aligned(e.Cx + g);
    q.Cz.store_aligned(e.Cz + g);
    q.drag.store_aligned(e.drag + g);
    q.lift.store_aligned(e.lift + g);
  }
  sinesAndCosines(e.alphaj, kLanes, sinA, cosA);
  for (int g = 0; g < kLanes; g += kWidth) {
    const ModelNumbers<Batch>& n = numbers(s, g);
    EvaluationOf<Batch> q{};
    q.vel = at(e.vel, g);
    q.drag = at(e.drag, g);
    q.lift = at(e.lift, g);
    q.Tp = at(e.Tp, g);
    q.Th = at(e.Th, g);
    evaluateForces(n, at(sinA, g), at(cosA, g), q);
    q.thrustDemand.store_aligned(e.thrustDemand + g);
    q.thrust.store_aligned(e.thrust + g);
    q.force.store_aligned(e.force + g);
    q.acc.store_aligned(e.acc + g);
    q.wi.store_aligned(e.wi + g);
    q.power.store_aligned(e.power + g);
    q.propulsorPower.store_aligned(e.propulsorPower + g);
  }
}

// The rates of the state (v, x, w, wp) at speed v where the model is e:
// acceleration, speed, rotor power and propulsor power, of lanes g on.
void rates(const Quantities& e, const double* v, int g, Batch* rate) {
  rate[0] = at(e.acc, g);
  rate[1] = at(v, g);
  rate[2] = at(e.power, g);
  rate[3] = at(e.propulsorPower, g);
}

// Gill's step of every lane from its state to yEnd, stage by stage, each
// lane's updates those of gill::step in its order; eEnd is left the model at
// yEnd's speeds.
void step(const State& s, double (*yEnd)[kLanes], Quantities& eEnd) {
  alignas(64) double q[kState][kLanes];
  for (int g = 0; g < kLanes; g += kWidth) {
    const Batch h = at(s.h, g);
    for (int j = 0; j < kState; ++j) {
      Batch y = at(s.y[j], g);
      Batch acc(0.0);
      // The first stage's rates are those evaluated at the last step's end.
      gill::update(gill::kStages[0], at(s.f[j], g), h, y, acc);
      y.store_aligned(yEnd[j] + g);
      acc.store_aligned(q[j] + g);
    }
  }
  for (int stage = 1; stage < 4; ++stage) {
    evaluate(s, yEnd[0], eEnd);
    for (int g = 0; g < kLanes; g += kWidth) {
      const Batch h = at(s.h, g);
      Batch rate[kState];
      rates(eEnd, yEnd[0], g, rate);
      for (int j = 0; j < kState; ++j) {
        Batch y = at(yEnd[j], g);
        Batch acc = at(q[j], g);
        gill::update(gill::kStages[stage], rate[j], h, y, acc);
        y.store_aligned(yEnd[j] + g);
        acc.store_aligned(q[j] + g);
      }
    }
  }
  evaluate(s, yEnd[0], eEnd);
}

// Copies lane l of the quantities into one Evaluation, and back.
Evaluation laneOf(const Quantities& e, int l) {
  return {e.vel[l],    e.qq[l],           e.alphaj[l], e.Cx[l],    e.Cz[l],  e.drag[l],
          e.lift[l],   e.Tp[l],           e.Th[l],     e.thrustDemand[l],  e.thrust[l],
          e.force[l],  e.acc[l],          e.wi[l],     e.power[l], e.propulsorPower[l]};
}

void setLane(Quantities& e, int l, const Evaluation& v) {
  e.vel[l] = v.vel;
  e.qq[l] = v.qq;
  e.alphaj[l] = v.alphaj;
  e.Cx[l] = v.Cx;
  e.Cz[l] = v.Cz;
  e.drag[l] = v.drag;
  e.lift[l] = v.lift;
  e.Tp[l] = v.Tp;
  e.Th[l] = v.Th;
  e.thrustDemand[l] = v.thrustDemand;
  e.thrust[l] = v.thrust;
  e.force[l] = v.force;
  e.acc[l] = v.acc;
  e.wi[l] = v.wi;
  e.power[l] = v.power;
  e.propulsorPower[l] = v.propulsorPower;
}

// The lane's run so far into its flight, for the scalar bookkeeping.
void store(const State& s, int l, Flight& flight) {
  flight.t = s.t[l];
  for (int j = 0; j < kState; ++j) {
    flight.y[j] = s.y[j][l];
    flight.f[j] = s.f[j][l];
  }
  flight.e = laneOf(s.e, l);
  flight.result.steps = static_cast<int>(s.steps[l]);
  flight.result.peakPower = s.peak[l];
  flight.result.alphaMax = s.alphaMax[l];
  flight.result.alphaMin = s.alphaMin[l];
  flight.result.accelerationMax = s.accMax[l];
}

// The flight into lane l, its aircraft's numbers too when fresh.
void load(State& s, int l, const Flight& flight, bool fresh) {
  if (fresh) {
    const Aircraft& a = *flight.aircraft;
    const ModelNumbers<double> n = numbersOf(a);
    // The numbers as the array of doubles they are laid out as.
    double values[kNumbers];
    std::memcpy(values, &n, sizeof values);
    for (int k = 0; k < kNumbers; ++k) s.numbers[k][l] = values[k];
    pack(s, l - l % kWidth);
    s.aircraft[l] = &a;
    s.h[l] = a.run.step;
    s.weight[l] = a.airframe.mass * a.air.gravity;
    s.maxSpeed[l] = a.run.maxSpeed;
    s.lastStep[l] = static_cast<double>(a.run.maxSteps);
    s.angleTable[l] = a.schedule.table.count > 0;
    s.thrustTable[l] = a.forwardThrust.table.count > 0;
    s.anyTable = false;
    for (int k = 0; k < kLanes; ++k) s.anyTable = s.anyTable || s.angleTable[k] || s.thrustTable[k];
  }
  s.t[l] = flight.t;
  for (int j = 0; j < kState; ++j) {
    s.y[j][l] = flight.y[j];
    s.f[j][l] = flight.f[j];
  }
  setLane(s.e, l, flight.e);
  s.steps[l] = static_cast<double>(flight.result.steps);
  s.idleOpen[l] = rotorsIdled(flight) ? 0.0 : 1.0;
  s.peak[l] = flight.result.peakPower;
  s.alphaMax[l] = flight.result.alphaMax;
  s.alphaMin[l] = flight.result.alphaMin;
  s.accMax[l] = flight.result.accelerationMax;
}

// Zero times a finite value is zero, and times an infinity or a NaN is a
// NaN: the quantities that lanes::advanceFlight asks to be finite.
Batch zeroWhenFinite(const Quantities& e, double (*yEnd)[kLanes], int g) {
  const auto z = [g](const double* lanes) { return 0.0 * at(lanes, g); };
  return z(e.vel) + z(e.qq) + z(e.alphaj) + z(e.Cx) + z(e.Cz) + z(e.drag) + z(e.lift) + z(e.Tp) +
         z(e.thrustDemand) + z(e.thrust) + z(e.force) + z(e.acc) + z(e.wi) + z(e.power) +
         z(yEnd[0]) + z(yEnd[1]) + z(yEnd[2]);
}

// Takes the step of the lanes in which nothing happens: no value that is not
// finite, no speed below zero or distance behind, no idling rotors, no lift
// reaching the weight, no speed past the limit and not the last step. Their
// state moves to the step's end and their extremes take it in, as
// advanceFlight would; quiet[l] says which lanes these were.
void takeQuietSteps(State& s, double (*yEnd)[kLanes], const Quantities& eEnd, bool* quiet) {
  alignas(64) double calm[kLanes];
  for (int g = 0; g < kLanes; g += kWidth) {
    const Batch speed = at(yEnd[0], g);
    const Batch demand = at(eEnd.thrustDemand, g);
    const Batch steps = at(s.steps, g) + 1.0;
    const auto still = (zeroWhenFinite(eEnd, yEnd, g) == Batch(0.0)) && (speed >= Batch(0.0)) &&
                       !(at(yEnd[1], g) < at(s.y[1], g)) &&
                       !((at(s.idleOpen, g) != Batch(0.0)) && (demand <= Batch(0.0))) &&
                       !(at(eEnd.lift, g) >= at(s.weight, g)) &&
                       !(speed > at(s.maxSpeed, g)) && (steps < at(s.lastStep, g));
    xsimd::select(still, Batch(1.0), Batch(0.0)).store_aligned(calm + g);
    const auto keep = [&](double* lanes, const Batch& value) {
      xsimd::select(still, value, at(lanes, g)).store_aligned(lanes + g);
    };
    // As in advanceFlight, a value that is not a number never replaces one
    // that is.
    const Batch power = at(eEnd.power, g);
    const Batch alpha = at(eEnd.alphaj, g);
    const Batch acc = at(eEnd.acc, g);
    const Batch peak = at(s.peak, g);
    const Batch alphaMax = at(s.alphaMax, g);
    const Batch alphaMin = at(s.alphaMin, g);
    const Batch accMax = at(s.accMax, g);
    keep(s.peak, xsimd::select(power > peak, power, peak));
    keep(s.alphaMax, xsimd::select(alpha > alphaMax, alpha, alphaMax));
    keep(s.alphaMin, xsimd::select(alpha < alphaMin, alpha, alphaMin));
    keep(s.accMax, xsimd::select(acc > accMax, acc, accMax));
    keep(s.steps, steps);
    keep(s.t, at(s.t, g) + at(s.h, g));
    Batch rate[kState];
    rates(eEnd, yEnd[0], g, rate);
    for (int j = 0; j < kState; ++j) {
      keep(s.y[j], at(yEnd[j], g));
      keep(s.f[j], rate[j]);
    }
    double* const to[] = {s.e.vel, s.e.qq, s.e.alphaj, s.e.Cx, s.e.Cz, s.e.drag, s.e.lift,
                          s.e.Tp, s.e.Th, s.e.thrustDemand, s.e.thrust, s.e.force, s.e.acc,
                          s.e.wi, s.e.power, s.e.propulsorPower};
    const double* const from[] = {eEnd.vel, eEnd.qq, eEnd.alphaj, eEnd.Cx, eEnd.Cz, eEnd.drag,
                                  eEnd.lift, eEnd.Tp, eEnd.Th, eEnd.thrustDemand, eEnd.thrust,
                                  eEnd.force, eEnd.acc, eEnd.wi, eEnd.power,
                                  eEnd.propulsorPower};
    for (int k = 0; k < 16; ++k) keep(to[k], at(from[k], g));
  }
  for (int l = 0; l < kLanes; ++l) quiet[l] = calm[l] != 0.0;
}

// Steps of every lane between two looks at the cancel flag: 512 steps of 16
// or 32 lanes are at most the 4,096 steps of six lanes that the scalar
// engine takes between its looks, so an interrupted sweep stops as soon.
constexpr int kCancelCheckEvery = 512;

}  // namespace

bool VTOL_LANES_RUN(const Aircraft* aircraft, std::size_t n, RunResult* results,
                    const std::atomic<bool>* cancel, Flight* flights) {
  State s{};
  std::size_t design[kLanes];
  bool busy[kLanes] = {};
  std::size_t next = 0;
  // Starts the next design that takes a step in lane l, storing the results
  // of those that take none; false once none is left or cancel is set.
  const auto start = [&](int l) {
    while (next < n) {
      if (cancelled(cancel)) return false;
      const std::size_t d = next++;
      flights[l] = beginFlight(aircraft[d]);
      if (!flights[l].over) {
        design[l] = d;
        load(s, l, flights[l], true);
        return true;
      }
      results[d] = finishFlight(flights[l]);
    }
    return false;
  };
  int count = 0;
  for (int l = 0; l < kLanes; ++l) {
    busy[l] = start(l);
    if (busy[l]) ++count;
  }
  // An idle lane runs on the last design it held, or on zeros, whose
  // results no one reads.
  alignas(64) double yEnd[kState][kLanes];
  Quantities eEnd{};
  for (std::uint64_t i = 0; count > 0; ++i) {
    if (i % kCancelCheckEvery == kCancelCheckEvery - 1 && cancelled(cancel)) return false;
    step(s, yEnd, eEnd);
    bool quiet[kLanes];
    takeQuietSteps(s, yEnd, eEnd, quiet);
    for (int l = 0; l < kLanes; ++l) {
      if (quiet[l] || !busy[l]) continue;
      Flight& flight = flights[l];
      store(s, l, flight);
      double end[kState];
      for (int j = 0; j < kState; ++j) end[j] = yEnd[j][l];
      advanceFlight(flight, end, laneOf(eEnd, l));
      if (!flight.over) {
        load(s, l, flight, false);
        continue;
      }
      results[design[l]] = finishFlight(flight);
      if (!start(l)) {
        if (cancelled(cancel)) return false;
        busy[l] = false;
        --count;
      }
    }
  }
  return !cancelled(cancel);
}

}  // namespace vtol::study::lanes
