#pragma once

// What an objective or a constraint takes of a result column: its value at
// the design itself (the nominal one), or a statistic of its values over the
// design's conditions, the draws of its uncertain keys (methods/robust.h).

namespace vtol::study {

struct Statistic {
  enum class Kind {
    nominal,     // the column at the design itself
    mean,        // over the conditions
    sd,          // divided by n - 1
    percentile,  // percent p, linear between order statistics, as stats
    meanPlusSd,  // mean + k sd
    // Of a constraint COLUMN<=LIMIT (or >=) that may break in at most a
    // fraction p of the conditions: the order statistic that lies within the
    // limit exactly when the fraction beyond it is at most p.
    chance,
  };
  Kind kind = Kind::nominal;
  double p = 0.0;  // percentile: the percent, in (0, 100); chance: the fraction, in [0, 1)
  double k = 0.0;  // meanPlusSd
};

}  // namespace vtol::study
