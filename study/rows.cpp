/*
 * Builds the sweep's CSV text by appending to strings. Headers and rows walk the same keys and
 * result columns in the same order, which is what lines each field up with its heading. One
 * appendSweepRow works out the result columns from a RunResult and passes them to the other, which
 * does the formatting for both.
 */
#include "study/rows.h"

#include "study/numbers.h"

namespace vtol::study {

void appendValue(std::string& out, const Key& key, double v) {
  // The cast drops any fraction and is undefined for NaN or a value beyond long long, so an
  // integer key's value must already be in range.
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
  h += "outcome,steps";
  for (const ResultColumn& c : resultColumns()) {
    h += ',';
    h += c.header();
  }
  h += '\n';
  return h;
}

void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    const RunResult& r) {
  std::array<double, kResultColumns> results{};
  for (std::size_t c = 0; c < kResultColumns; ++c) results[c] = resultColumns()[c].value(r);
  appendSweepRow(out, keys, values, name(r.outcome), r.steps, results);
}

void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    std::string_view outcome, long long steps,
                    const std::array<double, kResultColumns>& results) {
  // values must hold at least keys.size() numbers, in the order of keys; nothing here checks it.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    appendValue(out, *keys[k], values[k]);
    out += ',';
  }
  out += outcome;
  out += ',';
  out += std::to_string(steps);
  // A column without a value is an empty field.
  for (const double v : results) {
    out += ',';
    out += shortest(v);
  }
  out += '\n';
}

}  // namespace vtol::study
