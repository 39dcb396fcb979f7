#pragma once

// What a long call of vtol_study._core needs while it runs without the GIL:
// Ctrl-C, the package's progress callback, and the GIL given up and taken
// back.

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "designs/workers.h"

namespace py = pybind11;

namespace vtol::python {

// The identity of Python's main thread, which the module's import records
// (threading.main_thread().ident): the thread that shuts the interpreter down.
inline unsigned long pythonMainThread = 0;

// Takes nothing and returns only while the interpreter runs, or on its main
// thread. Any other thread (a daemon thread whose call outlived the program)
// waits here, touching nothing, until the process ends it, as Python 3.14
// makes such threads wait: once the interpreter is shut down, pybind11 would
// make such a thread a new thread state under a lock already freed, and the
// process would die of SIGSEGV at its exit. Py_IsInitialized turns false as
// the shutdown begins and reads no state the shutdown frees.
inline void waitOutAnEndedInterpreter() {
  if (Py_IsInitialized() || PyThread_get_thread_ident() == pythonMainThread) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// How often a long computation without the GIL looks for Ctrl-C: well inside
// the second within which it must stop.
inline constexpr auto kSignalPoll = std::chrono::milliseconds(50);

// Python runs its signal handlers (KeyboardInterrupt's among them) only when
// asked on the main thread; this asks, with the GIL taken for the moment, and
// holds on to the exception a handler raised.
class SignalCheck {
 public:
  // False once a handler has raised.
  bool ok() {
    waitOutAnEndedInterpreter();
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() == 0) return true;
    raised_.emplace();
    return false;
  }
  // With the GIL held: raises what a handler raised, if one did.
  void rethrow() const {
    if (raised_) throw *raised_;
  }

 private:
  std::optional<py::error_already_set> raised_;
};

// The most often a Python progress callback is called: often enough for a
// bar to move, seldom enough that the GIL it takes costs the other Python
// threads nothing they would notice.
inline constexpr auto kProgressEvery = std::chrono::milliseconds(200);

// The package's progress callback, None or callable(done, total), told what
// the pool's poll reports with the GIL taken for the moment of the call, at
// most every kProgressEvery. What it raises ends the work, and is raised.
class ProgressCall {
 public:
  explicit ProgressCall(py::object callback) : callback_(std::move(callback)) {}

  // For the pool's poll: empty without a callback.
  std::function<void(const study::ProgressReport&)> report() {
    if (callback_.is_none()) return {};
    return [this](const study::ProgressReport& r) {
      const auto now = std::chrono::steady_clock::now();
      pending_ = r;
      if (called_ && now - lastCall_ < kProgressEvery) return;
      lastCall_ = now;
      called_ = true;
      waitOutAnEndedInterpreter();
      py::gil_scoped_acquire locked;
      call();
    };
  }
  // With the GIL held, once the work has ended: the last report, where the
  // throttle held it back, so that the callback ends at what was done.
  void flush() {
    if (pending_) call();
  }

 private:
  void call() {
    const study::ProgressReport r = *pending_;
    pending_.reset();
    callback_(r.done, r.total ? py::object(py::int_(*r.total)) : py::object(py::none()));
  }

  py::object callback_;
  std::optional<study::ProgressReport> pending_;
  bool called_ = false;
  std::chrono::steady_clock::time_point lastCall_;
};

// Runs f with the GIL released, so that other Python threads run meanwhile.
// The GIL is taken back outside any destructor: taking it while the
// interpreter shuts down ends this thread (a daemon thread) by an unwinding
// that would call std::terminate from a destructor, which is noexcept, as
// pybind11's gil_scoped_release does.
template <typename F>
auto withoutGil(F&& f) {
  PyThreadState* const state = PyEval_SaveThread();
  try {
    auto result = f();
    waitOutAnEndedInterpreter();
    PyEval_RestoreThread(state);
    return result;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    waitOutAnEndedInterpreter();
    PyEval_RestoreThread(state);
    throw;
  }
}

}  // namespace vtol::python
