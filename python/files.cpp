// Outputs written as vtol-study writes its own.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/calls.h"
#include "python/long_calls.h"
#include "study/numbers.h"
#include "study/output.h"

namespace vtol::python {

using namespace vtol::study;

// Refuses an output that is one of the inputs, by device and inode through
// any links, as sweep refuses its aircraft file; each input is named by the
// path it was given as. Paths are bytes, as os.fsencode gives them.
void checkOutput(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) refuseOverwritingInput(path, input, printable(input));
}

namespace {

// The writer keeps one temporary file per process safe from the ending
// signals, so the module's writes take turns.
std::mutex writing;

}  // namespace

// Writes data to path as vtol-study writes its outputs (study/output.h): a
// regular file replaced whole or left as it was, a FIFO or a device written
// through. Without the GIL, for the write and for an open that waits on a
// FIFO's reader; a Ctrl-C meanwhile raises KeyboardInterrupt before the
// commit, and path is left as it was.
void writeFile(const std::string& path, std::string_view data,
               const std::vector<std::string>& inputs) {
  checkOutput(path, inputs);
  std::unique_lock<std::mutex> turn(writing, std::defer_lock);
  std::optional<OutputFile> out;
  const auto interruptedOr = [](auto&& step) {
    try {
      withoutGil(step);
    } catch (const std::exception&) {
      // An open or a write that a signal cut short fails for the signal.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      throw;
    }
  };
  interruptedOr([&] {
    turn.lock();
    out.emplace(path);
    return writeAll(out->fd(), data, path);
  });
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  interruptedOr([&] {
    out->commit();
    return true;
  });
}

}  // namespace vtol::python
