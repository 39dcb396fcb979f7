#pragma once

// Files the program writes: whole or not at all.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vtol::study {

// A failure to write output.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file written beside its target under a temporary name, which takes the
// target's name only on commit(); until then, and if commit() is never
// reached, the target is left as it was and the temporary file is removed.
class ReplacingFile {
 public:
  // Throws InputError when the file cannot be created: no such directory,
  // a directory by that name, no permission.
  explicit ReplacingFile(std::string path);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Throws WriteError.
  void write(std::string_view text);
  void commit();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

// Writes all of text to a file descriptor. Throws WriteError.
void writeAll(int fd, std::string_view text, const std::string& what);

}  // namespace vtol::study
