#pragma once

// The calls of vtol_study._core that module.cpp binds, each defined in the
// file its group names.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "methods/optimize.h"
#include "python/convert.h"

namespace vtol::python {

// python/run_calls.cpp
py::dict parse(const py::bytes& text, const py::bytes& source);
py::dict run(const Settings& settings, bool series);
using MomentValues = std::tuple<double, double, double, double, double>;
py::object summary(const Settings& aircraft, const std::string& outcome, int steps,
                   const MomentValues& end, const std::optional<MomentValues>& transition,
                   std::optional<double> rotorsIdleTime, double peakPower, double alphaMax,
                   double alphaMin, double accelerationMax);

// python/batch_calls.cpp
py::dict evaluate(const Settings& settings, const std::vector<std::string>& names,
                  const py::array_t<double, py::array::c_style>& values, unsigned threads,
                  const py::object& progress, bool gradient);
// The keys named, or every key with a derivative when none are, checked for
// the aircraft of the settings as run --gradient checks them.
std::vector<std::string> gradientKeyNames(const Settings& settings,
                                          const std::optional<std::vector<std::string>>& names);
using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;
std::string sweepCsv(const std::vector<std::string>& names, const Rows& values,
                     const std::vector<std::string>& outcomes, const std::vector<long long>& steps,
                     const Rows& results);
py::dict sweep(const Settings& settings,
               const std::vector<std::pair<std::string, std::vector<double>>>& vary,
               unsigned threads, const py::object& progress);

// python/optimize_calls.cpp
study::OptimizeProblem boxedProblem(
    const Settings& settings, const std::string& objective,
    const std::vector<std::tuple<std::string, double, double>>& vary);
// A statistic as the package read it: its kind ("nominal", "mean", "sd",
// "percentile", "mean_plus_sd", "chance"), p and k (methods/statistic.h).
using StatisticEntry = std::tuple<std::string, double, double>;
// A constraint as the package read it: (column, at_most, limit, text, statistic).
using ConstraintEntry = std::tuple<std::string, bool, double, std::string, StatisticEntry>;
// One entry of sensitivity()'s vary and optimize()'s uncertain: the key, the
// distribution's name or none, and its numbers.
using VaryEntry = std::tuple<std::string, std::optional<std::string>, std::vector<double>>;
py::dict optimizeProblem(const Settings& settings, const std::string& objective,
                         const StatisticEntry& statistic,
                         const std::vector<std::tuple<std::string, double, double>>& vary,
                         const std::vector<ConstraintEntry>& constraints, bool maximize,
                         const std::vector<VaryEntry>& uncertain, std::uint64_t conditions,
                         const std::optional<std::string>& method, unsigned threads,
                         const py::object& progress);

// python/front_calls.cpp
py::dict front(const Settings& settings, const std::string& a, bool maximizeA,
               const std::string& b, bool maximizeB,
               const std::vector<std::tuple<std::string, double, double>>& vary,
               const std::vector<std::tuple<std::string, bool, double, std::string>>& constraints,
               std::size_t points, unsigned threads, const py::object& progress);

// python/sensitivity_calls.cpp
// The range of a vary (or uncertain) entry, as the CLI's --vary reads it; a
// refusal names it "INPUT: KEY: ".
study::Range rangeOfEntry(const std::string& name, const std::optional<std::string>& kind,
                          const std::vector<double>& numbers, const std::string& input);
py::dict sensitivity(const Settings& settings, const std::vector<VaryEntry>& vary,
                     std::uint64_t samples, const std::vector<std::string>& columns,
                     std::uint64_t seed, std::uint64_t replicates, std::uint64_t bootstrap,
                     unsigned threads, const py::object& progress);

// python/files.cpp
void checkOutput(const std::string& path, const std::vector<std::string>& inputs);
void writeFile(const std::string& path, std::string_view data,
               const std::vector<std::string>& inputs);

}  // namespace vtol::python
