#pragma once

// A sweep's CSV rows held against run --json, for the end-to-end tests of the
// sweeps.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/text_support.h"

namespace vtol::test {

// Keeps empty fields: an empty field is a value the design does not have.
inline std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find(',', from);
    fields.push_back(line.substr(from, at - from));
    if (at == std::string::npos) return fields;
    from = at + 1;
  }
}

inline double number(const std::string& field) {
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  EXPECT_TRUE(!field.empty() && *end == '\0') << "'" << field << "' is not a number";
  return v;
}

// A CSV field against the JSON value of the same quantity: empty for null,
// else the same double, bit for bit.
inline void expectSame(const std::string& field, const nlohmann::json& value,
                       const std::string& what) {
  if (value.is_null()) {
    EXPECT_EQ(field, "") << what;
  } else {
    EXPECT_EQ(bits(number(field)), bits(value.get<double>()))
        << what << ": sweep " << field << ", run " << value.dump();
  }
}

}  // namespace vtol::test
