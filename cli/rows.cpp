/*
 * Builds the CSV text of designs and sweeps: header lines from the keys, and rows appended to a
 * caller's buffer. The sweep's header and rows must list their fields in the same order.
 */
#include "cli/rows.h"

#include "study/columns.h"
#include "study/numbers.h"

namespace vtol::study {

void appendValue(std::string& out, const Key& key, double v) {
  // The cast drops any fraction, so an integer key's value should already be whole: 4.0 gives "4".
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

// Each key brings its own comma, since the fixed columns follow.
std::string sweepHeader(const std::vector<const Key*>& keys) {
  std::string h;
  for (const Key* k : keys) {
    h += k->fullName();
    h += ',';
  }
  h += "outcome,steps";
  for (const ResultColumn& c : resultColumns()) {
    h += ',';
    h += c.header();
  }
  h += '\n';
  return h;
}

// values must hold one number per key, in the order of keys.
void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    const RunResult& r) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    appendValue(out, *keys[k], values[k]);
    out += ',';
  }
  out += name(r.outcome);
  out += ',';
  out += std::to_string(r.steps);
  // A column without a value is an empty field.
  for (const ResultColumn& c : resultColumns()) {
    out += ',';
    out += shortest(c.value(r));
  }
  out += '\n';
}

}  // namespace vtol::study
