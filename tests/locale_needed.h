#pragma once

// A test of the trace under a comma locale tests nothing on a machine that
// lacks the locale, so it skips there and says why. Where the locale was made
// for the tests (CI builds it and sets VTOL_REQUIRE_LOCALE=1), a missing
// locale is a failure instead, so that the test cannot pass by skipping.

#include <locale.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vtol::test {

// Asks without touching the process locale.
inline bool localeAvailable(const char* name) {
  const locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return false;
  freelocale(loc);
  return true;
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
