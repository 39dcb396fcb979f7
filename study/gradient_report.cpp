/*
 * Picks the keys a run's derivatives are taken for and writes the derivatives out as a text table
 * or as JSON. Both gradientKeys return pointers to the shared Key objects, and a key's place in
 * that vector is the index k of gradient.at(c, k), so the writers need the vector the gradient was
 * made with. The index c counts in resultColumns(), not in the table's rows. A column without a
 * value in the run is left out of the table but kept in the JSON.
 */
#include "study/gradient_report.h"

#include <algorithm>
#include <cmath>

#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

// JSON has no NaN or infinity. The null is set in the value itself, so a caller that reads the
// object without writing it out finds it too.
nlohmann::ordered_json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// What the table's corner says: the rows are the numerators.
constexpr std::string_view kCorner = "d(row)/d(key)";

}  // namespace

std::vector<const Key*> gradientKeys(const Aircraft& aircraft) {
  std::vector<const Key*> out;
  for (const Key* key : keysOf(aircraft)) {
    if (!gradientRefusal(*key)) out.push_back(key);
  }
  return out;
}

std::vector<const Key*> gradientKeys(const std::vector<std::string>& names,
                                     const Aircraft& aircraft) {
  std::vector<const Key*> out;
  for (const std::string& name : names) {
    if (name.empty()) throw InputError("an empty key name");
    const Key* key = findKey(name);
    if (key == nullptr) throw InputError(unknownKeyMessage(name));
    if (const auto problem = keyProblem(*key, aircraft)) throw InputError(*problem);
    if (const auto refusal = gradientRefusal(*key)) throw InputError(*refusal);
    // findKey gives the same address each time for the same name, so comparing pointers is enough
    // to find a repeat.
    if (std::find(out.begin(), out.end(), key) != out.end()) {
      throw InputError(key->fullName() + " is named twice");
    }
    out.push_back(key);
  }
  return out;
}

std::vector<std::size_t> gradientRows(const RunResult& run) {
  std::vector<std::size_t> rows;
  for (std::size_t c = 0; c < kResultColumns; ++c) {
    const ResultColumn& column = resultColumns()[c];
    // NaN is how a column says that the run has no value for it.
    if (hasGradient(column) && !std::isnan(column.value(run))) rows.push_back(c);
  }
  return rows;
}

std::string gradientText(const RunResult& run, const RunGradient& gradient,
                         const std::vector<const Key*>& keys) {
  const std::vector<std::size_t> rows = gradientRows(run);
  std::size_t labelWidth = kCorner.size();
  for (const std::size_t c : rows) labelWidth = std::max(labelWidth, resultColumns()[c].name.size());
  labelWidth += 2;

  // Each key's cells as text, and the width of its widest.
  std::vector<std::vector<std::string>> cells(keys.size());
  std::vector<std::size_t> widths(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    widths[k] = keys[k]->fullName().size();
    for (const std::size_t c : rows) {
      cells[k].push_back(shown(gradient.at(c, k)));
      widths[k] = std::max(widths[k], cells[k].back().size());
    }
  }
  // The text must not be longer than the width, or the unsigned subtraction wraps round. The
  // widths are maxima over what is printed, which keeps to this.
  const auto pad = [](std::string& out, const std::string_view text, std::size_t width) {
    out += text;
    out.append(width - text.size(), ' ');
  };

  std::string out;
  for (std::size_t first = 0; first < keys.size();) {
    // As many keys as fit in the width, one at least.
    std::size_t last = first + 1;
    // With a label width of 20 and keys 22 wide, the line grows 42, 66, 90; a fourth key would
    // make 114, over 100, so three keys go in this table.
    std::size_t width = labelWidth + widths[first];
    while (last < keys.size() && width + 2 + widths[last] <= kGradientWidth) {
      width += 2 + widths[last];
      ++last;
    }
    const auto line = [&](std::string_view label, const auto& cellOf) {
      // The break comes before each line, so the text opens with an empty line and, with the break
      // after the last row, an empty line parts two tables.
      out += '\n';
      pad(out, label, labelWidth);
      for (std::size_t k = first; k < last; ++k) {
        const std::string cell = cellOf(k);
        // The last cell gets no padding: the width above does not count any, and lines end without
        // spaces.
        if (k + 1 == last) {
          out += cell;
        } else {
          pad(out, cell, widths[k] + 2);
        }
      }
    };
    line(kCorner, [&](std::size_t k) { return keys[k]->fullName(); });
    for (std::size_t r = 0; r < rows.size(); ++r) {
      line(resultColumns()[rows[r]].name, [&](std::size_t k) { return cells[k][r]; });
    }
    out += '\n';
    first = last;
  }
  return out;
}

nlohmann::ordered_json gradientJson(const RunResult& run, const RunGradient& gradient,
                                    const std::vector<const Key*>& keys) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t c = 0; c < kResultColumns; ++c) {
    const ResultColumn& column = resultColumns()[c];
    if (!hasGradient(column)) continue;
    // The reference holds only until the next column is inserted, since an ordered_json object may
    // then move its members.
    nlohmann::ordered_json& entry = out[std::string(column.name)];
    if (std::isnan(column.value(run))) {
      entry = nullptr;
      continue;
    }
    entry = nlohmann::ordered_json::object();
    for (std::size_t k = 0; k < keys.size(); ++k) entry[keys[k]->fullName()] = number(gradient.at(c, k));
  }
  return out;
}

}  // namespace vtol::study
