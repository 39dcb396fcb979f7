/*
 * Writes a robust optimum twice over, as aligned text for a reader and as JSON for programs. Both
 * walk the same entries of the summary, each with an estimate from the search's conditions and one
 * from the independent check. isChance() decides for every entry whether its probability or its
 * value is written. The check's figures are used only when the summary is complete; otherwise the
 * text says that the check stopped and the JSON holds null.
 */
#include "cli/robust_output.h"

#include <cmath>

#include "study/numbers.h"

namespace vtol::study {

namespace {

// JSON has no NaN or infinity, so a value that is not finite becomes null.
nlohmann::ordered_json number(double v) {
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

// A value that is not finite is written without its unit.
std::string withUnit(double v, const ResultColumn& c) {
  std::string s = shown(v);
  if (!c.unit.empty() && std::isfinite(v)) {
    s += ' ';
    s += c.unit;
  }
  return s;
}

bool isChance(const RobustEntry& e) { return e.statistic.kind == Statistic::Kind::chance; }

// How far the check moved the value, in the value's standard errors too.
std::string moved(const RobustEntry& e) {
  if (isChance(e)) return shown(e.check.probability - e.at.probability);
  // The difference is check minus search, divided by the search's own standard error. A value of
  // 10 with standard error 0.1 that checks at 10.3 has moved by 0.3, or 3 standard errors.
  const double d = e.check.value - e.at.value;
  return shown(d) + " (" + shown(d / e.at.standardError) + " standard errors)";
}

// n must be the number of conditions behind x: conditions for e.at, checkConditions for e.check.
std::string estimateText(const RobustEntry& e, const Estimate& x, std::uint64_t n) {
  if (isChance(e)) {
    return shown(x.probability) + " (" + std::to_string(x.breaking) + " of " + std::to_string(n) +
           "), 95 % interval " + shown(x.interval.low) + " to " + shown(x.interval.high);
  }
  return withUnit(x.value, *e.column) + ", standard error " + shown(x.standardError);
}

// Adds its fields to an object the caller has begun. ordered_json keeps the order of insertion, so
// they follow whatever is already there.
void addEstimate(nlohmann::ordered_json& j, const RobustEntry& e, const Estimate& x) {
  if (isChance(e)) {
    j["probability"] = number(x.probability);
    j["breaking"] = x.breaking;
    j["interval"] = {number(x.interval.low), number(x.interval.high)};
  } else {
    j["value"] = number(x.value);
    j["standard_error"] = number(x.standardError);
  }
  j["values"] = x.values;
}

}  // namespace

std::string robustText(const OptimizeProblem& problem, const RobustSummary& s) {
  std::string out = "over " + std::to_string(s.conditions) + " conditions of";
  const char* separator = " ";
  for (const Range& r : problem.uncertain) {
    out += separator;
    out += r.key->fullName();
    separator = ", ";
  }
  out += " (scrambled Sobol'), " + std::to_string(s.withoutTransition) +
         " without a transition\n";
  // The widest text sets the column, and two spaces follow it. With a width of 10, a text of 6
  // gets 10 - 6 + 2 = 6 spaces. As width is the maximum over the same entries, the unsigned
  // subtraction cannot wrap.
  std::size_t width = 0;
  for (const RobustEntry& e : s.entries) width = std::max(width, e.text.size());
  for (const RobustEntry& e : s.entries) {
    out += "  " + e.text + std::string(width - e.text.size() + 2, ' ') +
           estimateText(e, e.at, s.conditions) + "\n";
  }
  // Leaves before the second list, whose estimates count only after a full check.
  if (!s.complete) {
    out += "check on " + std::to_string(s.checkConditions) + " independent conditions: stopped\n";
    return out;
  }
  out += "check on " + std::to_string(s.checkConditions) + " independent conditions, " +
         std::to_string(s.checkWithoutTransition) + " without a transition\n";
  for (const RobustEntry& e : s.entries) {
    out += "  " + e.text + std::string(width - e.text.size() + 2, ' ') +
           estimateText(e, e.check, s.checkConditions) + ", moved " + moved(e) + "\n";
  }
  return out;
}

nlohmann::ordered_json robustJson(const OptimizeProblem& problem, const RobustSummary& s) {
  nlohmann::ordered_json j;
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const Range& r : problem.uncertain) keys.push_back(r.key->fullName());
  j["keys"] = keys;
  j["conditions"] = s.conditions;
  j["without_transition"] = s.withoutTransition;
  j["check_conditions"] = s.checkConditions;
  // Both branches are made JSON values because the conditional operator needs one common type.
  j["check_without_transition"] =
      s.complete ? nlohmann::ordered_json(s.checkWithoutTransition) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const RobustEntry& e : s.entries) {
    nlohmann::ordered_json x;
    x["statistic"] = e.text;
    x["column"] = std::string(e.column->name);
    x["constraint"] = e.constraint;
    addEstimate(x, e, e.at);
    // The key is written in either case, so a reader finds null for a stopped check rather than a
    // missing field.
    nlohmann::ordered_json check = nullptr;
    if (s.complete) {
      check = nlohmann::ordered_json::object();
      addEstimate(check, e, e.check);
    }
    x["check"] = check;
    entries.push_back(x);
  }
  j["statistics"] = entries;
  // Each constrained column at the optimum in each of the search's
  // conditions, null where it has no value: what the report draws.
  nlohmann::ordered_json distributions = nlohmann::ordered_json::object();
  for (const Constraint& c : problem.constraints) {
    const std::string name(c.column->name);
    // A column bounded from both sides appears in two constraints but is written once.
    if (distributions.contains(name)) continue;
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    // One value per run in the order of s.runs, so that the same index means the same condition in
    // every column.
    for (const RunResult& r : s.runs) values.push_back(number(c.column->value(r)));
    distributions[name] = values;
  }
  j["distributions"] = distributions;
  return j;
}

}  // namespace vtol::study
