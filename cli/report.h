#pragma once

// vtol-study report: the front end of the report maker, the Python module
// vtol_study.report, which reads the inputs and writes the page.

#include <string>
#include <vector>

namespace vtol::study {

// Replaces this process by the interpreter running vtol_study.report's main
// with the arguments given after "report", the package found as
// locatedPackage() (report.cpp) finds it. Returns only when the interpreter cannot be started, with
// kFailure and the reason on standard error.
int reportCommand(const std::vector<std::string>& arguments);

}  // namespace vtol::study
