#pragma once

// Between simulate.cpp and the lanes in vector registers (vector_lanes.cpp,
// compiled once for each instruction set it is built for): a design's run
// between two steps, and the scalar bookkeeping of a step, compiled for the
// baseline alone. A file compiled for AVX-512 must call no inline function
// that another file compiled for the baseline may also emit, since the
// linker keeps one copy of it, which could then be the AVX-512 one: the
// vector file reaches all of the scalar model through the functions here.

#include <atomic>
#include <cstddef>

#include "model/aircraft.h"
#include "study/simulate.h"

namespace vtol::study::lanes {

// The state's components: speed, distance, rotor energy and the propulsor's
// energy.
inline constexpr int kState = 4;

// One design's run between two steps: all that a step reads of the ones
// before it, and the results so far, with the angles of attack's extremes in
// radians. The step loop of simulate and every engine of simulateAll keep
// their designs in these and end them the same way, so a design's results
// are the same doubles whichever runs it.
struct Flight {
  const Aircraft* aircraft;
  double t;
  double y[kState];  // the state at t
  double f[kState];  // its rates
  Evaluation e;      // the model there
  RunResult result;
  bool over;  // whether the run has ended
};

// The run at rest; over at once when it may take no step.
Flight beginFlight(const Aircraft& aircraft);
// Takes the step to yEnd, where the model is eEnd: its results, the events
// inside it and whether the run ends with it.
void advanceFlight(Flight& flight, const double* yEnd, const Evaluation& eEnd);
// The results of a flight that is over.
RunResult finishFlight(const Flight& flight);
// Whether the flight's rotors have idled.
bool rotorsIdled(const Flight& flight);
ModelNumbers<double> numbersOf(const Aircraft& aircraft);
double tableAt(const Aircraft::Table& table, double v);
// The sine and cosine of each of the n angles x, from the C library.
void sinesAndCosines(const double* x, int n, double* sines, double* cosines);
bool cancelled(const std::atomic<bool>* cancel);

// The engines in vector registers, of four batches of lanes each (32 lanes
// of AVX-512, 16 of AVX2), each lane's results the doubles of simulate's:
// false once cancel was seen set (the results of the designs already ended
// stored). flights is the lanes' room for their flights, kVectorLanes of
// them, made by the caller, since a Flight's constructor is one of those
// inline functions. Defined where the build has them.
inline constexpr int kVectorLanes = 32;
bool runAvx512(const Aircraft* aircraft, std::size_t n, RunResult* results,
               const std::atomic<bool>* cancel, Flight* flights);
bool runAvx2(const Aircraft* aircraft, std::size_t n, RunResult* results,
             const std::atomic<bool>* cancel, Flight* flights);

}  // namespace vtol::study::lanes
