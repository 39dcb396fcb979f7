#!/usr/bin/env bash
# Cases for tools/plot-optimum, one per CTest test:
#   plot_optimum_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-study, TOOL the plot script. CMAKE names the cmake
# to use for the install case.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"
keep_temporary_files_here

# The least-energy schedule and a coarse grid of its two keys.
optimum() {
  "$1" optimize --threads 2 --minimize transition_energy --vary schedule.a0=-0.3:0.1 \
    --vary schedule.a1=-0.01:0.03 --constraint 'alpha_max<=15' --constraint 'alpha_min>=-15' \
    >optimum.txt
  "$1" sweep --threads 2 --quiet --vary schedule.a0=-0.3:0.1:9 --vary schedule.a1=-0.01:0.03:7 >grid.csv
}

expect_refusal() {
  local want=$1
  shift
  expect_one_line_failure "$tool" "$@"
  grep -q "^plot-optimum: .*$want" err.txt || fail "no '$want' in: $(cat err.txt)"
  [ ! -e out.png ] || fail "a picture was left"
  [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
}

case $name in
  png)
    optimum "$program"
    "$tool" grid.csv optimum.txt out.png
    [ "$(png_signature out.png)" = 89504e470d0a1a0a ] || fail "no PNG"
    dims=$(png_dims out.png)
    [ "$dims" = 1100x860 ] || fail "out.png is $dims"
    [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
    ;;

  data)
    optimum "$program"
    "$tool" --data grid.csv optimum.txt >table.txt
    # 63 designs, a blank line after each of the first key's first eight values.
    [ "$(grep -c . table.txt)" -eq 63 ] || fail "not 63 designs: $(cat table.txt)"
    [ "$(grep -c '^$' table.txt)" -eq 8 ] || fail "not 8 blank lines"
    # Each design's objective is the sweep's where it is feasible. a0 = -0.3
    # and -0.25 are below -15 degrees at rest, so every design there that
    # ends in a transition breaks alpha_min>=-15.
    paste -d, <(grep . table.txt | tr ' ' ,) <(tail -n +2 grid.csv) | awk -F, '
      { kind = $4; outcome = $7; energy = $16; a0 = $1 + 0
        if (outcome != "transition" && kind != 2) { print "no transition, kind " kind ": " $0; bad = 1 }
        if (outcome == "transition" && a0 < -0.2618 && kind != 1) { print "kind " kind ": " $0; bad = 1 }
        if (kind == 0 && $3 != energy) { print "objective " $3 " for " energy; bad = 1 }
        if (kind != 0 && $3 != "NaN") { print "objective " $3 " where infeasible"; bad = 1 }
        if (kind == 0) ++feasible; if (kind == 1) ++broken }
      END { if (!feasible || !broken) { print "no feasible or no broken design"; bad = 1 }; exit bad }' ||
      fail "the table does not match the sweep"
    ;;

  refusals)
    optimum "$program"
    expect_refusal "expected GRID and OPTIMUM" grid.csv
    expect_refusal "cannot read nothing.txt" grid.csv nothing.txt
    expect_refusal "not what vtol-study optimize prints" grid.csv grid.csv out.png
    "$program" sweep --quiet --vary schedule.a1=-0.01:0.03:3 --vary schedule.a0=-0.3:0.1:3 >swapped.csv
    expect_refusal "its first keys are not schedule.a0 and schedule.a1" swapped.csv optimum.txt out.png
    "$program" optimize --minimize transition_energy --vary schedule.a0=-0.3:0.1 >one.txt
    expect_refusal "the optimum varies 1 keys; the map needs 2" grid.csv one.txt out.png
    GNUPLOT=no-such-gnuplot expect_refusal "gnuplot not found" grid.csv optimum.txt out.png
    ;;

  install)
    "${CMAKE:-cmake}" --install "$(dirname "$program")" --prefix "$work/prefix" >/dev/null
    [ -x prefix/bin/plot-optimum ] || fail "bin/plot-optimum not installed"
    optimum prefix/bin/vtol-study
    prefix/bin/plot-optimum grid.csv optimum.txt out.png
    [ -s out.png ] || fail "no picture"
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
