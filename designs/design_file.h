#pragma once

// Designs listed in a CSV file: a header row naming keys, then one row of
// numbers per design.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "designs/batch.h"
#include "designs/shard.h"
#include "study/keys.h"

namespace vtol::study {

// Reads a design file block by block, with memory bounded by the longest line
// it allows, however many designs the file holds. An error of the file's
// text is an InputError of one line, "FILE:LINE: ..." (the key named where a
// field is at fault). Move-only: it owns the open file.
class DesignFileReader {
 public:
  // Thrown by a read of a stream that stopWhen's test ended.
  struct Stopped : std::exception {
    const char* what() const noexcept override { return "reading the designs was stopped"; }
  };

  // The longest line accepted, so that a file without line ends cannot fill
  // the memory.
  static constexpr std::size_t maxLine = 1 << 20;

  // Opens path, "-" for standard input, and reads its header.
  explicit DesignFileReader(const std::string& path);
  // Reads text held in memory, named name in messages.
  DesignFileReader(std::string text, std::string name);
  ~DesignFileReader();
  DesignFileReader(DesignFileReader&&) noexcept;
  DesignFileReader& operator=(DesignFileReader&&) noexcept;

  // The file as messages name it: its path, or "standard input".
  const std::string& name() const;

  // The keys of the header, in its order: the columns of every row.
  const std::vector<const Key*>& keys() const;

  // Whether check() can read the designs ahead and come back: a regular file
  // (also as standard input) or text in memory, not a pipe or a terminal.
  bool rereadable() const;

  // A stream (a pipe, a terminal) may keep the reader waiting for its next
  // line however long its writer likes; once stopped returns true, a read
  // that waits gives up within 50 ms and throws Stopped. stopped is called
  // from the reading thread, every 50 ms while it waits.
  void stopWhen(std::function<bool()> stopped);

  // Reads every further design to the end, checking each, then returns to
  // where it was. Returns how many designs it read. Only when rereadable().
  std::uint64_t check();

  // Passes over the next n designs (checking them), as the start of a shard.
  // Returns how many there were, fewer than n only at the end.
  std::uint64_t skip(std::uint64_t n);

  // Writes the values of up to n further designs, one row of keys().size()
  // values each, into values, and returns how many it wrote: 0 at the end.
  // At a bad row it returns the good rows before it in this block, and the
  // following call throws the error; a call after an error throws it again.
  std::size_t next(std::size_t n, double* values);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The designs of a design file, in its order; shard is the part to give, or
// nothing for them all. A rereadable file is checked to its end first, so that a bad
// row anywhere throws InputError before any design is given. A stream is
// read as its designs are asked for: next returns the rows before a bad one,
// then throws it; it cannot be counted, so a shard of it is refused (about
// the shard's argument, with the advice regularFile). A read
// that waits on the stream gives up once the batch stops, or once
// *interrupted is set (by a signal handler, say) when it is given.
Designs fileDesigns(DesignFileReader reader, std::optional<ShardChoice> shard,
                    const std::atomic<bool>* interrupted = nullptr);

}  // namespace vtol::study
