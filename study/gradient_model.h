#pragma once

// Inside the derivatives of a run (study/gradient.cpp): the model at one
// speed in dual numbers, and where each key is seeded in it.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

// Eigen 3.4's AutoDiff header needs Core before it.
#include <Eigen/Core>
#include <unsupported/Eigen/AutoDiff>

#include "model/aircraft.h"

namespace vtol::study::gradients {

// The model's numbers as fields, in one order, for any number type: a key's
// derivative is seeded in the field that it sets.
template <typename T>
constexpr std::array<T ModelNumbers<T>::*, 22> numberFields() {
  using N = ModelNumbers<T>;
  return {&N::density,  &N::gravity,    &N::mass,       &N::wingArea,       &N::rotorCount,
          &N::diameter, &N::powerFactor, &N::horizontal, &N::c0,            &N::c1,
          &N::c2,       &N::propulsorDiameter, &N::figureOfMerit, &N::a0,   &N::a1,
          &N::a2,       &N::a3,         &N::dragC0,     &N::dragC1,         &N::dragC2,
          &N::liftC0,   &N::liftC1};
}
constexpr int kNumbers = static_cast<int>(numberFields<double>().size());

// Where a key enters a run: one of the model's numbers, the step, a knot of a
// table, or nowhere that a derivative sees (the speed limit only ends a run).
struct Seed {
  enum Kind { none, number, step, angleKnot, thrustKnot } kind = none;
  int index = 0;  // the field of numberFields, or the knot
};

// Eigen's AutoDiffScalar with a derivative vector of fixed size: Local<M>
// differentiates one evaluation of the model with respect to the speed
// (slot 0) and the few numbers of the pass that it reads; Tangent<N> carries
// the derivatives of the state with respect to the pass's keys.
template <int M>
using Local = Eigen::AutoDiffScalar<Eigen::Matrix<double, M, 1>>;
template <int N>
using Tangent = Eigen::AutoDiffScalar<Eigen::Matrix<double, N, 1>>;

// The model at one speed in the numbers of a pass over up to N keys. With M
// slots, each evaluation is differentiated locally, with respect to the
// speed and the few numbers and knots that the keys set, and made a tangent
// by the chain rule: the cheaper way for many knots, of which an evaluation
// reads four at most. With M = 0 the model is evaluated in tangents
// directly, the cheaper way for a few keys.
template <int M, int N>
class LocalModel {
 public:
  static constexpr bool kDirect = M == 0;
  using L = std::conditional_t<kDirect, Tangent<N>, Local<M>>;
  using Y = Tangent<N>;
  using LV = Eigen::Matrix<double, kDirect ? N : M, 1>;
  using YV = Eigen::Matrix<double, N, 1>;

  // The knots of the tables that an evaluation read: lo alone beyond an end,
  // lo and hi between.
  struct Bracket {
    int lo = -1, hi = -1;
  };
  struct Brackets {
    Bracket angle, thrust;
  };

  // What the run reads of the model at a state besides its rates: values
  // for its events and extremes, and the angle of attack with what it takes
  // to make its tangent.
  struct At {
    double lift, demand, power, acc;
    L alphaj;
    Brackets brackets;
  };
  // A quantity of the model whose crossing locates a moment, in the pass's
  // numbers and in those of its rate with speed.
  using Speed = Local<1>;
  struct Field {
    L EvaluationOf<L>::*pass;
    Speed EvaluationOf<Speed>::*speed;
  };
  static constexpr Field kLift{&EvaluationOf<L>::lift, &EvaluationOf<Speed>::lift};
  static constexpr Field kDemand{&EvaluationOf<L>::thrustDemand, &EvaluationOf<Speed>::thrustDemand};

