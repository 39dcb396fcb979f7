/*
 * Turns the text of an objective or a constraint into a column, a statistic and, for a constraint,
 * a limit. Both parsers cut the text with callAt(), which parts NAME(ARGUMENT) from what follows,
 * and share statisticIn(), to which each hands its own column lookup so that errors name the right
 * text. Text that turns out to be no statistic goes to the plain-column parsers. The pieces are
 * views into the caller's text, which must stay alive during the parse.
 */
#include "cli/robust_arguments.h"

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "NAME(COLUMN)" at the start of text: NAME and COLUMN, and what follows.
struct Call {
  std::string_view name;
  std::string_view argument;
  std::string_view rest;
};

// Counts parentheses from the first '(' until the depth is back to 0. In "mean(energy(J))<=5" the
// depth rises to 2 and reaches 0 at the second ')', so the argument is "energy(J)" and the rest
// "<=5". Text without a '(' gives nothing; one left open throws.
std::optional<Call> callAt(std::string_view text, const std::string& where) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  // The ')' that closes it: a column may be named with its unit, "energy(J)".
  std::size_t close = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    if (depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) throw InputError(where + "a '(' without its ')'");
  return Call{trim(text.substr(0, open)), trim(text.substr(open + 1, close - open - 1)),
              trim(text.substr(close + 1))};
}

double numberIn(std::string_view text, const std::string& where, const char* what) {
  const std::optional<double> v = parseNumber(trim(text));
  if (!v) throw InputError(where + what + " " + notANumber(trim(text)));
  if (!std::isfinite(*v)) throw InputError(where + what + " must be a finite number");
  return *v;
}

// A statistic of a column, its column looked up by column(name).
template <typename Lookup>
std::optional<Objective> statisticIn(std::string_view text, const std::string& where,
                                     Lookup column) {
  const std::optional<Call> call = callAt(text, where);
  // A column named with its unit, "energy(J)", is no statistic: the plain
  // column's reading takes it, and words a wrong unit as it always has.
  if (!call || findResultColumn(call->name) != nullptr) return std::nullopt;
  Objective o;
  if (call->name == "mean") {
    o.statistic.kind = Statistic::Kind::mean;
  } else if (call->name == "sd") {
    o.statistic.kind = Statistic::Kind::sd;
  } else if (call->name.size() > 1 && call->name[0] == 'p') {
    o.statistic.kind = Statistic::Kind::percentile;
    // "p97.5" gives 97.5. A bare "p" is too short for this branch and ends as an unknown
    // statistic.
    o.statistic.p = numberIn(call->name.substr(1), where, "the percentile");
    if (!(o.statistic.p > 0.0 && o.statistic.p < 100.0)) {
      throw InputError(where + "the percentile must lie between 0 and 100");
    }
  } else {
    throw InputError(where + "unknown statistic '" + printable(call->name) +
                     "': expected mean, sd, pNN (a percentile) or prob");
  }
  o.column = &column(call->argument);
  if (call->rest.empty()) return o;
  // mean(C)+K*sd(C) or mean(C)-K*sd(C)
  const std::string_view rest = call->rest;
  const std::size_t star = rest.find('*');
  // rest is not empty here, so rest[0] exists.
  if (o.statistic.kind != Statistic::Kind::mean || (rest[0] != '+' && rest[0] != '-') ||
      star == std::string_view::npos) {
    throw InputError(where + "expected mean(C), sd(C), pNN(C) or mean(C)+K*sd(C)");
  }
  // In "+2*sd(energy)" star is 2, so K is the text between the sign and the star, "2".
  const double k = numberIn(rest.substr(1, star - 1), where, "K");
  const std::optional<Call> sd = callAt(rest.substr(star + 1), where);
  if (!sd || sd->name != "sd" || !sd->rest.empty()) {
    throw InputError(where + "expected mean(C)+K*sd(C)");
  }
  // Compared by address, so two spellings that look up the same entry count as one column.
  if (&column(sd->argument) != o.column) {
    throw InputError(where + "mean and sd of different columns; expected mean(C)+K*sd(C)");
  }
  o.statistic.kind = Statistic::Kind::meanPlusSd;
  // The sign goes into k, so one kind serves both forms: "mean(C)-2*sd(C)" gives k = -2.
  o.statistic.k = rest[0] == '-' ? -k : k;
  return o;
}

}  // namespace

