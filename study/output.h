#pragma once

// Files the program and the Python module write, whole or not at all.

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vtol::study {

// A failure to write output.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An output file, handled by what its path leads to, whatever its name. A
// regular file, or one that does not exist yet, is written beside its target
// under a temporary name, which takes the target's name only on commit(),
// with the mode of the file it replaces and, where the process may give it
// them, its owner and group; until then the target is left as it
// was, and the temporary file is removed if commit() is never reached, also
// when SIGINT, SIGTERM or SIGHUP ends the program. Symbolic links are
// followed, so the file they name is replaced or made and the links kept; a
// file the caller may not write is refused, and so is one with more than one
// hard link, which a new file would part from its other names; the directory
// must be writable. A regular file that one of the process's descriptors has open
// only for reading (/dev/stdin from a file) is refused. Anything else, a
// FIFO, a device or a socket, is written directly: through the process's own
// descriptor for it when it has one open for writing, where the caller's
// redirection points.
class OutputFile {
 public:
  // Throws InputError when the file cannot be created: no such directory,
  // a directory by that name, no permission, an input open for reading.
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_; }
  const std::string& name() const { return path_; }
  // Throws WriteError.
  void commit();

 private:
  std::string path_;       // as given, for messages
  std::string target_;     // the file the temporary one replaces
  std::string temporary_;  // empty when written directly
  int fd_ = -1;
};

// Whether path leads to the file, pipe or device that standard output is
// (the same device and inode): /dev/stdout, /proc/self/fd/1, or the file
// standard output was redirected to.
bool isStandardOutput(const std::string& path);

// Throws InputError when output names the same file as input, by device and
// inode through any links: the aircraft file was read and closed before the
// output opens, so writing there would replace it with no word. what names
// the input in the message.
void refuseOverwritingInput(const std::string& output, const std::string& input,
                            const std::string& what);

// Writes all of text to a file descriptor; what names it in messages. When
// stop is given, text is rows (lines), and once stop is set no further row is
// begun: the result is then false. Throws WriteError.
bool writeAll(int fd, std::string_view text, const std::string& what,
              const std::atomic<bool>* stop = nullptr);

}  // namespace vtol::study
