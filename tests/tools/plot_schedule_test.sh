#!/usr/bin/env bash
# Cases for tools/plot-schedule, one per CTest test:
#   plot_schedule_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-study, TOOL the plot script. CMAKE names the cmake
# to use for the install case.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"
keep_temporary_files_here
export VTOL_STUDY=$program

# The tables of docs/run.md's worked example.
cat >tables.toml <<'TOML'
[schedule]
speeds = [0, 5, 10, 15, 20, 25]
alpha  = [-0.07, -0.06, -0.03, 0.0, 0.05, 0.1]

[forward_thrust]
speeds = [0, 10, 20, 30]
thrust = [40, 32, 26, 22]
TOML

# Prints the rows of gnuplot index N of a --data table, comments left out.
block() { awk -v n="$1" '/^$/ { if (++blank % 2 == 0) ++i; next } /^#/ { next } i == n' "$2"; }

expect_refusal() {
  local want=$1
  shift
  expect_one_line_failure "$tool" "$@"
  grep -qF "plot-schedule: $want" err.txt || fail "no '$want' in: $(cat err.txt)"
  [ ! -e out.png ] || fail "a picture was left"
  [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
}

case $name in
  png)
    "$tool" -o out.png tables.toml
    [ "$(png_signature out.png)" = 89504e470d0a1a0a ] || fail "no PNG"
    dims=$(png_dims out.png)
    [ "$dims" = 1000x620 ] || fail "out.png is $dims"
    "$tool" -o builtin.png
    [ "$(png_signature builtin.png)" = 89504e470d0a1a0a ] || fail "no PNG of the built-in aircraft"
    [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
    ;;

  data)
    "$tool" --data tables.toml >table.txt
    # The knots as given, the angle in degrees.
    [ "$(block 1 table.txt | awk '{ printf "%s %.6f;", $1, $2 }')" = \
      "0 -4.010705;5 -3.437747;10 -1.718873;15 0.000000;20 2.864789;25 5.729578;" ] ||
      fail "angle knots: $(block 1 table.txt)"
    [ "$(block 2 table.txt | tr '\n' ';')" = "0 40;10 32;20 26;30 22;" ] || fail "thrust knots: $(block 2 table.txt)"
    # The curves: linear between the knots, flat beyond the angle table's
    # last, over 0 to the last thrust knot (30 m/s, past run.max_speed), one
    # thrust in both balances. Each checked against the knots by hand.
    block 0 table.txt | awk '
      function near(a, b) { return a - b < 1e-7 && b - a < 1e-7 }
      { v = $1; d = 180 / atan2(0, -1)
        if (v == 7.5) { ++seen; if (!near($2, -0.045 * d)) bad = bad " angle at 7.5: " $2 }
        if (v == 12) { ++seen; if (!near($2, -0.018 * d)) bad = bad " angle at 12: " $2 }
        if (v > 25 && !near($2, 0.1 * d)) bad = bad " angle at " v ": " $2
        if (v == 15) { ++seen; if (!near($3, 29)) bad = bad " thrust at 15: " $3 }
        if ($3 != $4) bad = bad " two thrusts at " v
        if (v < last) bad = bad " speeds out of order at " v
        last = v; ++n }
      END { if (last != 30 || seen != 3 || n < 200) bad = bad " speeds end at " last ", " n " rows"
            if (bad) { print bad; exit 1 } }' || fail "the curves of the tables"
    ;;

  builtin)
    # Without tables: the cubic, the constant horizontal thrust and the
    # quadratic vertical one, to run.max_speed; no knots.
    "$tool" --data --set forward_thrust.horizontal=35 >table.txt
    [ -z "$(block 1 table.txt)$(block 2 table.txt)" ] || fail "knots without a table"
    block 0 table.txt | awk '
      function near(a, b) { return a - b < 1e-7 && b - a < 1e-7 }
      { v = $1; d = 180 / atan2(0, -1)
        if (!near($2, (-0.074 + 0.0004 * v + 0.000164 * v^2 + 0.000007 * v^3) * d)) bad = bad " angle at " v
        if ($3 != 35) bad = bad " horizontal thrust at " v
        if (!near($4, 39.85 - 1.0136 * v + 0.0145 * v^2)) bad = bad " vertical thrust at " v
        last = v }
      END { if (last != 25) bad = bad " speeds end at " last; if (bad) { print bad; exit 1 } }' ||
      fail "the built-in curves"
    # The angle at rest is the run's smallest, as vtol-study prints it.
    [ "$(block 0 table.txt | head -n 1 | awk '{ printf "%.6f", $2 }')" = -4.239888 ] || fail "the angle at rest"
    ;;

  refusals)
    expect_refusal "--set bogus=1: unknown key 'bogus'" --data --set bogus=1
    expect_refusal "cannot read" --data no-such.toml
    expect_refusal "cannot write no-such-dir/out.png: no such directory" -o no-such-dir/out.png tables.toml
    mkdir out.dir
    expect_refusal "cannot write out.dir: a directory" -o out.dir tables.toml
    expect_refusal "-o needs a PNG" -o
    GNUPLOT=no-such-gnuplot expect_refusal "gnuplot not found" -o out.png tables.toml
    VTOL_STUDY=no-such-vtol-study expect_refusal "vtol-study not found" -o out.png tables.toml
    "$tool" --help >help.txt
    grep -q '^  plot-schedule --data' help.txt || fail "no usage in --help"
    ;;

  install)
    "${CMAKE:-cmake}" --install "$(dirname "$program")" --prefix "$work/prefix" >/dev/null
    [ -x prefix/bin/plot-schedule ] || fail "bin/plot-schedule not installed"
    # The installed tool finds the vtol-study installed beside it.
    unset VTOL_STUDY
    prefix/bin/plot-schedule -o out.png tables.toml
    [ -s out.png ] || fail "no picture"
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
