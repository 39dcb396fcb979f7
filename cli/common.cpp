/*
 * Gives the commands one way to build their aircraft, report on standard error and close standard
 * output, turning a failed write into a message and kFailure.
 */
#include "cli/common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"

namespace vtol::study {

void complain(const std::string& message) {
  std::fprintf(stderr, "vtol-study: %s\n", message.c_str());
}

void refuseEmptyPath(const std::optional<std::string>& path, const std::string& what) {
  if (path && path->empty()) throw InputError("an empty path for " + what);
}

vtol::Aircraft aircraftFrom(const std::optional<std::string>& file, const std::vector<std::string>& settings) {
  refuseEmptyPath(file, "the aircraft file");
  vtol::Aircraft a = file ? loadAircraft(*file, vtol::builtIn) : vtol::builtIn;
  // Settings come after the file, so a --set wins over the same key in it.
  applySettings(settings, a);
  return a;
}

// Closing the failed stream succeeds and would leave no reason, so the
// flush's errno is kept first.
int finishStdout() {
  const int flushError = errno;
  const bool failedEarlier = std::ferror(stdout) != 0;
  errno = 0;
  const bool failedToClose = std::fclose(stdout) != 0;
  if (!failedEarlier && !failedToClose) return 0;
  // An errno from the close comes first, then the flush's; with neither, the message falls back to
  // EIO.
  const int reason = failedToClose && errno != 0 ? errno : failedEarlier ? flushError : 0;
  complain(std::string("write error: ") + std::strerror(reason != 0 ? reason : EIO));
  return kFailure;
}

}  // namespace vtol::study
