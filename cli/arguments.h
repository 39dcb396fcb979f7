#pragma once

// The command line's text forms, read into the values that the layers below
// take; what a value may be is checked there, for every front end alike.

#include <string>
#include <string_view>
#include <vector>

#include "designs/sample.h"
#include "methods/field_error.h"
#include "methods/optimize.h"
#include "study/columns.h"

namespace vtol::study {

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

// A method's refusal in the command line's words: "--INPUT VALUE: REASON",
// or "--INPUT: REASON" when it is about no one value.
std::string withOption(const FieldError& error);

}  // namespace vtol::study
