#pragma once

// Outputs of functions with known indices on Saltelli's design, for the
// tests of the estimators.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "methods/sensitivity.h"

namespace vtol::test {

using vtol::study::Estimate;
using vtol::study::KeyIndices;
using vtol::study::SaltelliPoints;

constexpr double kPi = 3.14159265358979323846;

// The outputs of f on every row of Saltelli's design over [0, 1)^d.
inline std::vector<double> outputs(std::size_t d, std::uint64_t n,
                                   const std::function<double(const double*)>& f,
                                   std::uint64_t replicates = 0, std::uint64_t seed = 0) {
  SaltelliPoints points(d, n, replicates, seed);
  std::vector<double> u(d);
  std::vector<double> out;
  while (points.next(1, u.data()) == 1) out.push_back(f(u.data()));
  return out;
}

// Ishigami and Homma's function, a = 7, b = 0.1, over [-pi, pi]^3.
inline double ishigami(const double* u) {
  const double x1 = -kPi + 2 * kPi * u[0];
  const double x2 = -kPi + 2 * kPi * u[1];
  const double x3 = -kPi + 2 * kPi * u[2];
  return std::sin(x1) + 7 * std::sin(x2) * std::sin(x2) + 0.1 * std::pow(x3, 4) * std::sin(x1);
}

// The doubles of an estimate, as bytes (a KeyIndices' padding is no value).
inline std::string bytesOf(const Estimate& e) {
  std::string b(reinterpret_cast<const char*>(&e.mean), sizeof e.mean);
  b.append(reinterpret_cast<const char*>(&e.variance), sizeof e.variance);
  for (const KeyIndices& k : e.keys) {
    for (const double v : {k.s1, k.s1Low, k.s1High, k.st, k.stLow, k.stHigh}) {
      b.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  return b;
}

}  // namespace vtol::test
