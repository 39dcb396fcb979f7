#pragma once

// Inside the derivatives of a run (study/gradient.cpp): one pass over the
// run's steps in dual numbers, with the located moments and the maxima.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "integrator/gill.h"
#include "model/built_in.h"
#include "study/gradient_model.h"
#include "study/simulate.h"

namespace vtol::study::gradients {

// The derivatives of a run's results with respect to one pass's keys, each a
// vector over the keys, in the fields of a RunResult.
template <int N>
struct Results {
  using V = Eigen::Matrix<double, N, 1>;
  struct MomentOf {
    V time, speed, distance, energy, propulsorEnergy;
  };
  MomentOf end;
  std::optional<MomentOf> transition;
  std::optional<V> rotorsIdleTime;
  V peakPower, alphaMax, alphaMin, accelerationMax;
};

// One pass over the run's steps, for up to N keys (LocalModel's M and N).
template <int M, int N>
class Pass {
 public:
  using Model = LocalModel<M, N>;
  using L = typename Model::L;
  using Y = Tangent<N>;
  using YV = Eigen::Matrix<double, N, 1>;
  using Speed = typename Model::Speed;
  using At = typename Model::At;
  using Field = typename Model::Field;

  Pass(const Aircraft& aircraft, const std::vector<Seed>& seeds)
      : aircraft_(aircraft), model_(aircraft, seeds), h_(aircraft.run.step, YV::Zero()) {
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      if (seeds[k].kind != Seed::step) continue;
      stepSeeded_ = true;
      h_.derivatives()[static_cast<Eigen::Index>(k)] = 1.0;
    }
  }

  // The derivatives of run's results, run being simulate(aircraft)'s.
  Results<N> run(const RunResult& run, const std::atomic<bool>* cancel) {
    const Aircraft& a = aircraft_;
    const double h = a.run.step;
    const double Q = weight(a);
    const Y zero(0.0, YV::Zero());
    const Y weightY = model_.toTangent(weight(model_.numbers()), zero, typename Model::Brackets{});
    State states[2];
    State* s = &states[0];
    State* end = &states[1];
    s->t = zero;
    for (Y& x : s->y) x = zero;
    model_.model(s->y[0], s->f, &s->at);

    Results<N> out;
    Y peak = s->f[2], alphaMax = angle(*s), alphaMin = alphaMax, accMax = s->f[0];
    bool idled = s->at.demand <= 0.0;
    std::optional<Y> idleTime;
    if (idled) idleTime = zero;

    for (int i = 0; i < run.steps; ++i) {
      if (cancel != nullptr && i % kCancelCheckEvery == kCancelCheckEvery - 1 &&
          cancel->load(std::memory_order_relaxed)) {
        throw Cancelled{};
      }
      end->t = s->t + h_;
      step(*s, end->y);
      model_.model(end->y[0], end->f, &end->at);
      // As in the run, a value that is not a number never replaces one.
      if (end->at.power > peak.value()) peak = end->f[2];
      if (end->at.alphaj.value() > alphaMax.value()) alphaMax = angle(*end);
      if (end->at.alphaj.value() < alphaMin.value()) alphaMin = angle(*end);
      if (end->at.acc > accMax.value()) accMax = end->f[0];

      const bool last = i + 1 == run.steps;
      const State& from = *s;
      const State& to = *end;
      const auto speedAt = [&](double theta) {
        return hermite(from.y[0].value(), from.f[0].value(), to.y[0].value(), to.f[0].value(), h,
                       theta);
      };
      const auto demandAt = [&](double f) { return evaluate(a, speedAt(f)).thrustDemand; };
      const double demand0 = from.at.demand;
      const double demand1 = to.at.demand;
      std::optional<double> idle;
      if (!idled && demand1 <= 0.0) idle = crossing(demandAt, demand0, demand1);
      if (last && run.outcome == Outcome::Transition) {
        const auto liftAt = [&](double f) { return evaluate(a, speedAt(f)).lift - Q; };
        const double theta = crossing(liftAt, from.at.lift - Q, to.at.lift - Q);
        if (!idled && !(idle && *idle <= theta)) {
          const double atTransition = demandAt(theta);
          idle.reset();
          if (atTransition <= 0.0) {
            idle = theta * crossing([&](double f) { return demandAt(f * theta); }, demand0,
                                    atTransition);
          }
        }
        if (idle) idleTime = located(from, to, *idle, Model::kDemand, zero);
        const Y thetaY = fraction(from, to, theta, Model::kLift, weightY);
        typename Results<N>::MomentOf m;
        m.time = (from.t + thetaY * h_).derivatives();
        m.speed = interpolate(from, to, 0, thetaY).derivatives();
        m.distance = interpolate(from, to, 1, thetaY).derivatives();
        m.energy = clamped(from, to, 2, thetaY).derivatives();
        m.propulsorEnergy = clamped(from, to, 3, thetaY).derivatives();
        out.transition = m;
      } else if (idle && !(last && (run.outcome == Outcome::Diverged ||
                                    run.outcome == Outcome::Reversed))) {
        idleTime = located(from, to, *idle, Model::kDemand, zero);
      }
      if (idle) idled = true;
      if (last) {
        out.end = {to.t.derivatives(), to.y[0].derivatives(), to.y[1].derivatives(),
                   to.y[2].derivatives(), to.y[3].derivatives()};
        checkPath(run, to);
      }
      std::swap(s, end);
    }
    if (run.steps == 0) out.end = {YV::Zero(), YV::Zero(), YV::Zero(), YV::Zero(), YV::Zero()};
    if (run.rotorsIdleTime && idleTime) out.rotorsIdleTime = idleTime->derivatives();
    // Degrees, as the results give the angles: a factor, so the same on
    // each derivative.
    const auto inDegrees = [](const YV& d) {
      YV r;
      for (Eigen::Index k = 0; k < N; ++k) r[k] = degrees(d[k]);
      return r;
    };
    out.peakPower = peak.derivatives();
    out.alphaMax = inDegrees(alphaMax.derivatives());
    out.alphaMin = inDegrees(alphaMin.derivatives());
    out.accelerationMax = accMax.derivatives();
    return out;
  }