  LocalModel(const Aircraft& aircraft, const std::vector<Seed>& seeds) : aircraft_(aircraft) {
    const ModelNumbers<double> n = modelNumbers(aircraft);
    const auto plain = numberFields<double>();
    const auto dual = numberFields<L>();
    angleKey_.fill(-1);
    thrustKey_.fill(-1);
    int next = 1;
    std::array<int, kNumbers> slot;
    slot.fill(-1);
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      const Seed& s = seeds[k];
      const int key = static_cast<int>(k);
      switch (s.kind) {
        case Seed::number: {
          int& at = slot[static_cast<std::size_t>(s.index)];
          if (at < 0) at = next++;
          numberTerms_[static_cast<std::size_t>(numberTermCount_++)] = {key, at};
          break;
        }
        case Seed::angleKnot:
        case Seed::thrustKnot: {
          // A table's first knot key takes the slots of its two knots.
          const bool angle = s.kind == Seed::angleKnot;
          int& tableSlot = angle ? angleSlot_ : thrustSlot_;
          if (tableSlot < 0) {
            tableSlot = next;
            next += 2;
          }
          (angle ? angleKey_ : thrustKey_)[static_cast<std::size_t>(s.index)] = key;
          break;
        }
        case Seed::step:
        case Seed::none: break;
      }
    }
    if (!kDirect && next > M) throw std::logic_error("gradient: more slots than the pass holds");
    for (std::size_t k = 0; k < plain.size(); ++k) {
      L x(n.*plain[k], LV::Zero());
      if (kDirect) {
        for (std::size_t j = 0; j < seeds.size(); ++j) {
          if (seeds[j].kind == Seed::number && static_cast<std::size_t>(seeds[j].index) == k) {
            x.derivatives()[static_cast<Eigen::Index>(j)] = 1.0;
          }
        }
      } else if (slot[k] >= 0) {
        x.derivatives()[slot[k]] = 1.0;
      }
      numbers_.*dual[k] = x;
      plainNumbers_.*numberFields<Speed>()[k] = Speed(n.*plain[k], Speed::DerType::Zero());
    }
  }


  L seeded(double value, int slot) const {
    L x(value, LV::Zero());
    if (slot >= 0) x.derivatives()[slot] = 1.0;
    return x;
  }

  // A local result as a tangent: its derivative through the speed v, whose
  // tangent is given, and through the pass's keys that it reads directly.
  Y toTangent(const L& x, const Y& v, const Brackets& b) const {
    if constexpr (kDirect) {
      return x;
    } else {
      return chained(x, v, b);
    }
  }
  Y chained(const L& x, const Y& v, const Brackets& b) const {
    Y r(x.value(), x.derivatives()[0] * v.derivatives());
    YV& d = r.derivatives();
    const LV& local = x.derivatives();
    for (int i = 0; i < numberTermCount_; ++i) {
      const Term& term = numberTerms_[static_cast<std::size_t>(i)];
      d[term.key] += local[term.slot];
    }
    const auto knots = [&](const Bracket& bracket, const std::array<int, kKnots>& keyOf, int slot) {
      if (slot < 0) return;
      if (bracket.lo >= 0 && keyOf[static_cast<std::size_t>(bracket.lo)] >= 0) {
        d[keyOf[static_cast<std::size_t>(bracket.lo)]] += local[slot];
      }
      if (bracket.hi >= 0 && keyOf[static_cast<std::size_t>(bracket.hi)] >= 0) {
        d[keyOf[static_cast<std::size_t>(bracket.hi)]] += local[slot + 1];
      }
    };
    knots(b.angle, angleKey_, angleSlot_);
    knots(b.thrust, thrustKey_, thrustSlot_);
    return r;
  }

