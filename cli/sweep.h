#pragma once

// vtol-study sweep: the designs of a grid, a sample or a design file, run on
// every core with their rows written in order, or the designs alone.

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "designs/sources.h"

namespace vtol::study {

// The arguments of a sweep that name its designs, as given.
struct SweepArguments {
  std::vector<std::string> varied;         // each --vary
  std::optional<std::string> sample;       // --sample METHOD:N
  std::optional<std::string> seed;         // --seed S
  std::optional<std::string> designsFile;  // --designs FILE, "-" for standard input
  std::optional<std::string> shard;        // --shard K/N
};

// The designs the arguments ask for. Refuses arguments that do not go
// together (a range without --sample, a range beside a grid's axes,
// --designs beside --vary or --sample, a seed where it would change nothing)
// and every bad value. Throws InputError.
SweepRequest sweepRequest(const SweepArguments& arguments);

// Runs the designs that the arguments ask for, with the aircraft of the file and
// --set as their base, and writes the header and their rows to output
// (standard output when not given), or only the designs' key values with
// writeDesignsOnly. threads 0 is every core. Returns 0, or 130 when
// interrupted by SIGINT (the output then holds a prefix of the rows, each
// complete). Throws InputError, WriteError, and std::runtime_error when a
// thread cannot be started.
int sweepCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
                 const SweepArguments& arguments, bool writeDesignsOnly, unsigned threads,
                 const std::optional<std::string>& output, bool quiet);

class SweepCommand : public Command {
 public:
  explicit SweepCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  // sweepCommand of the parsed arguments.
  int run(const CommandLine& line) const override;

 private:
  std::string file_;
  std::vector<std::string> settings_;
  std::vector<std::string> varied_;
  unsigned threads_ = 0;
  std::string shard_;
  std::string output_;
  std::string designsFile_;
  std::string sample_;
  std::string seed_;
  bool writeDesignsOnly_ = false;
  bool quiet_ = false;
  CLI::App* command_;
  const CLI::Option* fileOption_;
  const CLI::Option* sampleOption_;
  const CLI::Option* seedOption_;
  const CLI::Option* designsOption_;
  const CLI::Option* shardOption_;
  const CLI::Option* outputOption_;
};

}  // namespace vtol::study
