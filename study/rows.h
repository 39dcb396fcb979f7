#pragma once

// The CSV rows that vtol-study sweep writes: the designs alone, or the designs
// with their results. Python's write_sweep_csv writes through them too, so
// that its files are the program's.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "study/columns.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace vtol::study {

// A key's value as a field: an integer key in digits, as it is given
// ("10000000", not "1e+07"), any other in shortest round-trip form.
void appendValue(std::string& out, const Key& key, double v);

// The header of the designs alone: the keys, as the sweep's header begins.
std::string designsHeader(const std::vector<const Key*>& keys);

// The header row: the keys, the outcome, the steps, then each result column
// with its unit.
std::string sweepHeader(const std::vector<const Key*>& keys);

// The row of one design: its key values, then its results, with its line end.
void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    const RunResult& r);

// The same row from the results as columns hold them: the outcome's name,
// the steps, and a value for each of resultColumns() in order, NaN for an
// empty field.
void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    std::string_view outcome, long long steps,
                    const std::array<double, kResultColumns>& results);

}  // namespace vtol::study
