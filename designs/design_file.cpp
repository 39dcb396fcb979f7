#include "designs/design_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "designs/shard.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr std::size_t chunk = 1 << 16;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view field) {
  while (!field.empty() && isBlank(field.front())) field.remove_prefix(1);
  while (!field.empty() && isBlank(field.back())) field.remove_suffix(1);
  return field;
}

bool blankLine(std::string_view line) { return std::all_of(line.begin(), line.end(), isBlank); }

// The fields of a line, split at every comma; a line has at least one.
template <typename Each>
std::size_t forEachField(std::string_view line, Each each) {
  std::size_t n = 0;
  for (;;) {
    const std::size_t comma = line.find(',');
    each(n++, trimmed(line.substr(0, comma)));
    if (comma == std::string_view::npos) return n;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

struct DesignFileReader::State {
  std::string name;  // printable, for messages
  int fd = -1;
  bool ownsFd = false;
  std::optional<std::string> text;  // the source when it is held in memory
  bool rereadable = false;
  std::function<bool()> stopped;

  std::string buffer;
  std::size_t at = 0;            // start of the unread part of buffer
  std::uint64_t bufferStart = 0;  // offset in the source of buffer[0]
  std::uint64_t sourceAt = 0;     // offset of the next byte to read
  bool sourceEnded = false;
  std::uint64_t line = 0;         // number of the last line read

  std::vector<const Key*> keys;
  std::optional<std::string> error;  // a bad row, held for the next call

  ~State() {
    if (ownsFd) ::close(fd);
  }

  [[noreturn]] void fail(std::uint64_t lineNumber, const std::string& what) const {
    throw InputError(name + ":" + std::to_string(lineNumber) + ": " + what);
  }

  // Appends up to one chunk of the source to buffer; false at its end.
  bool fill() {
    if (text) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, text->size() - sourceAt));
      buffer.append(*text, static_cast<std::size_t>(sourceAt), n);
      sourceAt += n;
      return n > 0;
    }
    if (stopped && !rereadable) awaitInput();
    const std::size_t old = buffer.size();
    buffer.resize(old + chunk);
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data() + old, chunk);
      if (got >= 0) {
        buffer.resize(old + static_cast<std::size_t>(got));
        sourceAt += static_cast<std::uint64_t>(got);
        return got > 0;
      }
      if (errno != EINTR) {
        buffer.resize(old);
        throw InputError("cannot read " + name + ": " + std::strerror(errno));
      }
    }
  }

  // Whether the next line can be had without waiting on a stream: it is in
  // the buffer whole, or the stream holds more of it, or has ended. A design
  // that has arrived then runs without waiting for a block to fill, as a
  // program that feeds designs one at a time needs.
  bool lineWithoutWaiting() {
    // Text in memory and a regular file never wait. Polling a regular file
    // would answer the same, as poll always finds one readable, and read
    // ahead no further than the bound below: answering at once only spares
    // the calls.
    if (text || rereadable || buffer.find('\n', at) != std::string::npos) return true;
    for (;;) {
      // A line already past the limit is refused by the next read: reading
      // on while a writer keeps the stream full would hold all of it.
      if (buffer.size() - at > maxLine + 1) return true;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      // An error of poll's own is left to the read to report.
      if (ready == 0) return false;
      const std::size_t searched = buffer.size();
      if (!fill()) return true;
      if (buffer.find('\n', searched) != std::string::npos) return true;
    }
  }

  // Returns once a read of the stream would not wait, or throws Stopped.
  void awaitInput() const {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
      if (stopped()) throw Stopped{};
      const int ready = ::poll(&p, 1, 50);
      // An error of poll's own is left to the read to report.
      if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    }
  }

  // The next line without its line end (LF or CRLF), or nothing at the end.
  // The view lasts until the next call.
  std::optional<std::string_view> readLine() {
    std::size_t searched = at;
    for (;;) {
      const std::size_t lf = buffer.find('\n', searched);
      if (lf != std::string::npos) {
        std::string_view l(buffer.data() + at, lf - at);
        at = lf + 1;
        return endOfLine(l);
      }
      // One byte more than the limit may be the CR of a CRLF whose LF is
      // still to come.
      if (buffer.size() - at > maxLine + 1) tooLong(line + 1);
      if (at > 0) {
        buffer.erase(0, at);
        bufferStart += at;
        at = 0;
      }
      searched = buffer.size();
      if (!sourceEnded && fill()) continue;
      sourceEnded = true;
      if (buffer.size() == at) return std::nullopt;
      std::string_view l(buffer.data() + at, buffer.size() - at);
      at = buffer.size();
      return endOfLine(l);
    }
  }

  [[noreturn]] void tooLong(std::uint64_t lineNumber) const {
    fail(lineNumber, "a line longer than " + std::to_string(maxLine) + " bytes");
  }

  // The limit holds for the line without its line end, so that a file with
  // CRLF takes the lines that it takes with LF.
  std::string_view endOfLine(std::string_view l) {
    ++line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() > maxLine) tooLong(line);
    // The byte order mark a spreadsheet may put before UTF-8 text, at the
    // start of the file only; taken off before the line is seen, so that a
    // mark alone on the first line makes it blank.
    if (line == 1 && l.substr(0, 3) == "\xEF\xBB\xBF") l.remove_prefix(3);
    return l;
  }

  // Offset in the source of the next line.
  std::uint64_t position() const { return bufferStart + at; }

  void seek(std::uint64_t offset, std::uint64_t lineNumber) {
    if (!text && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      throw InputError("cannot read " + name + ": " + std::strerror(errno));
    }
    buffer.clear();
    at = 0;
    bufferStart = sourceAt = offset;
    sourceEnded = false;
    line = lineNumber;
  }

  void readHeader() {
    std::optional<std::string_view> header;
    while ((header = readLine()) && blankLine(*header)) {
    }
    if (!header) throw InputError(name + ": no header: the file has no line naming the keys");
    forEachField(*header, [&](std::size_t column, std::string_view field) {
      const std::string where = "column " + std::to_string(column + 1) + ": ";
      if (field.empty()) fail(line, where + "no key named");
      const Key* key = findKey(field);
      if (key == nullptr) {
        fail(line, where + unknownKeyMessage(field));
      }
      const auto before = std::find(keys.begin(), keys.end(), key);
      if (before != keys.end()) {
        fail(line, where + key->fullName() + " is named twice (also column " +
                       std::to_string(before - keys.begin() + 1) + ")");
      }
      keys.push_back(key);
    });
  }

  // Reads the row of a non-blank line into row; the message of its fault,
  // or nothing.
  std::optional<std::string> readRow(std::string_view l, double* row) const {
    std::optional<std::string> problem;
    const std::size_t fields = forEachField(l, [&](std::size_t column, std::string_view field) {
      if (problem || column >= keys.size()) return;
      const Key& key = *keys[column];
      const std::optional<double> v = parseNumber(field);
      if (!v) {
        problem = key.fullName() + ": " + notANumber(field);
      } else if (const auto p = problemWith(key, *v)) {
        problem = key.fullName() + " = " + printable(field) + ": " + *p;
      } else {
        row[column] = *v;
      }
    });
    if (fields != keys.size()) {
      std::string m = "the row has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
                      ", the header " + std::to_string(keys.size());
      if (fields < keys.size()) m += " (no value for " + keys[fields]->fullName() + ")";
      return m;
    }
    return problem;
  }
};

