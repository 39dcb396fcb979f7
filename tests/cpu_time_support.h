#pragma once

// CPU time, by which the tests bound work: a loaded machine stretches the
// wall time of a piece of work but not the CPU time it takes.

#include <sys/resource.h>

namespace vtol::test {

// User and system time of a getrusage or wait4 record, in seconds.
inline double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

inline double cpuSecondsOfThisProcess() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpuSeconds(usage);
}

inline double cpuSecondsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return cpuSeconds(usage);
}

}  // namespace vtol::test
