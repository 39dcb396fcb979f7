#pragma once

// The columns that runs are written as, each with its unit: the series of one
// run, and the results of a design as a sweep writes them. The CSV headers
// and the Python module both read these tables, so that a column added here
// reaches both.

#include <array>
#include <string>
#include <string_view>

#include "study/simulate.h"

namespace vtol::study {

struct Column {
  std::string_view name;
  std::string_view unit;  // "" for a pure number
};

// How a CSV heads the column: "name(unit)", or "name" for a pure number.
std::string heading(const Column& column);

// The series: one row per state, at rest and at the end of each step.
inline constexpr std::array<Column, 10> kSeriesColumns = {{{"t", "s"},
                                                          {"v", "m/s"},
                                                          {"x", "m"},
                                                          {"w", "J"},
                                                          {"acceleration", "m/s^2"},
                                                          {"alpha", "deg"},
                                                          {"lift", "N"},
                                                          {"drag", "N"},
                                                          {"thrust", "N"},
                                                          {"power", "W"}}};

// A series row's values, in kSeriesColumns' order.
std::array<double, kSeriesColumns.size()> seriesValues(const SeriesRow& row);

// A result of a design. The first two, outcome and steps, are a name and an
// integer; every other is a double that value gives, NaN where the run has
// none (no transition, rotors never idle).
struct ResultColumn {
  Column column;
  double (*value)(const RunResult&);  // null for outcome and steps
};

inline constexpr std::size_t kOutcomeColumn = 0;
inline constexpr std::size_t kStepsColumn = 1;

extern const std::array<ResultColumn, 12> kResultColumns;

}  // namespace vtol::study
