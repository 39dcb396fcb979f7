// Prints the points of a sample, one design per line, each u as the shortest
// text that reads back as the same double: for the comparison with SciPy.
//   sample_points METHOD DIMENSION COUNT SEED FIRST LAST

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "designs/sample.h"
#include "study/numbers.h"

int main(int argc, char** argv) {
  using namespace vtol::study;
  if (argc != 7) {
    std::fprintf(stderr, "usage: sample_points METHOD DIMENSION COUNT SEED FIRST LAST\n");
    return 2;
  }
  try {
    const SampleSize size = parseSampleSize(std::string(argv[1]) + ":" + argv[3]);
    const auto dimension = static_cast<std::size_t>(std::stoull(argv[2]));
    UnitSampler sampler(size.method, dimension, size.count, parseSeed(argv[4]),
                        std::stoull(argv[5]), std::stoull(argv[6]));
    std::vector<double> u(dimension);
    std::string line;
    while (sampler.next(1, u.data()) == 1) {
      line.clear();
      for (std::size_t j = 0; j < dimension; ++j) {
        if (j > 0) line += ' ';
        line += shortest(u[j]);
      }
      line += '\n';
      std::fputs(line.c_str(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_points: %s\n", e.what());
    return 2;
  }
}
