#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/calk.h"
#include "model/flight_model.h"
#include "model/trace.h"

namespace {

// A trace that could not be written in full is a failed run. stdio reports a
// failed write only through the stream's error flag and the final flush; when
// only the flag tells, the cause is no longer known and shows as EIO.
int closeStdout() {
  const bool failedEarlier = std::ferror(stdout) != 0;
  errno = 0;
  const bool failedToClose = std::fclose(stdout) != 0;
  if (!failedEarlier && !failedToClose) {
    return 0;
  }
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "vtol-transition: write error: %s\n", std::strerror(err));
  return 1;
}

}  // namespace

int main() {
  // A file-size limit then fails the write with EFBIG, which is reported as
  // any other write error, instead of ending the program by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  double y[3];
  vtol::calk(y);
  vtol::trace::summary(vtol::degrees(vtol::alphaj), y[0], y[1], y[2]);
  return closeStdout();
}
