#include "cli/rows.h"

#include "study/numbers.h"

namespace vtol::study {

void appendValue(std::string& out, const Key& key, double v) {
  out += key.integer ? std::to_string(static_cast<long long>(v)) : shortest(v);
}

std::string designsHeader(const std::vector<const Key*>& keys) {
  std::string h;
  for (const Key* k : keys) {
    if (!h.empty()) h += ',';
    h += k->fullName();
  }
  h += '\n';
  return h;
}

std::string sweepHeader(const std::vector<const Key*>& keys) {
  std::string h;
  for (const Key* k : keys) {
    h += k->fullName();
    h += ',';
  }
  h += "outcome,steps,time(s),speed(m/s),distance(m),energy(J),transition_time(s),"
       "transition_speed(m/s),transition_distance(m),transition_energy(J),"
       "rotors_idle_time(s),peak_power(W)\n";
  return h;
}

void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    const RunResult& r) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    appendValue(out, *keys[k], values[k]);
    out += ',';
  }
  out += name(r.outcome);
  out += ',';
  out += std::to_string(r.steps);
  const auto field = [&](double v) {
    out += ',';
    out += shortest(v);
  };
  field(r.end.time);
  field(r.end.speed);
  field(r.end.distance);
  field(r.end.energy);
  if (r.transition) {
    field(r.transition->time);
    field(r.transition->speed);
    field(r.transition->distance);
    field(r.transition->energy);
  } else {
    out += ",,,,";
  }
  if (r.rotorsIdleTime) {
    field(*r.rotorsIdleTime);
  } else {
    out += ',';
  }
  field(r.peakPower);
  out += '\n';
}

}  // namespace vtol::study
