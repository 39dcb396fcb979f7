#include "study/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Makes the temporary file of pattern (mkostemp's), guarded from the moment
// it exists: the handler is in place first, and mkostemp fills in the very
// name the handler removes, so that no ending signal finds the file made and
// its name not yet known. Returns the descriptor, or -1 with errno set.
int makeGuardedTemporary(std::string& pattern) {
  if (pattern.size() > PATH_MAX) return mkostemp(pattern.data(), O_CLOEXEC);
  std::memcpy(pendingTemporary, pattern.c_str(), pattern.size() + 1);
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kEndingSignals[i], nullptr, &previousActions[i]);
    // A signal the caller ignores stays ignored, and one it handles stays its
    // own. The sweep takes SIGINT over afterwards, and commits or removes the
    // temporary file itself; Python's SIGINT raises KeyboardInterrupt, whose
    // unwinding removes it.
    if (previousActions[i].sa_handler == SIG_DFL) sigaction(kEndingSignals[i], &action, nullptr);
  }
  const int fd = mkostemp(pendingTemporary, O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    releaseTemporary();
    errno = err;
    return -1;
  }
  pattern = pendingTemporary;
  return fd;
}

// One of the process's open descriptors and how it was opened.
struct Descriptor {
  int fd;
  int accessMode;  // O_RDONLY, O_WRONLY or O_RDWR
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process's open descriptors that refer to the file described.
std::vector<Descriptor> descriptorsOf(const struct stat& file) {
  std::vector<Descriptor> found;
  const auto check = [&](int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !sameFile(info, file)) return;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) found.push_back({fd, flags & O_ACCMODE});
  };
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) check(fd);
    }
    closedir(dir);
  } else {
    // Without /proc, the descriptors a caller's redirections give.
    for (int fd = 0; fd < 1024; ++fd) check(fd);
  }
  return found;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(path_) {
  const std::string shown = printable(path_);
  const auto fail = [&](int err) {
    throw InputError("cannot write " + shown + ": " + std::strerror(err));
  };
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) fail(EISDIR);
    const std::vector<Descriptor> open = descriptorsOf(info);
    if (!S_ISREG(info.st_mode)) {
      // A FIFO, device or socket the process holds open for writing is
      // written through that descriptor, with the caller's offset and
      // appending; a socket could not be opened by its name at all.
      for (const Descriptor& d : open) {
        if (d.accessMode == O_RDONLY) continue;
        fd_ = fcntl(d.fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) fail(errno);
        return;
      }
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) fail(errno);
      return;
    }
    // Replacing a file the program reads, as /dev/stdin or /dev/fd/3 name
    // it, would destroy its input.
    for (const Descriptor& d : open) {
      if (d.accessMode == O_RDONLY) {
        throw InputError("cannot write " + shown + ": it is open for reading as input");
      }
    }
    // A file the caller may not write is not replaced either.
    if (access(path_.c_str(), W_OK) != 0) fail(errno);
    // A new file under the name would part it from its other names, which
    // would keep the old contents; writing into the file itself would lose
    // the promise that a failed run leaves it whole.
    if (info.st_nlink > 1) {
      throw InputError("cannot write " + shown + ": it has " + std::to_string(info.st_nlink) +
                       " hard links, which replacing it would break");
    }
    char resolved[PATH_MAX];
    if (realpath(path_.c_str(), resolved) == nullptr) fail(errno);
    // The name a descriptor's link gives a deleted file is not that file.
    struct stat there {};
    if (stat(resolved, &there) != 0 || !sameFile(there, info)) fail(ENOENT);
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
  fd_ = makeGuardedTemporary(pattern);
  if (fd_ < 0) fail(errno);
  temporary_ = pattern;
  // mkstemp makes the file private and the caller's: give it the owner,
  // group and mode of the file it replaces, or the mode a new file gets.
  mode_t mode = 0;
  if (stat(target_.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
    // Root may give the file back to its owner; another user may keep its
    // group when it is one of theirs. Where neither is allowed, the file
    // becomes the caller's, as any file they write anew. Before the mode,
    // which a change of owner may strip of its set-id bits.
    if (fchown(fd_, info.st_uid, info.st_gid) != 0) {
      const int ignored = fchown(fd_, static_cast<uid_t>(-1), info.st_gid);
      static_cast<void>(ignored);
    }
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

bool isStandardOutput(const std::string& path) {
  struct stat out {};
  struct stat named {};
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &named) == 0 &&
         sameFile(out, named);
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

void refuseOverwritingInput(const std::string& output, const std::string& input,
                            const std::string& what) {
  struct stat out {};
  struct stat in {};
  if (stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return;
  if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
    throw InputError("cannot write " + printable(output) + ": it is " + what + ", read as input");
  }
}

bool writeAll(int fd, std::string_view text, const std::string& what,
              const std::atomic<bool>* stop) {
  const auto fail = [&] {
    throw WriteError("cannot write " + printable(what) + ": " + std::strerror(errno));
  };
  // Rows go to a pipe or a socket in writes of whole rows of at most
  // PIPE_BUF bytes, which a pipe takes whole or not at all: a write that
  // waits on a slow reader and is interrupted has written nothing, and
  // stopping there leaves no row cut. Anything else takes the text in one
  // piece, which the loop below finishes once begun.
  struct stat info {};
  const bool pipe = stop != nullptr && (fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) ||
                                        S_ISSOCK(info.st_mode));
  std::size_t done = 0;
  while (done < text.size()) {
    if (stop != nullptr && stop->load()) return false;
    std::size_t end = text.size();
    if (pipe && end - done > PIPE_BUF) {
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
