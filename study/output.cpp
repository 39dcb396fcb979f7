#include "study/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The one temporary file a process has open, for the signal handler, which
// may only call async-signal-safe functions: unlink, signal and raise.
char pendingTemporary[PATH_MAX + 1];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

extern "C" void removeTemporaryAndEnd(int sig) {
  if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
  signal(sig, SIG_DFL);
  raise(sig);
}

void guardTemporary(const std::string& path) {
  if (path.size() > PATH_MAX) return;
  std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kEndingSignals[i], nullptr, &previousActions[i]);
    // A signal the caller ignores stays ignored, and one it handles stays its
    // own. The sweep takes SIGINT over afterwards, and commits or removes the
    // temporary file itself.
    if (previousActions[i].sa_handler == SIG_DFL) sigaction(kEndingSignals[i], &action, nullptr);
  }
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names, or -1.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return -1;
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string p(prefix);
    if (path.rfind(p, 0) != 0 || path.size() == p.size()) continue;
    int fd = 0;
    for (std::size_t i = p.size(); i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9' || fd > 1000000) return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
  }
  return -1;
}

void releaseTemporary() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction current {};
    sigaction(kEndingSignals[i], nullptr, &current);
    if (current.sa_handler == removeTemporaryAndEnd) {
      sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
  }
  pendingTemporary[0] = '\0';
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(path_) {
  const std::string shown = printable(path_);
  const auto fail = [&](int err) {
    throw InputError("cannot write " + shown + ": " + std::strerror(err));
  };
  // A name of one of the process's descriptors, /dev/stdout for one, is
  // written through that descriptor, where the caller's redirection points
  // and with its offset and its appending.
  if (const int inherited = descriptorNamed(path_); inherited >= 0) {
    fd_ = fcntl(inherited, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) fail(errno);
    return;
  }
  // The system's other files, /dev/null among them, are written directly.
  const bool systemFile = path_.rfind("/dev/", 0) == 0 || path_.rfind("/proc/", 0) == 0;
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) fail(EISDIR);
    if (systemFile || !S_ISREG(info.st_mode)) {
      fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) fail(errno);
      return;
    }
    // A file the caller may not write is not replaced either.
    if (access(path_.c_str(), W_OK) != 0) fail(errno);
    char resolved[PATH_MAX];
    if (realpath(path_.c_str(), resolved) == nullptr) fail(errno);
    target_ = resolved;
  } else {
    // A link, or a chain of links, to a file that does not exist yet: the
    // file they name is made.
    for (int hops = 0; hops < 40 && lstat(target_.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
         ++hops) {
      char link[PATH_MAX];
      const ssize_t n = readlink(target_.c_str(), link, sizeof link - 1);
      if (n < 0) fail(errno);
      link[n] = '\0';
      target_ = link[0] == '/' ? std::string(link) : directoryOf(target_) + "/" + link;
    }
  }
  std::string pattern = directoryOf(target_) + "/.vtol-study.XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) fail(errno);
  temporary_ = pattern;
  guardTemporary(temporary_);
  // mkstemp makes the file private: give it the mode of the file it replaces,
  // or the one a new file gets.
  mode_t mode = 0;
  if (stat(target_.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd_, mode) != 0) {
    const int err = errno;
    close(fd_);
    unlink(temporary_.c_str());
    releaseTemporary();
    fail(err);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    releaseTemporary();
  }
}

void OutputFile::commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    throw WriteError("cannot write " + printable(path_) + ": " + std::strerror(errno));
  }
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw WriteError("cannot write " + printable(path_) + ": " + std::strerror(errno));
  }
  temporary_.clear();
  releaseTemporary();
}

bool writeAll(int fd, std::string_view text, const std::string& what,
              const std::atomic<bool>* stop) {
  const auto fail = [&] {
    throw WriteError("cannot write " + printable(what) + ": " + std::strerror(errno));
  };
  // Rows go out in writes of whole rows of at most PIPE_BUF bytes, which a
  // pipe takes whole or not at all: a write that waits on a slow reader and
  // is interrupted has written nothing, and stopping there leaves no row cut.
  std::size_t done = 0;
  while (done < text.size()) {
    if (stop != nullptr && stop->load()) return false;
    std::size_t end = text.size();
    if (stop != nullptr && end - done > PIPE_BUF) {
      const std::size_t lastRow = text.rfind('\n', done + PIPE_BUF - 1);
      end = lastRow != std::string_view::npos && lastRow >= done ? lastRow + 1
                                                                  : text.find('\n', done) + 1;
      if (end == 0) end = text.size();
    }
    std::size_t written = done;
    while (written < end) {
      const ssize_t n = ::write(fd, text.data() + written, end - written);
      if (n < 0) {
        if (errno != EINTR) fail();
        if (written == done && stop != nullptr && stop->load()) return false;
        continue;
      }
      written += static_cast<std::size_t>(n);
    }
    done = end;
  }
  return true;
}

}  // namespace vtol::study
