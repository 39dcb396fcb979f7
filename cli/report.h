#pragma once

// vtol-study report: the front end of the report maker, the Python module
// vtol_study.report, which reads the inputs and writes the page.

#include <string>
#include <vector>

#include "cli/command.h"

namespace vtol::study {

// Replaces this process by the interpreter running vtol_study.report's main
// with the arguments given after "report", the package found as
// locatedPackage() (report.cpp) finds it. Returns only when the interpreter cannot be started, with
// kFailure and the reason on standard error.
int reportCommand(const std::vector<std::string>& arguments);

// Listed on the app for its --help, but chosen when the command line's first
// word is "report", before CLI11 parses it: its arguments are the Python
// program's, which CLI11 would read and refuse.
class ReportCommand : public Command {
 public:
  explicit ReportCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  // reportCommand with the words of line after "report".
  int run(const CommandLine& line) const override;
};

}  // namespace vtol::study