 private:
  static constexpr int kCancelCheckEvery = 512;

  struct State {
    Y t;
    std::array<Y, 4> y;  // speed, distance, rotor energy, propulsor energy
    std::array<Y, 4> f;  // their rates
    At at;
  };

  Y angle(const State& s) const { return model_.toTangent(s.at.alphaj, s.y[0], s.at.brackets); }

  // Gill's step from s into y.
  void step(const State& s, std::array<Y, 4>& y) const {
    const double h = aircraft_.run.step;
    y = s.y;
    std::array<Y, 4> q;
    for (Y& x : q) x = Y(0.0, YV::Zero());
    std::array<Y, 4> rate = s.f;
    bool firstStage = true;
    for (const gill::Stage& stage : gill::kStages) {
      // The first stage's rates are those at the step's start.
      if (!firstStage) model_.model(y[0], rate, nullptr);
      firstStage = false;
      for (std::size_t j = 0; j < 4; ++j) {
        // A step that is not a key is a plain double: half the products.
        if (stepSeeded_) {
          gill::update(stage, rate[j], h_, y[j], q[j]);
        } else {
          gill::update(stage, rate[j], h, y[j], q[j]);
        }
      }
    }
  }

  Y interpolate(const State& s, const State& end, std::size_t j, const Y& theta) const {
    return hermiteOf(s.y[j], s.f[j], end.y[j], end.f[j], h_, theta);
  }

  // An energy at the transition, kept between the step's ends as the run
  // keeps it: where it is clamped, the derivative is the end's.
  Y clamped(const State& s, const State& end, std::size_t j, const Y& theta) const {
    const Y x = interpolate(s, end, j, theta);
    const Y& low = s.y[j].value() <= end.y[j].value() ? s.y[j] : end.y[j];
    const Y& high = s.y[j].value() <= end.y[j].value() ? end.y[j] : s.y[j];
    if (x.value() < low.value()) return low;
    if (high.value() < x.value()) return high;
    return x;
  }

  // The fraction theta of the step where g(theta) = field(speed(theta)) -
  // offset is zero, with its derivatives by the implicit function theorem:
  // dtheta = -(dg at fixed theta) / (dg/dtheta), on the same interpolant of
  // the speed that located it.
  Y fraction(const State& s, const State& end, double theta, const Field& which,
             const Y& offset) const {
    L EvaluationOf<L>::*const field = which.pass;
    Speed EvaluationOf<Speed>::*const speedField = which.speed;
    const Y speed = interpolate(s, end, 0, Y(theta, YV::Zero()));
    typename Model::Brackets b;
    const EvaluationOf<L> e = model_.local(speed, b);
    const Y g = model_.toTangent(e.*field, speed, b) - offset;
    const double h = aircraft_.run.step;
    const double t2 = theta * theta;
    const double speedRate = (6.0 * t2 - 6.0 * theta) * s.y[0].value() +
                             (3.0 * t2 - 4.0 * theta + 1.0) * h * s.f[0].value() +
                             (6.0 * theta - 6.0 * t2) * end.y[0].value() +
                             (3.0 * t2 - 2.0 * theta) * h * end.f[0].value();
    const double fieldRate = (model_.bySpeed(speed.value()).*speedField).derivatives()[0];
    return Y(theta, g.derivatives() / -(fieldRate * speedRate));
  }

  // The time of a located moment at fraction theta.
  Y located(const State& s, const State& end, double theta, const Field& field,
            const Y& offset) const {
    return s.t + fraction(s, end, theta, field, offset) * h_;
  }

  // The pass's values are the run's doubles: anything else would be the
  // derivatives of another path.
  static void checkPath(const RunResult& run, const State& end) {
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    if (!same(run.end.time, end.t.value()) || !same(run.end.speed, end.y[0].value()) ||
        !same(run.end.distance, end.y[1].value()) || !same(run.end.energy, end.y[2].value()) ||
        !same(run.end.propulsorEnergy, end.y[3].value())) {
      throw std::logic_error("gradient: the derivatives' pass left the run's path");
    }
  }


  const Aircraft& aircraft_;
  Model model_;
  bool stepSeeded_ = false;
  Y h_;
};

}  // namespace vtol::study::gradients
