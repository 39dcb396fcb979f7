/*
 * Turns the runs of a design into a verdict that a search can rank by. A design is run and judged
 * into an objective, one value per constraint and a feasible flag; infeasible ones are then
 * ordered by a distance whose violations are divided by per-constraint scales. Those scales are 1
 * until setScales has seen the sample, so it has to come before distances or explanations that
 * should weigh units evenly.
 */
#include "methods/judge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "study/numbers.h"

namespace vtol::study::search {

Design Judge::judge(std::vector<double> x, const RunResult& run,
                    const std::vector<RunResult>& conditions) const {
  Design d;
  d.x = std::move(x);
  d.run = run;
  d.objective = statisticOf(p_.objectiveStatistic, *p_.objective, run, conditions);
  d.feasible = run.outcome == Outcome::Transition && !std::isnan(d.objective);
  for (const Constraint& c : p_.constraints) {
    const double v = constraintValue(c, run, conditions);
    // Stored even once the design has failed, because setScales, distance and why look values up
    // by the constraint's index.
    d.values.push_back(v);
    // NaN fails the comparison, so a column without a value fails too.
    if (!(c.margin(v) >= 0.0)) d.feasible = false;
  }
  return d;
}

Design Judge::assess(std::vector<double> x, const std::atomic<bool>* cancel) const {
  Aircraft a = p_.base;
  // x holds the keys' own units in vary's order, not positions in the unit box.
  for (std::size_t k = 0; k < p_.vary.size(); ++k) p_.vary[k].key->set(a, x[k]);
  const RunResult run = simulate(a, {}, cancel);
  std::vector<RunResult> conditions;
  if (conditions_ != nullptr) conditions_->run(a, conditions, cancel);
  return judge(std::move(x), run, conditions);
}

std::optional<double> quartileSpread(std::vector<double> values) {
  // NaN has to go before the sort, whose ordering it would break.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    // The index is cut down, not interpolated: six values give 1.25 and 3.75, so elements 1 and 3;
    // two values give element 0 twice, hence no spread.
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  const double s = at(0.75) - at(0.25);
  if (!(s > 0.0) || !std::isfinite(s)) return std::nullopt;
  return s;
}

void Judge::setScales(const std::vector<Design>& sample) {
  const bool anyFeasible =
      std::any_of(sample.begin(), sample.end(), [](const Design& d) { return d.feasible; });
  for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
    const double limit = std::fabs(p_.constraints[i].limit);
    // A limit of 0 would make a scale of 0 to divide by, so 1 stands in.
    const double size = limit > 0.0 ? limit : 1.0;
    std::vector<double> v;
    for (const Design& d : sample) v.push_back(d.values[i]);
    scales_[i] = anyFeasible ? quartileSpread(std::move(v)).value_or(size) : size;
  }
}

// Pairs compare by their first number, so the second only ranks designs of the same class. With
// margins of -20 and 5 and scales of 50 and 1, the result is {0, 0.4}: a margin that holds earns
// nothing back.
std::pair<int, double> Judge::distance(const Design& d) const {
  if (d.run.outcome != Outcome::Transition) return {2, 0.0};
  double missing = std::isnan(d.objective) ? 1.0 : 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    const double m = p_.constraints[i].margin(d.values[i]);
    if (std::isnan(m)) {
      missing += 1.0;
    } else if (m < 0.0) {
      total -= m / scales_[i];
    }
  }
  if (missing > 0.0) return {1, missing};
  return {0, total};
}

// Call it only with an infeasible design, since a feasible one leaves closest empty.
std::string Judge::why(const Design& d) const {
  std::string at = " at";
  for (std::size_t k = 0; k < p_.vary.size(); ++k) {
    at += ' ';
    at += p_.vary[k].key->fullName();
    at += '=';
    at += shortest(d.x[k]);
  }
  if (d.run.outcome != Outcome::Transition) {
    return "no design ends in a transition; the first one ran ends in " +
           std::string(name(d.run.outcome)) + at;
  }
  if (std::isnan(d.objective)) {
    return "the objective " + std::string(p_.objective->name) + " has no value" + at;
  }
  std::optional<std::size_t> closest;
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    const double m = p_.constraints[i].margin(d.values[i]);
    if (std::isnan(m)) {
      return p_.constraints[i].text + " cannot hold: " +
             std::string(p_.constraints[i].column->name) + " has no value" + at;
    }
    // Compared in scaled units, as distance does, while the message gives the violation in the
    // column's own unit.
    if (m < 0.0 && -m / scales_[i] < least) {
      least = -m / scales_[i];
      closest = i;
    }
  }
  const Constraint& c = p_.constraints[*closest];
  return c.text + " came closest to holding: " + std::string(c.column->name) + " is " +
         shortest(d.values[*closest]) + ", " + shortest(-c.margin(d.values[*closest])) +
         " past its limit," + at;
}

}  // namespace vtol::study::search
