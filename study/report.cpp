#include "study/report.h"

#include <charconv>
#include <cmath>

#include "model/trace.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

nlohmann::ordered_json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// The rotors' and the propulsor's energy together, as the columns
// total_energy and transition_total_energy give it.
double totalEnergy(const Moment& m) { return m.energy + m.propulsorEnergy; }

nlohmann::ordered_json moment(const Moment& m) {
  return {{"time", number(m.time)},
          {"speed", number(m.speed)},
          {"distance", number(m.distance)},
          {"energy", number(m.energy)},
          {"propulsor_energy", number(m.propulsorEnergy)},
          {"total_energy", number(totalEnergy(m))}};
}

// Six decimals, as the trace writes them; a value that is not finite as
// messages show it. From 1e15 on, where six decimals would only spell out
// digits a double does not hold (a diverging run reaches 1e300), six decimals
// of an exponent form: 1.066051e+200.
std::string fixed(double v) {
  if (!std::isfinite(v)) return shown(v);
  char buf[32];
  if (std::fabs(v) >= 1e15) {
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    return std::string(buf, r.ptr);
  }
  return std::string(buf, trace::fixed6(buf, buf + sizeof buf, v));
}

void line(std::string& out, const char* label, const std::string& value) {
  out += label;
  out += value;
  out += '\n';
}

}  // namespace

std::string summaryText(const RunResult& r) {
  std::string out;
  line(out, "outcome           ", std::string(name(r.outcome)));
  line(out, "steps             ",
       std::to_string(r.steps) + ", ending at " + fixed(r.end.time) + " s");
  if (r.transition) {
    line(out, "transition time   ", fixed(r.transition->time) + " s");
    line(out, "speed             ", fixed(r.transition->speed) + " m/s");
    line(out, "distance          ", fixed(r.transition->distance) + " m");
    line(out, "rotor energy      ", fixed(r.transition->energy) + " J");
  } else {
    line(out, "transition time   ", "none");
    line(out, "speed at the end  ", fixed(r.end.speed) + " m/s");
    line(out, "distance          ", fixed(r.end.distance) + " m");
    line(out, "rotor energy      ", fixed(r.end.energy) + " J");
  }
  line(out, "rotors first idle ", r.rotorsIdleTime ? fixed(*r.rotorsIdleTime) + " s" : "never");
  line(out, "peak rotor power  ", fixed(r.peakPower) + " W");
  line(out, "angle of attack   ", fixed(r.alphaMin) + " to " + fixed(r.alphaMax) + " deg");
  line(out, "peak acceleration ", fixed(r.accelerationMax) + " m/s^2");
  // After the lines of a run without the propulsor's energy, so that those
  // keep their place; the end's value beside the transition's, as a run that
  // reaches the transition shows no other value at its end.
  const auto energies = [&r](double (*of)(const Moment&)) {
    const std::string atEnd = fixed(of(r.end)) + " J at the end";
    return r.transition ? fixed(of(*r.transition)) + " J at the transition, " + atEnd : atEnd;
  };
  line(out, "propulsor energy  ", energies([](const Moment& m) { return m.propulsorEnergy; }));
  line(out, "total energy      ", energies(totalEnergy));
  return out;
}

nlohmann::ordered_json aircraftJson(const Aircraft& aircraft) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Key& k : keys()) {
    nlohmann::ordered_json& table = out[std::string(k.table)];
    // A key that a table of the aircraft replaces has no part in it.
    if (keyProblem(k, aircraft)) continue;
    const double v = k.get(aircraft);
    if (k.integer) {
      table[std::string(k.name)] = static_cast<long long>(v);
    } else {
      table[std::string(k.name)] = number(v);
    }
  }
  // Each table as its two arrays in its TOML table, after the keys, as the
  // aircraft file gives it.
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    const Aircraft::Table& t = tableOf(aircraft, kind);
    if (t.count == 0) continue;
    nlohmann::ordered_json speeds = nlohmann::ordered_json::array();
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (int i = 0; i < t.count; ++i) {
      speeds.push_back(number(t.speeds[i]));
      values.push_back(number(t.values[i]));
    }
    nlohmann::ordered_json& table = out[std::string(tableOf(kind))];
    table["speeds"] = std::move(speeds);
    table[kind == TableKind::angle ? "alpha" : "thrust"] = std::move(values);
  }
  return out;
}

nlohmann::ordered_json summaryJson(const RunResult& r, const Aircraft& aircraft) {
  nlohmann::ordered_json j;
  j["outcome"] = std::string(name(r.outcome));
  j["steps"] = r.steps;
  j["time"] = number(r.end.time);
  j["speed"] = number(r.end.speed);
  j["distance"] = number(r.end.distance);
  j["energy"] = number(r.end.energy);
  j["transition"] = r.transition ? moment(*r.transition) : nlohmann::ordered_json(nullptr);
  j["rotors_idle_time"] =
      r.rotorsIdleTime ? number(*r.rotorsIdleTime) : nlohmann::ordered_json(nullptr);
  j["peak_power"] = number(r.peakPower);
  j["alpha_max"] = number(r.alphaMax);
  j["alpha_min"] = number(r.alphaMin);
  j["acceleration_max"] = number(r.accelerationMax);
  j["aircraft"] = aircraftJson(aircraft);
  // After the aircraft, so that every field before keeps its place.
  j["propulsor_energy"] = number(r.end.propulsorEnergy);
  j["total_energy"] = number(totalEnergy(r.end));
  return j;
}

std::string seriesHeader() {
  std::string out;
  for (const SeriesColumn& c : kSeriesColumns) {
    if (!out.empty()) out += ',';
    out += c.header();
  }
  out += '\n';
  return out;
}

void appendSeriesRow(std::string& out, const SeriesRow& row) {
  bool first = true;
  for (const double v : seriesValues(row)) {
    if (!first) out += ',';
    first = false;
    out += shortest(v);
  }
  out += '\n';
}

}  // namespace vtol::study
