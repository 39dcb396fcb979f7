#include "cli/rows.h"

#include "study/columns.h"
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
  for (const ResultColumn& c : kResultColumns) {
    if (&c != &kResultColumns.front()) h += ',';
    h += heading(c.column);
  }
  h += '\n';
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
  for (const ResultColumn& c : kResultColumns) {
    if (c.value == nullptr) continue;
    out += ',';
    // Empty where the run has no value, as for one that is not finite.
    out += shortest(c.value(r));
  }
  out += '\n';
}

}  // namespace vtol::study
