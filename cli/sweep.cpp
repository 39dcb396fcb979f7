#include "cli/sweep.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "designs/batch.h"
#include "designs/design_file.h"
#include "designs/workers.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"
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

SweepRequest sweepRequest(const SweepArguments& a) {
  SweepRequest request;
  if (a.shard) request.shard = parseShard(*a.shard);

  if (a.designsFile) {
    if (!a.varied.empty()) {
      throw InputError("--designs and --vary: a design file names its own keys; give the others "
                       "with --set");
    }
    if (a.sample) throw InputError("--designs and --sample: give one source of designs");
    if (a.seed) {
      throw InputError("--seed " + printable(*a.seed) +
                       ": a seed is for --sample lhs:N or random:N, not --designs");
    }
    if (a.designsFile->empty()) throw InputError("an empty path for --designs");
    request.designs = DesignFile{*a.designsFile};
    return request;
  }

  // The first --vary of each form, to name both where they are mixed.
  const auto range = std::find_if(a.varied.begin(), a.varied.end(),
                                  [](const std::string& v) { return isRange(v); });
  const auto axis = std::find_if(a.varied.begin(), a.varied.end(),
                                 [](const std::string& v) { return !isRange(v); });
  if (range != a.varied.end() && axis != a.varied.end()) {
    throw InputError("--vary " + printable(*range) + " is a sampled range and --vary " +
                     printable(*axis) +
                     " a grid's axis: give every --vary as KEY=FROM:TO with --sample, or every "
                     "one with a COUNT or a list for a grid");
  }

  if (a.sample) {
    const SampleSize size = parseSampleSize(*a.sample);
    std::optional<std::uint64_t> given;
    if (a.seed) given = parseSeed(*a.seed);
    const std::uint64_t seed =
        inWords("--seed", a.seed.value_or(""), [&] { return sampleSeed(size, given); });
    std::vector<Range> ranges;
    for (const std::string& v : a.varied) ranges.push_back(parseRange(v));
    try {
      request.designs = makeSample(size, seed, std::move(ranges));
    } catch (const InputError& e) {
      // A sample without a key is the sample's fault, a key varied twice
      // the ranges', and the size's own limit is shown as lhs:N.
      if (e.advice == InputError::Advice::nameAKey) throw InputError(worded(e, "--sample", ""));
      if (e.about == InputError::About::input) throw InputError(worded(e, "--vary", ""));
      throw InputError(worded(e, "--sample", "lhs:" + std::to_string(size.count)));
    }
    return request;
  }

  if (a.seed) {
    throw InputError("--seed " + printable(*a.seed) + ": a seed is for --sample lhs:N or random:N");
  }
  if (a.varied.empty()) {
    throw InputError("nothing to sweep: give --vary KEY=FROM:TO:COUNT (or KEY=V1,V2,...) for a "
                     "grid, --sample METHOD:N with --vary KEY=FROM:TO, or --designs FILE");
  }
  if (range != a.varied.end()) {
    if (isUniformWithCount(*range)) {
      throw InputError("--vary " + printable(*range) +
                       ": a uniform is sampled and takes no COUNT: give uniform:LOW:HIGH with "
                       "--sample METHOD:N (sobol, lhs or random), or KEY=FROM:TO:COUNT for a grid");
    }
    throw InputError("--vary " + printable(*range) +
                     ": a range without COUNT is sampled: add --sample METHOD:N (sobol, lhs or "
                     "random), or give KEY=FROM:TO:COUNT for a grid");
  }
  std::vector<Axis> axes;
  for (const std::string& v : a.varied) axes.push_back(parseAxis(v));
  request.designs = inWords("--vary", "", [&] { return makeGrid(std::move(axes)); });
  return request;
}

int sweepCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
                 const SweepArguments& arguments, bool writeDesignsOnly, unsigned threads,
                 const std::optional<std::string>& output, bool quiet) {
  const vtol::Aircraft base = aircraftFrom(file, settings);
  SweepOptions options;
  options.threads = threads == 0 ? availableCores() : threads;
  const SweepRequest request = sweepRequest(arguments);
  const std::string shard =
      request.shard ? std::to_string(request.shard->k) + "/" + std::to_string(request.shard->n) : "";
  const Designs designs = inWords("--shard", shard, [&] { return sweepDesigns(request, &interrupted); });
  // Before the output is opened: a knot the aircraft lacks leaves no file.
  if (!writeDesignsOnly) checkKeysApply(designs.keys, base);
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

SweepCommand::SweepCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "sweep", "run a grid, a sample or a file of designs and write their results as CSV")) {
  fileOption_ = addAircraft(command_, file_, settings_, "aircraft file (TOML) the designs vary");
  command_->add_option("--vary", varied_,
                    "a grid: COUNT values from FROM to TO, ends included, or the values listed; "
                    "with --sample, the range FROM:TO or a distribution (normal:MEAN:SD[:LOW:"
                    "HIGH], lognormal:MEAN:SD[:LOW:HIGH], triangular:LOW:MODE:HIGH); one key "
                    "each, may repeat; the first varies slowest")
      ->type_name("KEY=FROM:TO:COUNT|KEY=V1,V2,...|KEY=FROM:TO|KEY=DISTRIBUTION")
      ->allow_extra_args(false);
  sampleOption_ =
      command_->add_option("--sample", sample_,
                        "N designs sampled from the ranges of --vary KEY=FROM:TO: sobol, lhs "
                        "(a Latin hypercube) or random")
          ->type_name("sobol:N|lhs:N|random:N");
  seedOption_ =
      command_->add_option("--seed", seed_, "the seed of an lhs or random sample (default 0)")
          ->type_name("S");
  designsOption_ =
      command_->add_option("--designs", designsFile_,
                        "the designs listed in a CSV file (- for standard input): a header of "
                        "keys, then one row of values per design")
          ->type_name("FILE");
  command_->add_flag("--write-designs", writeDesignsOnly_,
                  "write the designs' key values alone, no design run, to feed back with "
                  "--designs");
  // The checks have no description, which the help would append to N as
  // ":INTEGER:UINT in [1 - " and kMaxThreads's digits "]"; the help text
  // gives the range in words.
  command_
      ->add_option("--threads", threads_,
                   "worker threads, 1 to " + std::to_string(kMaxThreads) + " (default: every core)")
      ->type_name("N")
      ->check(integerCheck())
      ->check(CLI::Range(1u, kMaxThreads).description(""));
  shardOption_ =
      command_->add_option("--shard", shard_, "only the K-th of N contiguous blocks of the designs")
          ->type_name("K/N");
  outputOption_ =
      command_->add_option("--output", output_, "write the CSV to FILE instead of standard output")
          ->type_name("FILE");
  command_->add_flag("--quiet", quiet_, "no progress line on a terminal");
}

bool SweepCommand::chosen(const CommandLine&) const { return command_->parsed(); }

int SweepCommand::run(const CommandLine&) const {
  const SweepArguments arguments{varied_, given(sampleOption_, sample_), given(seedOption_, seed_),
                                 given(designsOption_, designsFile_), given(shardOption_, shard_)};
  return sweepCommand(given(fileOption_, file_), settings_, arguments, writeDesignsOnly_, threads_,
                      given(outputOption_, output_), quiet_);
}

}  // namespace vtol::study
