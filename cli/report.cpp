#include "cli/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "cli/common.h"

namespace vtol::study {

namespace {

namespace fs = std::filesystem;

// The folder that holds the vtol_study package this program should use, or
// nothing to leave the choice to the interpreter's own path (a package that
// pip installed):
// - the build's python/ folder, when this program is the build's own
//   vtol-study: the package and the program then come from the same sources;
// - PREFIX/VTOL_PYTHON_SITE, when this program is PREFIX/bin/vtol-study, as
//   cmake --install lays them out.
// A build folder is not taken for a program installed elsewhere, which may
// be of another version than whatever the build holds now.
std::optional<fs::path> locatedPackage() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const fs::path dir = self.parent_path();
  const fs::path build = VTOL_BUILD_DIR;
  if (fs::equivalent(dir, build, error) &&
      fs::exists(build / "python" / "vtol_study" / "report.py", error)) {
    return build / "python";
  }
#ifdef VTOL_PYTHON_SITE
  // Defined when the build has the module, and so installs the package.
  const fs::path site = dir.parent_path() / VTOL_PYTHON_SITE;
  if (fs::exists(site / "vtol_study" / "report.py", error)) return site;
#endif
  return std::nullopt;
}

}  // namespace

int reportCommand(const std::vector<std::string>& arguments) {
  // VTOL_PYTHON chooses another interpreter, a virtual environment's say,
  // whose own path holds the package: no folder is added to it.
  const char* chosen = std::getenv("VTOL_PYTHON");
  const bool own = chosen != nullptr && *chosen != '\0';
  const std::string python = own ? chosen : VTOL_PYTHON_DEFAULT;
  if (const std::optional<fs::path> package = own ? std::nullopt : locatedPackage()) {
    const char* earlier = std::getenv("PYTHONPATH");
    std::string path = package->string();
    if (earlier != nullptr && *earlier != '\0') path += std::string(":") + earlier;
    setenv("PYTHONPATH", path.c_str(), 1);
  }
  // Not "-m vtol_study.report", which would put the working folder first on
  // the path, so that a vtol_study folder there (a source tree's python/)
  // would run instead of the package found here. main() answers Ctrl-C
  // itself; one that comes while the package is still being imported ends
  // the program with the same status, and no traceback either.
  std::vector<std::string> words{python, "-c",
                                 "import sys\n"
                                 "del sys.path[0]\n"
                                 "try:\n"
                                 "    from vtol_study.report import main\n"
                                 "except KeyboardInterrupt:\n"
                                 "    sys.exit(130)\n"
                                 "sys.exit(main())\n",
                                 "--prog", "vtol-study report"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(python.c_str(), argv.data());
  complain("report: cannot run " + python + ": " + std::strerror(errno) +
           " (VTOL_PYTHON names the Python 3 to use)");
  return kFailure;
}

ReportCommand::ReportCommand(CLI::App& app) {
  app.add_subcommand("report", "write a study's CSVs and JSON as one HTML page (see report --help)");
}

bool ReportCommand::chosen(const CommandLine& line) const {
  return !line.empty() && line.front() == "report";
}

int ReportCommand::run(const CommandLine& line) const {
  return reportCommand(std::vector<std::string>(line.begin() + 1, line.end()));
}

}  // namespace vtol::study
