#pragma once

// What a run writes: the readable summary, the JSON summary and the CSV time
// series.

#include <string>

#include <nlohmann/json.hpp>

#include "model/aircraft.h"
#include "study/simulate.h"

namespace vtol::study {

// A few readable lines.
std::string summaryText(const RunResult& r);

// outcome, steps, the end of the last step, the transition, the rotors-idle
// time, the peak power, the extremes of the angle of attack and the largest
// acceleration, the aircraft, then the propulsor's and the total energy at
// the end (the transition carries its own after its rotor energy); a value
// that is not finite is null.
nlohmann::ordered_json summaryJson(const RunResult& r, const Aircraft& aircraft);

// Every key's value, nested by table as in the aircraft file, and each
// table of the aircraft as its two arrays in place of the keys it replaces.
nlohmann::ordered_json aircraftJson(const Aircraft& aircraft);

// The series' header line and one line per row, each with its line end.
std::string seriesHeader();
void appendSeriesRow(std::string& out, const SeriesRow& row);

}  // namespace vtol::study
