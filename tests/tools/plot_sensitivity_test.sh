#!/usr/bin/env bash
# Cases for tools/plot-sensitivity, one per CTest test:
#   plot_sensitivity_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-study, TOOL the plot script. CMAKE names the cmake
# to use for the install case.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"
keep_temporary_files_here

indices() { "$program" sensitivity --threads 2 --quiet --bootstrap 100 --output - "$@"; }

# A PNG of the size the tool draws for COLUMNS panels of up to six keys.
expect_png() {
  local f=$1 size=920x$((300 * $2 + 90))
  [ -s "$f" ] || fail "$f missing or empty"
  [ "$(png_signature "$f")" = 89504e470d0a1a0a ] || fail "$f has no PNG signature"
  local dims
  dims=$(png_dims "$f")
  [ "$dims" = "$size" ] || fail "$f is $dims, not $size"
  [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
}

# A non-zero status, one line on standard error that starts with the tool's
# name and contains $1, and no picture.
expect_refusal() {
  local want=$1
  shift
  expect_one_line_failure "$@"
  grep -qF -- "$want" err.txt || fail "message for $* lacks '$want': $(cat err.txt)"
  grep -q '^plot-sensitivity: ' err.txt || fail "message does not start with the tool's name: $(cat err.txt)"
  [ ! -e out.png ] || fail "out.png left behind"
  [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
}

case $name in
  png)
    indices --vary airframe.mass=normal:25:1 --vary rotors.diameter=0.4:0.6 --vary \
      air.density=triangular:1.05:1.2:1.225 --samples 64 >input.csv
    "$tool" input.csv out.png
    expect_png out.png 4
    ;;

  data)
    # One block per column, a line per key, NaN where the CSV has no value.
    "$program" sensitivity --quiet --vary airframe.mass=20:30 --vary rotors.diameter=0.4:0.6 \
      --samples 32 --columns transition_time,peak_power --bootstrap 0 --output - >input.csv
    "$tool" --data input.csv >out.txt
    [ "$(grep -c . out.txt)" -eq 4 ] || fail "expected 4 rows: $(cat out.txt)"
    [ "$(grep -c '^$' out.txt)" -eq 2 ] || fail "expected the columns two blank lines apart"
    awk -F'\t' 'NF && ($1 != ($2 == "airframe.mass" ? 1 : 2) || $4 != "NaN" || $3 == "NaN") { bad = 1 }
                END { exit bad }' out.txt || fail "rows: $(cat out.txt)"
    "$tool" --data - <input.csv | cmp -s - out.txt || fail "standard input gives another table"
    ;;

  missing)
    # A column without indices gets a panel that says why.
    indices --vary airframe.mass=20:45 --samples 32 --columns transition_time,peak_power \
      2>/dev/null >input.csv
    "$tool" input.csv out.png
    expect_png out.png 2
    # The panel says why, from the CSV's note, naming the outcome.
    "$tool" --data input.csv >/dev/null
    grep -q 'transition_time: [0-9]* of 96 designs have no value (step_limit' input.csv ||
      fail "no note in the CSV: $(cat input.csv)"
    # A CSV of an earlier version, without the note, is read too.
    cut -d, -f1-11 input.csv >old.csv
    "$tool" old.csv out.png
    expect_png out.png 2
    ;;

  refusals)
    good=$(indices --vary airframe.mass=20:30 --samples 32 --columns peak_power)
    printf 'a,b\n1,2\n' >input-header.csv
    expect_refusal "input-header.csv: line 1: not the CSV of vtol-study sensitivity" \
      "$tool" input-header.csv out.png
    printf '%s\n' "$good" | sed '2s/,0,$/,x,/' >input-count.csv
    expect_refusal "line 2: missing: 'x' is not a count" "$tool" input-count.csv out.png
    printf '%s\n' "$good" | sed '2s/^peak_power,airframe.mass,[^,]*/peak_power,airframe.mass,abc/' >input-number.csv
    expect_refusal "line 2: field 3: 'abc' is not a number" "$tool" input-number.csv out.png
    head -n 1 <<<"$good" >input-alone.csv
    expect_refusal "no indices: the CSV has a header alone" "$tool" input-alone.csv out.png
    : >input-empty.csv
    expect_refusal "empty" "$tool" input-empty.csv out.png
    expect_refusal "cannot read nowhere.csv: no such file" "$tool" nowhere.csv out.png
    expect_refusal "no indices file given" "$tool"
    GNUPLOT=/nonexistent/gnuplot expect_refusal "install the Debian package gnuplot-nox" \
      "$tool" input-alone.csv out.png
    ;;

  install)
    "${CMAKE:-cmake}" --install "$(dirname "$program")" --prefix "$work/prefix" >/dev/null
    [ -x prefix/bin/plot-sensitivity ] || fail "bin/plot-sensitivity not installed"
    prefix/bin/vtol-study sensitivity --quiet --vary airframe.mass=20:30 --samples 256 \
      --output - | prefix/bin/plot-sensitivity - out.png
    expect_png out.png 4
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