  // The model at speed v, as evaluate computes it, in numbers of type T:
  // knot(table, i, at) gives the value of a table's knot i read at place at
  // (tableValueOf's).
  template <typename T, typename Knot>
  EvaluationOf<T> evaluateAt(const ModelNumbers<T>& n, const T& speed, const Knot& knot,
                             Brackets& brackets) const {
    using std::cos;
    using std::sin;
    const Aircraft& a = aircraft_;
    EvaluationOf<T> e;
    const auto angleKnot = [&](int i, int at) { return knot(a.schedule.table, angleKey_, angleSlot_, i, at); };
    const auto thrustKnot = [&](int i, int at) {
      return knot(a.forwardThrust.table, thrustKey_, thrustSlot_, i, at);
    };
    e.alphaj = a.schedule.table.count > 0
                   ? tableValueOf(a.schedule.table, speed, angleKnot, brackets.angle.lo,
                                  brackets.angle.hi)
                   : scheduleCubic(n, speed);
    evaluateWing(n, speed, e);
    if (a.forwardThrust.table.count > 0) {
      e.Tp = tableValueOf(a.forwardThrust.table, speed, thrustKnot, brackets.thrust.lo,
                          brackets.thrust.hi);
      e.Th = e.Tp;
    } else {
      e.Tp = thrustQuadratic(n, speed);
      e.Th = n.horizontal;
    }
    const T sinA = sin(e.alphaj);
    const T cosA = cos(e.alphaj);
    evaluateForces(n, sinA, cosA, e);
    // With the rotors' thrust clamped at zero their power is zero on that
    // side, as is its derivative, where the square root's would be 0/0.
    if (e.thrust.value() == 0.0) {
      e.wi.derivatives().setZero();
      e.power.derivatives().setZero();
    }
    return e;
  }

  // The model at speed v in the pass's numbers: a knot's derivative is
  // seeded at its key (directly) or at its table's slots (locally).
  EvaluationOf<L> local(const Y& v, Brackets& brackets) const {
    const auto knot = [this](const Aircraft::Table& t, const std::array<int, kKnots>& keyOf,
                             int slot, int i, int at) {
      if (kDirect) return seeded(t.values[i], keyOf[static_cast<std::size_t>(i)]);
      return seeded(t.values[i], slot < 0 ? -1 : slot + at);
    };
    if constexpr (kDirect) {
      return evaluateAt(numbers_, v, knot, brackets);
    } else {
      return evaluateAt(numbers_, seeded(v.value(), 0), knot, brackets);
    }
  }

  // The model's rate of change with speed at v, the aircraft held.
  EvaluationOf<Speed> bySpeed(double v) const {
    const auto knot = [](const Aircraft::Table& t, const std::array<int, kKnots>&, int, int i, int) {
      return Speed(t.values[i], Speed::DerType::Zero());
    };
    Brackets b;
    return evaluateAt(plainNumbers_, Speed(v, Speed::DerType::Ones()), knot, b);
  }

  // The rates at speed v, and what the run reads of the model there.
  void model(const Y& v, std::array<Y, 4>& rate, At* at) const {
    Brackets b;
    const EvaluationOf<L> e = local(v, b);
    rate[0] = toTangent(e.acc, v, b);
    rate[1] = v;
    rate[2] = toTangent(e.power, v, b);
    rate[3] = toTangent(e.propulsorPower, v, b);
    if (at != nullptr) {
      *at = {e.lift.value(), e.thrustDemand.value(), e.power.value(), e.acc.value(), e.alphaj, b};
    }
  }


  const ModelNumbers<L>& numbers() const { return numbers_; }

 private:
  static constexpr int kKnots = Aircraft::Table::kMaxKnots;
  struct Term {
    int key, slot;
  };

  const Aircraft& aircraft_;
  ModelNumbers<L> numbers_;
  ModelNumbers<Speed> plainNumbers_;
  // Each seeded number's key in the pass and slot in an evaluation.
  std::array<Term, N> numberTerms_{};
  int numberTermCount_ = 0;
  // Each knot's key in the pass, or -1; the slot of a table's lower knot.
  std::array<int, kKnots> angleKey_{};
  std::array<int, kKnots> thrustKey_{};
  int angleSlot_ = -1;
  int thrustSlot_ = -1;
};

}  // namespace vtol::study::gradients
