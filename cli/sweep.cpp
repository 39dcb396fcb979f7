#include "cli/sweep.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "designs/batch.h"
#include "designs/design_file.h"
#include "study/aircraft_file.h"
#include "study/output.h"
#include "study/rows.h"
#include "study/simulate.h"

namespace vtol::study {

namespace {

struct SweepOptions {
  unsigned threads = 1;
  bool progress = false;  // a progress line on standard error
};

// Writes the designs alone to fd, no design run: designsHeader, then each
// design's key values, the very bytes of the key columns of the sweep's
// output, so that they can be read back with --designs. Returns 0, or 130
// when interrupted by SIGINT (a prefix of the rows, each complete). Throws
// WriteError, and InputError from a streamed source once the rows before it
// are written.
int writeDesigns(const Designs& designs, int fd, const std::string& outputName) {
  const InterruptHandler handler;
  const std::size_t width = designs.keys.size();
  constexpr std::size_t block = 256;
  std::vector<double> values(block * width);
  std::string text = designsHeader(designs.keys);
  try {
    for (;;) {
      const std::size_t n = designs.next(block, values.data());
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < width; ++k) {
          if (k > 0) text += ',';
          appendValue(text, *designs.keys[k], values[j * width + k]);
        }
        text += '\n';
      }
      // A stream's designs come out as they arrive, for a reader further
      // down a pipe.
      if (n == 0 || !designs.count || text.size() >= (1u << 16)) {
        if (!writeAll(fd, text, outputName, &interrupted)) return 130;
        text.clear();
      }
      if (n == 0) return 0;
      if (interrupted.load()) return 130;
    }
  } catch (const InputError&) {
    // The rows before a bad one of a stream are written, as a sweep's are.
    writeAll(fd, text, outputName, &interrupted);
    throw;
  } catch (const DesignFileReader::Stopped&) {
    return 130;
  }
}

// Runs the designs and writes the header and their rows to fd, in order.
// Returns 0, or 130 when interrupted by SIGINT. Throws WriteError, InputError
// from a streamed source once the rows before it are written, and
// std::runtime_error when a thread cannot be started.
int runSweep(const Aircraft& base, const Designs& designs, const SweepOptions& options, int fd,
             const std::string& outputName) {
  const InterruptHandler handler;

  Progress progress(options.progress, designs.count);
  std::uint64_t done = 0;

  BatchCallbacks callbacks;
  callbacks.made = [&designs](Block& block) {
    const std::size_t width = designs.keys.size();
    for (std::size_t j = 0; j < block.size; ++j) {
      appendSweepRow(block.text, designs.keys, block.values.data() + j * width, block.results[j]);
    }
  };
  callbacks.started = [&] { return writeAll(fd, sweepHeader(designs.keys), outputName, &interrupted); };
  callbacks.take = [&](Block& block) {
    return writeAll(fd, block.text, outputName, &interrupted);
  };
  callbacks.keepGoing = [] { return !interrupted.load(); };
  callbacks.progress = [&](const ProgressReport& report) {
    done = report.done;
    progress.show(done);
  };

  bool complete = false;
  try {
    complete = runBatch(base, designs, options.threads, callbacks);
  } catch (const DesignFileReader::Stopped&) {
    // The stream's read gave up for the interrupt before the calling thread
    // saw it.
    complete = false;
  } catch (...) {
    progress.end(done, false);
    throw;
  }
  progress.end(done, complete);
  return complete ? 0 : 130;
}

}  // namespace

int sweepCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
                 const SweepRequest& request, bool writeDesignsOnly, unsigned threads,
                 const std::optional<std::string>& output, bool quiet) {
  const vtol::Aircraft base = aircraftFrom(file, settings);
  SweepOptions options;
  options.threads = threads == 0 ? availableCores() : threads;
  const Designs designs = sweepDesigns(request, &interrupted);
  refuseEmptyPath(output, "--output");

  // Progress shows on a terminal, and not on the one the rows are printed
  // on, where it would be written into them.
  const auto showProgress = [&](int rows) {
    options.progress = !quiet && isatty(STDERR_FILENO) != 0 && isatty(rows) == 0;
  };
  const auto write = [&](int fd, const std::string& name) {
    return writeDesignsOnly ? writeDesigns(designs, fd, name)
                            : runSweep(base, designs, options, fd, name);
  };
  if (!output || isStandardOutput(*output)) {
    showProgress(STDOUT_FILENO);
    return write(STDOUT_FILENO, "standard output");
  }
  if (file) refuseOverwritingInput(*output, *file, "the aircraft file");
  // An interrupted sweep keeps its complete rows, so its file is committed
  // too, as is one that a bad row of a stream ended; one that failed leaves
  // the file as it was.
  OutputFile out(*output);
  showProgress(out.fd());
  int status = 0;
  try {
    status = write(out.fd(), *output);
  } catch (const InputError&) {
    out.commit();
    throw;
  }
  out.commit();
  return status;
}

}  // namespace vtol::study
