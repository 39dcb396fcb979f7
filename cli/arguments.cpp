/*
 * Reads command-line text into typed values: an argument is cut at its separators, its key looked
 * up, its numbers read, and the pieces handed to a constructor such as makeRange or makeAxis. A
 * refusal found while cutting or reading is thrown with its prefix already in front, mostly the
 * local string where. Refusals from the constructors carry no flag, so those calls run inside
 * inWords, which rewords the error through worded. A new parser has to keep the two apart: helpers
 * that take where stay outside inWords.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "designs/distribution.h"
#include "methods/sensitivity.h"
#include "study/gradient_report.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

// Empty pieces are kept, so n separators give n + 1 parts: "1,,2" gives "1", "" and "2", and an
// empty text gives one empty part. The parts are views into text and live no longer than it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The names of one argument, NAME,NAME,...: empty ones kept, for the
// callee to refuse in its words.
std::vector<std::string> commaList(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, ',');
  return {parts.begin(), parts.end()};
}

// ASCII alone, whatever the locale: a distribution's name is one of four
// English words, in any case.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only given is folded, so lower must be written in lower case: 'N' (78) becomes 78 - 65 + 97 =
// 110, 'n'. The four-iterator form of equal compares lengths too, so "norm" does not match
// "normal".
bool sameLetters(std::string_view given, std::string_view lower) {
  return std::equal(given.begin(), given.end(), lower.begin(), lower.end(), [](char x, char y) {
    return x == y || (x >= 'A' && x <= 'Z' && x - 'A' + 'a' == y);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

const Key& keyOf(std::string_view name, const std::string& where) {
  const Key* key = findKey(name);
  if (key == nullptr) throw InputError(where + unknownKeyMessage(name));
  return *key;
}

double numberOf(std::string_view text, const std::string& where) {
  const std::optional<double> v = parseNumber(text);
  if (!v) throw InputError(where + notANumber(text));
  return *v;
}

// The text after "KEY=" that isDistribution accepts: its name and its
// parameters, each a finite number.
Distribution parseDistribution(const Key& key, std::string_view text, std::string_view flag,
                               std::string_view argument, const std::string& where) {
  // The caller has run isDistribution, so a colon is there; without one, colon + 1 would wrap to 0
  // and the whole text would be read as parameters. "normal:5:1" gives the name "normal" and the
  // parameters 5 and 1. Their number is not checked here.
  const std::size_t colon = text.find(':');
  std::vector<double> parameters;
  for (const std::string_view field : split(text.substr(colon + 1), ':')) {
    const double v = numberOf(field, where);
    if (!std::isfinite(v)) throw InputError(where + "'" + printable(field) + "' is not finite");
    parameters.push_back(v);
  }
  return inWords(flag, argument,
                 [&] { return makeDistribution(key, text.substr(0, colon), parameters); });
}

}  // namespace

// The advice changes the message before the prefix goes on, so the words of nameAKey end up behind
// the flag. With flag --vary and text KEY=1:2, a message "bad" becomes "--vary KEY=1:2: bad" when
// about the argument, "--vary: bad" when about the input, and stays "bad" when about the whole.
std::string worded(const InputError& e, std::string_view flag, std::string_view text) {
  std::string message = e.what();
  switch (e.advice) {
    case InputError::Advice::none:
      break;
    case InputError::Advice::oneValue:
      message += ": give one value with --set instead";
      break;
    case InputError::Advice::nameAKey:
      message = "no --vary KEY=FROM:TO: " + message;
      break;
    case InputError::Advice::regularFile:
      message += ": give --designs a regular file";
      break;
  }
  // A method shows its value itself, already printable.
  const std::string option = e.input.empty() ? std::string(flag) : "--" + e.input;
  const std::string shownText = e.input.empty() ? printable(text) : e.value.value_or("");
  switch (e.about) {
    case InputError::About::whole:
      break;
    case InputError::About::argument:
      return option + " " + shownText + ": " + message;
    case InputError::About::input:
      return option + ": " + message;
  }
  return message;
}

bool isDistribution(std::string_view text) {
  // The word needs two letters or more: "m:5" has its colon at 1 and is no distribution. Whether
  // the name is known is not asked, so a misspelt one is refused later as a name and not as a
  // malformed range.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const std::string_view word = text.substr(0, colon);
  if (!std::all_of(word.begin(), word.end(), isLetter)) return false;
  // Words that read as numbers, in any case: a range from infinity is
  // refused as a range.
  return !sameLetters(word, "inf") && !sameLetters(word, "infinity") && !sameLetters(word, "nan");
}

bool isRange(std::string_view argument) {
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view values = argument.substr(eq + 1);
  // One colon is FROM:TO and two are a grid's FROM:TO:COUNT, so counting cannot place a
  // distribution: "normal:5:1" also has two, and is recognised by its word.
  return std::count(values.begin(), values.end(), ':') == 1 || isDistribution(values);
}

bool isUniformWithCount(std::string_view argument) {
  // Without '=', npos + 1 wraps to 0 and the whole argument is examined. The name uses up one
  // colon, so "uniform:0:10" has two and "uniform:0:10:5" three, the least that includes a COUNT.
  const std::string_view values = argument.substr(argument.find('=') + 1);
  const std::string_view name = values.substr(0, values.find(':'));
  return sameLetters(name, "uniform") && std::count(values.begin(), values.end(), ':') >= 3;
}

Range parseRange(std::string_view argument, std::string_view flag) {
  const std::string where = std::string(flag) + " " + printable(argument) + ": ";
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) throw InputError(where + "expected KEY=FROM:TO");
  const Key& key = keyOf(argument.substr(0, eq), where);
  // Comes before the numbers are read, so an integer key is reported even when its ends are
  // malformed too.
  inWords(flag, argument, [&] { refuseIntegerKey(key); });
  std::string_view ends = argument.substr(eq + 1);
  constexpr std::string_view uniform = "uniform:";
  // This test has to precede isDistribution, which accepts the word uniform as well and would send
  // it to parseDistribution. Once the name is gone, "uniform:0:25" is read exactly as "0:25".
  if (sameLetters(ends.substr(0, uniform.size()), uniform)) {
    ends.remove_prefix(uniform.size());
  } else if (isDistribution(ends)) {
    const Distribution d = parseDistribution(key, ends, flag, argument, where);
    return inWords(flag, argument, [&] { return makeRange(key, d); });
  }
  const std::size_t colon = ends.find(':');
  if (colon == std::string_view::npos) throw InputError(where + "expected KEY=FROM:TO");
  if (ends.find(':', colon + 1) != std::string_view::npos) {
    throw InputError(where + "expected KEY=FROM:TO: a sampled range takes no COUNT");
  }
  const double from = numberOf(ends.substr(0, colon), where);
  const double to = numberOf(ends.substr(colon + 1), where);
  return inWords(flag, argument, [&] { return makeRange(key, from, to); });
}

Axis parseAxis(std::string_view argument) {
  const std::string where = "--vary " + printable(argument) + ": ";
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) {
    throw InputError(where + "expected KEY=FROM:TO:COUNT or KEY=V1,V2,...");
  }
  const Key& key = keyOf(argument.substr(0, eq), where);
  const std::string_view values = argument.substr(eq + 1);
  if (values.find(':') == std::string_view::npos) {
    std::vector<double> listed;
    for (const std::string_view part : split(values, ',')) listed.push_back(numberOf(part, where));
    return inWords("--vary", argument, [&] { return makeAxis(key, std::move(listed)); });
  }
  const std::vector<std::string_view> parts = split(values, ':');
  if (parts.size() != 3) throw InputError(where + "expected FROM:TO:COUNT");
  const double from = numberOf(parts[0], where);
  const double to = numberOf(parts[1], where);
  // COUNT does not go through numberOf, because a double holds every whole number exactly only up
  // to 2^53. An empty result means no whole number, tooLarge one that does not fit; each has its
  // own message.
  const std::optional<WholeNumber> count = parseWholeNumber(parts[2]);
  if (!count) throw InputError(where + "COUNT '" + printable(parts[2]) + "' is not an integer");
  if (count->tooLarge) {
    throw InputError(where + "COUNT '" + printable(parts[2]) +
                     "' is too large: at most 18446744073709551615");
  }
  return inWords("--vary", argument, [&] { return makeAxis(key, from, to, count->value); });
}

SampleSize parseSampleSize(std::string_view text) {
  const std::string where = "--sample " + printable(text) + ": ";
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) throw InputError(where + "expected sobol:N, lhs:N or random:N");
  const std::string_view name = text.substr(0, colon);
  Method method = Method::sobol;
  if (name == "sobol") {
    method = Method::sobol;
  } else if (name == "lhs") {
    method = Method::lhs;
  } else if (name == "random") {
    method = Method::random;
  } else {
    throw InputError(where + "unknown method '" + printable(name) + "': expected sobol, lhs or random");
  }
  const std::optional<WholeNumber> count = parseWholeNumber(text.substr(colon + 1));
  if (!count || count->tooLarge) {
    throw InputError(where + "N must be a whole number from 1 to 18446744073709551615");
  }
  return inWords("--sample", text, [&] { return makeSampleSize(method, count->value); });
}

std::uint64_t parseSeed(std::string_view text) {
  const std::optional<WholeNumber> seed = parseWholeNumber(text);
  if (!seed || seed->tooLarge) {
    throw InputError("--seed " + printable(text) +
                     ": expected a whole number from 0 to 18446744073709551615");
  }
  return seed->value;
}

ShardChoice parseShard(std::string_view text) {
  const std::string where = "--shard " + printable(text) + ": ";
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw InputError(where + "expected K/N");
  const auto k = parseWholeNumber(text.substr(0, slash));
  // Everything after the first slash is N, so "1/2/3" offers "2/3" as one number. Whether K fits N
  // is left to makeShardChoice.
  const auto n = parseWholeNumber(text.substr(slash + 1));
  if (!k || !n) throw InputError(where + "expected K/N with whole numbers");
  if (k->tooLarge || n->tooLarge) {
    throw InputError(where + "K and N must be at most 18446744073709551615");
  }
  return inWords("--shard", text, [&] { return makeShardChoice(k->value, n->value); });
}

Setting parseSetting(std::string_view text) {
  const std::string where = "--set " + printable(text) + ": ";
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) throw InputError(where + "expected KEY=VALUE");
  const Key& key = keyOf(text.substr(0, eq), where);
  return {&key, numberOf(text.substr(eq + 1), where)};
}

void applySetting(std::string_view text, Aircraft& aircraft) {
  // Even one text goes through finish, so the two arrays of a table cannot be given by two calls;
  // they belong in one applySettings.
  applySettings({std::string(text)}, aircraft);
}

void applySettings(const std::vector<std::string>& texts, Aircraft& aircraft) {
  // settings takes the whole list before finish is called, so a table's two arrays need not be
  // complete until the end. This function assigns aircraft only in its last line, which a refused
  // text does not reach.
  AircraftSettings settings(aircraft);
  for (const std::string& text : texts) {
    const std::string where = "--set " + printable(text) + ": ";
    const std::size_t eq = text.find('=');
    const std::optional<TableArray> array =
        eq == std::string::npos ? std::nullopt : findTableArray(std::string_view(text).substr(0, eq));
    if (!array) {
      const Setting setting = parseSetting(text);
      inWords("--set", text, [&] { settings.apply(setting); });
      continue;
    }
    std::string_view list = trim(std::string_view(text).substr(eq + 1));
    // front and back are undefined on an empty text, so the length is tested first; two characters
    // also keep size() - 2 below from wrapping.
    if (list.size() < 2 || list.front() != '[' || list.back() != ']') {
      throw InputError(where + "expected " + array->fullName() + "=[V1,V2,...]");
    }
    list = trim(list.substr(1, list.size() - 2));
    TableSetting table{*array, {}};
    // "[]" leaves the values empty, where split would give one empty part for numberOf to read as
    // a number.
    if (!list.empty()) {
      for (const std::string_view part : split(list, ',')) table.values.push_back(numberOf(trim(part), where));
    }
    inWords("--set", text, [&] { settings.apply(table); });
  }
  aircraft = inWords("--set", "", [&] { return settings.finish(); });
}


// ---- optimize and sensitivity: constraints, boxes, columns ------------------


Constraint parseConstraint(std::string_view text) {
  const std::string where = "constraint '" + printable(text) + "': ";
  const std::size_t at = text.find_first_of("<>=");
  // The length is tested before text[at + 1] is read. For "alpha_max<=15" at is 9, so the column
  // is the first 9 characters and the limit starts at 11. The first sign found decides, so "=<" is
  // refused.
  if (at == std::string_view::npos || at + 1 >= text.size() ||
      (text[at] != '<' && text[at] != '>') || text[at + 1] != '=') {
    throw InputError(where + "expected COLUMN<=VALUE or COLUMN>=VALUE");
  }
  const std::string_view column = trim(text.substr(0, at));
  if (column.empty()) throw InputError(where + "no column before " + std::string(text.substr(at, 2)));
  // The column is named before the limit, whichever of the two is wrong.
  const ResultColumn& bounded = constraintColumn(column, text);
  const std::string_view limit = trim(text.substr(at + 2));
  const std::optional<double> v = parseNumber(limit);
  if (!v) throw InputError(where + "the limit " + notANumber(limit));
  return makeConstraint(bounded, text[at] == '<', *v, std::string(text));
}

Range parseBox(std::string_view argument, std::string_view option) {
  // parseRange's own refusal of an integer key speaks of a sample.
  const std::size_t eq = argument.find('=');
  // A missing '=' or an unknown key is passed over here because parseRange refuses both with its
  // own message.
  if (eq != std::string_view::npos) {
    const Key* key = findKey(argument.substr(0, eq));
    if (key != nullptr) {
      if (const auto refusal = searchRefusal(*key)) {
        throw InputError(std::string(option) + " " + printable(argument) + ": " + *refusal);
      }
    }
  }
  return parseRange(argument, option);
}

std::vector<const ResultColumn*> parseColumns(const std::string& text) {
  const std::vector<std::string> names = commaList(text);
  // Unlike inWords, this puts the prefix on whatever the error is about; worded leaves a message
  // about the whole without one.
  try {
    return sensitivityColumns(names);
  } catch (const InputError& e) {
    // The names come from one argument, whose text the message shows.
    throw InputError("--columns " + printable(text) + ": " + e.what());
  }
}

std::vector<const Key*> parseGradientKeys(const std::string& text, const vtol::Aircraft& aircraft) {
  if (text == "all") return gradientKeys(aircraft);
  // commaList would turn an empty text into one empty name, so this case is caught before it.
  if (text.empty()) throw InputError("an empty --gradient: name its keys, KEY,KEY,..., or all");
  const std::vector<std::string> names = commaList(text);
  try {
    return gradientKeys(names, aircraft);
  } catch (const InputError& e) {
    throw InputError("--gradient " + printable(text) + ": " + e.what());
  }
}

}  // namespace vtol::study
