#include "designs/shard.h"

#include <algorithm>
#include <string>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n) {
  const std::uint64_t base = size / n;
  const std::uint64_t extra = size % n;
  const auto start = [&](std::uint64_t j) { return base * j + std::min(j, extra); };
  return {start(k - 1), start(k)};
}

std::pair<std::uint64_t, std::uint64_t> parseShard(std::string_view text) {
  const std::string where = "--shard " + printable(text) + ": ";
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw InputError(where + "expected K/N");
  const auto k = parseWholeNumber(text.substr(0, slash));
  const auto n = parseWholeNumber(text.substr(slash + 1));
  if (!k || !n) throw InputError(where + "expected K/N with whole numbers");
  if (k->tooLarge || n->tooLarge) {
    throw InputError(where + "K and N must be at most 18446744073709551615");
  }
  // 1 <= K <= N bounds N from below too: a separate check of N >= 1 could
  // never refuse anything these two let through.
  if (k->value < 1 || k->value > n->value) {
    throw InputError(where + "K must be from 1 to N");
  }
  return {k->value, n->value};
}

}  // namespace vtol::study
