#include "study/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "study/aircraft_file.h"

namespace vtol::study {

namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw InputError("cannot write " + path_ + ": Is a directory");
  }
  std::string pattern = directoryOf(path_) + "/.vtol-study.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw InputError("cannot write " + path_ + ": " + std::strerror(errno));
  temporary_ = pattern;
  // mkstemp makes the file private; give it the mode a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    close(fd);
    unlink(temporary_.c_str());
    throw InputError("cannot write " + path_ + ": " + std::strerror(errno));
  }
}

ReplacingFile::~ReplacingFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void ReplacingFile::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    throw WriteError("cannot write " + path_ + ": " + std::strerror(errno));
  }
}

void ReplacingFile::commit() {
  errno = 0;
  const bool failed = std::ferror(stream_) != 0;
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (failed || closed != 0) {
    throw WriteError("cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO));
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw WriteError("cannot write " + path_ + ": " + std::strerror(errno));
  }
  temporary_.clear();
}

void writeAll(int fd, std::string_view text, const std::string& what) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteError("cannot write " + what + ": " + std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vtol::study