DesignFileReader::DesignFileReader(const std::string& path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (path == "-") {
    s.name = "standard input";
    s.fd = STDIN_FILENO;
  } else {
    s.name = printable(path);
    s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) throw InputError("cannot read " + s.name + ": " + std::strerror(errno));
    s.ownsFd = true;
  }
  // A regular file can be read ahead and come back, also as standard input
  // (from where it stands, not necessarily its start); a pipe cannot.
  struct stat st {};
  if (::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t here = ::lseek(s.fd, 0, SEEK_CUR);
    if (here >= 0) {
      s.rereadable = true;
      s.bufferStart = s.sourceAt = static_cast<std::uint64_t>(here);
    }
  }
  s.readHeader();
}

DesignFileReader::DesignFileReader(std::string text, std::string name)
    : state_(std::make_unique<State>()) {
  state_->name = printable(name);
  state_->text = std::move(text);
  state_->rereadable = true;
  state_->readHeader();
}

DesignFileReader::~DesignFileReader() = default;
DesignFileReader::DesignFileReader(DesignFileReader&&) noexcept = default;
DesignFileReader& DesignFileReader::operator=(DesignFileReader&&) noexcept = default;

const std::string& DesignFileReader::name() const { return state_->name; }

const std::vector<const Key*>& DesignFileReader::keys() const { return state_->keys; }

