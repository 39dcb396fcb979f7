#pragma once

// The text of vtol-study's arguments read into the values that designs/ and
// study/ take. Each function splits its text into names and numbers, hands
// them to the value's constructor, and puts the flag (and the text, for a
// message about the argument) before a refusal from below, so that the
// command line names its flags where the layers below name none. Each
// throws InputError.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "designs/grid.h"
#include "designs/sample.h"
#include "designs/shard.h"
#include "methods/optimize.h"
#include "model/aircraft.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/keys.h"

namespace vtol::study {

// The message of e, from a value of flag given as text, in the command
// line's words: the flag (and the text, for a message about the argument)
// first, and the advice in terms of the command line's flags. An error that
// names its input itself is worded for that input's option, "--INPUT VALUE"
// or "--INPUT", whatever flag and text say: a method's check of its whole
// request names the input at fault.
std::string worded(const InputError& e, std::string_view flag = {}, std::string_view text = {});

// make(), its refusal worded for flag and text.
template <typename Make>
auto inWords(std::string_view flag, std::string_view text, Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const InputError& e) {
    throw InputError(worded(e, flag, text));
  }
}

// Whether the text after "KEY=" names a distribution: it begins with a word
// of letters, in any case, and a colon, the word not one that reads as a
// number (inf, infinity, nan); parseRange refuses an unknown one.
bool isDistribution(std::string_view text);

// Whether an argument of --vary is sampled: a range, KEY=FROM:TO with one
// colon after the key, or a distribution. Anything else is read as a grid's
// axis.
bool isRange(std::string_view argument);

// KEY=uniform:LOW:HIGH:COUNT, the name in any case: a grid's COUNT given to
// the sampled form.
bool isUniformWithCount(std::string_view argument);

// "KEY=FROM:TO" (or "KEY=uniform:FROM:TO"), or a distribution,
// "KEY=normal:MEAN:SD[:LOW:HIGH]", "KEY=lognormal:MEAN:SD[:LOW:HIGH]" or
// "KEY=triangular:LOW:MODE:HIGH", the name in any case; flag names the
// argument in messages.
Range parseRange(std::string_view argument, std::string_view flag = "--vary");

// "KEY=FROM:TO:COUNT" or "KEY=V1,V2,...", of --vary.
Axis parseAxis(std::string_view argument);

// "sobol:N", "lhs:N" or "random:N", of --sample.
SampleSize parseSampleSize(std::string_view text);

// A whole number from 0 to 2^64 - 1, of --seed.
std::uint64_t parseSeed(std::string_view text);

// "K/N", of --shard.
ShardChoice parseShard(std::string_view text);

// "KEY=VALUE", of --set.
Setting parseSetting(std::string_view text);

// Applies one "KEY=VALUE" of --set.
void applySetting(std::string_view text, Aircraft& aircraft);

// "all", every key of the aircraft with a derivative, or "KEY,KEY,...", of
// --gradient; each key as gradientKeys checks it. Throws InputError
// "--gradient TEXT: ..." naming the key.
std::vector<const Key*> parseGradientKeys(const std::string& text, const Aircraft& aircraft);

// Applies the --set arguments in order, as AircraftSettings does: each
// "KEY=VALUE", or "ARRAY=[V1,V2,...]" for one of a table's two arrays
// (schedule.speeds, schedule.alpha, forward_thrust.speeds,
// forward_thrust.thrust), given with its partner.
void applySettings(const std::vector<std::string>& texts, Aircraft& aircraft);

// ---- optimize and sensitivity: constraints, boxes, columns ------------------

// "alpha_max<=15", "peak_power(W) >= 1e3": a column with or without its unit,
// <= or >=, and a finite number, spaces allowed around each; the text is kept
// as given, for messages and output. Throws InputError naming the constraint.
Constraint parseConstraint(std::string_view text);

// --vary KEY=FROM:TO (or KEY=uniform:FROM:TO) as parseRange reads it, with
// the search's own reason for refusing an integer key; option names the
// argument in messages. Throws InputError.
Range parseBox(std::string_view argument, std::string_view option = "--vary");

// --columns "C1,C2,...": result-column names, with or without their units.
// Throws InputError "--columns TEXT: ..." naming the unknown column or the
// one named twice.
std::vector<const ResultColumn*> parseColumns(const std::string& text);

}  // namespace vtol::study
