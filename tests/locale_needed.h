#pragma once

// A test of the trace under a comma locale tests nothing on a machine that
// lacks the locale, so it skips there and says why. Where the locale was made
// for the tests (CI builds it and sets VTOL_REQUIRE_LOCALE=1), a missing
// locale is a failure instead, so that the test cannot pass by skipping.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vtol::test {

// Tries the locale and puts the process locale back. (newlocale would not
// touch it, but glibc's newlocale leaks its copy of LOCPATH, which the
// leak checker of a sanitized build reports.)
inline bool localeAvailable(const char* name) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool available = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  return available;
}

inline bool localeRequired() {
  const char* const v = std::getenv("VTOL_REQUIRE_LOCALE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace vtol::test

// Returns from the test, as a skip or as a failure, when the locale is missing.
#define VTOL_NEED_LOCALE(name)                                                              \
  do {                                                                                      \
    if (!::vtol::test::localeAvailable(name)) {                                             \
      if (::vtol::test::localeRequired()) {                                                 \
        FAIL() << "no " << (name) << " locale, but VTOL_REQUIRE_LOCALE=1 requires it "      \
               << "(LOCPATH=" << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "")     \
               << ")";                                                                      \
      }                                                                                     \
      GTEST_SKIP() << "no " << (name) << " locale on this machine";                         \
    }                                                                                       \
  } while (false)