bool DesignFileReader::rereadable() const { return state_->rereadable; }

void DesignFileReader::stopWhen(std::function<bool()> stopped) {
  state_->stopped = std::move(stopped);
}

std::size_t DesignFileReader::next(std::size_t n, double* values) {
  State& s = *state_;
  if (s.error) throw InputError(*s.error);
  const std::size_t width = s.keys.size();
  std::size_t done = 0;
  while (done < n) {
    if (done > 0 && !s.lineWithoutWaiting()) break;
    const std::optional<std::string_view> l = s.readLine();
    if (!l) break;
    if (blankLine(*l)) continue;
    if (const auto problem = s.readRow(*l, values + done * width)) {
      s.error = s.name + ":" + std::to_string(s.line) + ": " + *problem;
      if (done == 0) throw InputError(*s.error);
      break;
    }
    ++done;
  }
  return done;
}

std::uint64_t DesignFileReader::skip(std::uint64_t n) {
  constexpr std::size_t block = 256;
  std::vector<double> scratch(block * state_->keys.size());
  std::uint64_t done = 0;
  while (done < n) {
    const std::size_t got = next(static_cast<std::size_t>(std::min<std::uint64_t>(block, n - done)),
                                 scratch.data());
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::uint64_t DesignFileReader::check() {
  State& s = *state_;
  if (!s.rereadable) throw std::logic_error("check() of a design file that cannot be reread");
  const std::uint64_t offset = s.position();
  const std::uint64_t line = s.line;
  const std::uint64_t designs = skip(UINT64_MAX);
  s.seek(offset, line);
  return designs;
}

Designs fileDesigns(DesignFileReader reader, std::optional<ShardChoice> shard,
                    const std::atomic<bool>* interrupted) {
  auto file = std::make_shared<DesignFileReader>(std::move(reader));
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  Designs d;
  d.keys = file->keys();
  std::uint64_t left = UINT64_MAX;
  if (file->rereadable()) {
    const std::uint64_t count = file->check();
    const Shard part = shard ? shardOf(count, shard->k, shard->n) : Shard{0, count};
    file->skip(part.first);
    left = part.last - part.first;
    d.count = left;
  } else if (shard) {
    throw InputError("a stream (" + file->name() +
                         ") cannot be read twice, so its designs cannot be counted to divide them",
                     InputError::About::argument, InputError::Advice::regularFile);
  } else {
    file->stopWhen([stopping, interrupted] {
      return stopping->load() || (interrupted != nullptr && interrupted->load());
    });
  }
  d.next = [file, left](std::size_t n, double* values) mutable {
    const std::size_t got = file->next(static_cast<std::size_t>(std::min<std::uint64_t>(n, left)), values);
    left -= got;
    return got;
  };
  d.stop = [stopping] { stopping->store(true); };
  return d;
}

}  // namespace vtol::study