Objective parseObjective(std::string_view text) {
  const std::string where = "objective '" + printable(text) + "': ";
  if (auto o = statisticIn(trim(text), where,
                           [&](std::string_view name) -> const ResultColumn& {
                             try {
                               return objectiveColumn(name);
                             } catch (const InputError& e) {
                               // Steps over the leading "objective: " of the caught message, since
                               // where already names the objective with its text. This relies on
                               // objectiveColumn() starting its messages with exactly that prefix.
                               throw InputError(where + (e.what() + std::string_view("objective: ").size()));
                             }
                           })) {
    return *o;
  }
  return {&objectiveColumn(text), {}};
}

// The forms are tried in order: prob(...) first, as statisticIn() does not read it, then plain
// columns, with or without a unit in parentheses, and last the statistics.
Constraint parseAnyConstraint(std::string_view text) {
  const std::string where = "constraint '" + printable(text) + "': ";
  const std::string_view t = trim(text);
  const auto column = [&](std::string_view name) -> const ResultColumn& {
    return constraintColumn(name, text);
  };
  if (t.substr(0, 4) == "prob" && trim(t.substr(4)).substr(0, 1) == "(") {
    const std::optional<Call> call = callAt(t, where);
    const std::size_t at = call->argument.find_first_of("<>");
    // Only a strict comparison is taken inside prob(). With nothing after the sign, substr() gives
    // an empty view, and numberIn() then judges the missing value.
    if (at == std::string_view::npos || call->argument.substr(at + 1, 1) == "=") {
      throw InputError(where + "expected prob(COLUMN>VALUE)<=P or prob(COLUMN<VALUE)<=P");
    }
    const ResultColumn& c = column(trim(call->argument.substr(0, at)));
    const double beyond = numberIn(call->argument.substr(at + 1), where, "the value");
    if (call->rest.substr(0, 2) != "<=") {
      throw InputError(where + "expected prob(...)<=P: a probability is bounded from above");
    }
    const double p = numberIn(call->rest.substr(2), where, "the probability");
    // 0 is allowed and lets no condition break the bound; 1 is refused, as it would exclude
    // nothing.
    if (!(p >= 0.0 && p < 1.0)) {
      throw InputError(where + "the probability must be at least 0 and below 1");
    }
    // The comparison turns round: prob() names the breaking side, the constraint the side to keep.
    // "prob(alpha_max>15)<=0.05" becomes alpha_max<=15 with p = 0.05, so '>' here makes the same
    // upper bound as '<' does for a statistic below.
    Constraint out = makeConstraint(c, call->argument[at] == '>', beyond, std::string(text));
    out.statistic.kind = Statistic::Kind::chance;
    out.statistic.p = p;
    return out;
  }
  if (t.find('(') == std::string_view::npos) return parseConstraint(text);
  const std::optional<Call> call = callAt(t, where);
  if (findResultColumn(call->name) != nullptr) return parseConstraint(text);
  // The comparison is sought after the last ')', which for mean(C)+K*sd(C) is the one that closes
  // sd. In "p95(alpha_max)<=15" close is 13 and at is 14, so the limit starts at 16.
  const std::size_t close = t.rfind(')');
  const std::size_t at = t.find_first_of("<>", close);
  if (at == std::string_view::npos || at + 1 >= t.size() || t[at + 1] != '=') {
    throw InputError(where + "expected STATISTIC<=VALUE or STATISTIC>=VALUE");
  }
  // Holds a value whenever it returns: the text up to at still has its '(' and a name that is no
  // column, the two cases in which statisticIn() gives nothing.
  const std::optional<Objective> s = statisticIn(t.substr(0, at), where, column);
  const double limit = numberIn(t.substr(at + 2), where, "the limit");
  Constraint out = makeConstraint(*s->column, t[at] == '<', limit, std::string(text));
  out.statistic = s->statistic;
  return out;
}

}  // namespace vtol::study
