#!/usr/bin/env bash
# Cases for tools/plot-transition, one per CTest test:
#   plot_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-transition, TOOL the plot script. CMAKE names the
# cmake to use for the install case.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"

# The program's real output, made once per case.
"$program" >trace.txt

# A PNG file with the size the tool draws at.
expect_png() {
  local f=$1
  [ -s "$f" ] || fail "$f missing or empty"
  [ "$(png_signature "$f")" = 89504e470d0a1a0a ] || fail "$f has no PNG signature"
  [ "$(od -An -j12 -N4 -c "$f" | tr -d ' \n')" = IHDR ] || fail "$f has no IHDR chunk first"
  local dims
  dims=$(png_dims "$f")
  [ "$dims" = 1000x1200 ] || fail "$f is $dims, not 1000x1200"
  [ "$(wc -c <"$f")" -gt 20000 ] || fail "$f is too small to hold three panels"
}

# Runs the tool expecting failure: a non-zero status, one line on standard
# error that starts with the tool's name and contains $1, and no picture.
expect_refusal() {
  local want=$1
  shift
  expect_one_line_failure "$@"
  grep -q "^plot-transition: .*$want" err.txt || fail "message lacks '$want': $(cat err.txt)"
  [ ! -e out.png ] || fail "out.png left behind"
  [ -z "$(ls -A | grep -v -e '^trace.txt$' -e '^out.txt$' -e '^err.txt$' -e '^input')" ] ||
    fail "files left behind: $(ls -A)"
}

# Rows of the extracted table, without its header.
rows() { "$tool" --data "$1" | grep -v '^#'; }

# A series as vtol-study writes it: numbers in shortest form, every column
# with values of its own (so that a column read in place of another shows),
# and a non-finite w and power left empty in the last row.
series_header='t(s),v(m/s),x(m),w(J),acceleration(m/s^2),alpha(deg),lift(N),drag(N),thrust(N),power(W),propulsor_power(W),propulsor_energy(J)'
write_series() {
  cat >"$1" <<EOF
$series_header
0,0,0,0,1.9322847,-4.23988,0,0,248.877325,2073.5,296.1,0
0.05,0.0966,0.0024,103.675,1.93,-4.2,0.01,0.002,248.8,2073,297.5,14.8
0.1,0.19,0.0097,207.3,1.92,-4.1,0.03,0.009,248.7,2072,298.9,29.7
0.15,0.29,0.0218,,1.2e-07,-4.0,0.07,0.02,248.5,,300.4,44.7
EOF
}

# The comma locale, or exit 77 (a skip for CTest); a failure instead where
# VTOL_REQUIRE_LOCALE=1 says the locale was made for the tests.
need_comma_locale() {
  [ "$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" != , ] || return 0
  [ "${VTOL_REQUIRE_LOCALE:-}" != 1 ] ||
    fail "no de_DE.UTF-8 locale, but VTOL_REQUIRE_LOCALE=1 requires it (LOCPATH=${LOCPATH:-})"
  echo "skipped: no de_DE.UTF-8 locale on this machine"
  exit 77
}

case $name in
  png_from_program)
    "$program" | "$tool" - out.png 2>err.txt
    expect_png out.png
    [ ! -s err.txt ] || fail "complete trace gave: $(cat err.txt)"
    "$tool" trace.txt
    expect_png transition.png
    ;;

  data)
    rows trace.txt >rows.txt
    [ "$(wc -l <rows.txt)" -eq 321 ] || fail "$(wc -l <rows.txt) rows, not 321 (rest + 320 steps)"
    read -r t v alpha lift thrust drag w x < <(sed -n 1p rows.txt)
    [ "$t $v $w $x" = "0.000000 0.000000 0.000000 0.000000" ] || fail "rest row: $(sed -n 1p rows.txt)"
    [ "$thrust $lift" = "248.877325 0.000000" ] || fail "rest forces: $(sed -n 1p rows.txt)"
    read -r t v alpha lift thrust drag w x < <(sed -n 2p rows.txt)
    [ "$t $v $x" = "0.050000 0.096625 0.002416" ] || fail "first step: $(sed -n 2p rows.txt)"
    read -r t v alpha lift thrust drag w x < <(tail -n 1 rows.txt)
    [ "$t $v $x" = "16.000000 19.550108 191.526682" ] || fail "last step: $(tail -n 1 rows.txt)"
    [ "$alpha $lift $thrust $w" = "2.796448 245.992350 0.000000 19.762021" ] ||
      fail "last step, fourth evaluation: $(tail -n 1 rows.txt)"
    ;;

  # The table and the picture do not depend on the caller's locale.
  comma_locale)
    need_comma_locale
    write_series input.csv
    for f in trace.txt input.csv; do
      "$tool" --data "$f" >c.txt
      LC_ALL=de_DE.UTF-8 "$tool" --data "$f" >de.txt
      cmp -s c.txt de.txt || fail "$f: table under de_DE.UTF-8: $(diff c.txt de.txt | head -n 4)"
      "$tool" "$f" c.png
      LC_ALL=de_DE.UTF-8 "$tool" "$f" de.png
      cmp -s c.png de.png || fail "$f: picture under de_DE.UTF-8 differs"
    done
    ;;

  # What umask 022, 027, 077 and 002 give a new file.
  umask_mode)
    for mode in 022:644 027:640 077:600 002:664; do
      (umask "${mode%:*}" && "$tool" trace.txt "out-${mode%:*}.png")
      [ "$(stat -c %a "out-${mode%:*}.png")" = "${mode#*:}" ] ||
        fail "umask ${mode%:*}: mode $(stat -c %a "out-${mode%:*}.png"), not ${mode#*:}"
    done
    ;;

  too_many_arguments)
    expect_refusal "too many arguments" "$tool" trace.txt out.png extra
    expect_refusal "too many arguments" "$tool" --data trace.txt extra
    ;;

  missing_file) expect_refusal "no such file" "$tool" nowhere.txt out.png ;;
  directory) mkdir input.d && expect_refusal "is a directory" "$tool" input.d out.png ;;
  empty_file) : >input.txt && expect_refusal "no complete step" "$tool" input.txt out.png ;;
  not_a_trace)
    printf 'Hello\nthis is not a trace\n' >input.txt
    expect_refusal "line 1: not a line of a vtol-transition trace: Hello" "$tool" input.txt out.png
    ;;
  damaged_trace)
    sed 5d trace.txt >input.txt
    expect_refusal "line 5: expected" "$tool" input.txt out.png
    ;;
  summary_within_step)
    { head -n 48 trace.txt && tail -n 1 trace.txt && tail -n +49 trace.txt; } >input.txt
    expect_refusal "line 49: summary line in the middle of a step" "$tool" input.txt out.png
    ;;
  # Whether what follows the summary is text or another whole trace.
  text_after_summary)
    { cat trace.txt && echo "Done."; } >input-text.txt
    expect_refusal "line 2882: text after the summary line" "$tool" input-text.txt out.png
    cat trace.txt trace.txt >input-twice.txt
    expect_refusal "line 2882: text after the summary line" "$tool" input-twice.txt out.png
    ;;
  no_gnuplot)
    GNUPLOT=/nonexistent/gnuplot expect_refusal "install the Debian package gnuplot-nox" \
      "$tool" trace.txt out.png
    ;;
  gnuplot_fails_midway)
    # A gnuplot that writes half a picture, then fails.
    printf '#!/bin/sh\nprintf "\\211PNG half" >"$4"\necho "cairo: out of memory" >&2\nexit 1\n' >input-gnuplot
    chmod +x input-gnuplot
    GNUPLOT=$PWD/input-gnuplot expect_refusal "gnuplot failed" "$tool" trace.txt out.png
    ;;
  gnuplot_writes_nothing)
    printf '#!/bin/sh\nexit 0\n' >input-gnuplot
    chmod +x input-gnuplot
    GNUPLOT=$PWD/input-gnuplot expect_refusal "gnuplot wrote no picture" "$tool" trace.txt out.png
    ;;
  no_output_directory) expect_refusal "no such directory" "$tool" trace.txt nowhere/out.png ;;
  output_is_directory)
    mkdir input-dir.png
    expect_refusal "cannot write input-dir.png: is a directory" "$tool" trace.txt input-dir.png
    [ -z "$(ls -A input-dir.png)" ] || fail "files left in the directory: $(ls -A input-dir.png)"
    ;;

  truncated_within_step | truncated_before_summary | truncated_within_line | truncated_within_first_line)
    cut="cut off within a step"
    case $name in
      truncated_within_step) head -n 1000 trace.txt >input.txt; steps=111 ;;
      truncated_before_summary) head -n 2880 trace.txt >input.txt; steps=320; cut="cut off after a step" ;;
      # The cut falls inside a step line: that step is not complete.
      truncated_within_line) head -c 100236 trace.txt >input.txt; steps=$(($(wc -l <input.txt) / 9)) ;;
      # Without its partial line the input ends on a whole step, but the
      # next one had begun.
      truncated_within_first_line)
        head -c $(($(head -n 450 trace.txt | wc -c) + 12)) trace.txt >input.txt; steps=50 ;;
    esac
    "$tool" input.txt out.png 2>err.txt || fail "status $? for a truncated trace"
    expect_png out.png
    [ "$(cat err.txt)" = "plot-transition: warning: trace $cut: plotting its $steps complete steps; the summary line is missing" ] ||
      fail "warning: $(cat err.txt)"
    [ "$(rows input.txt 2>/dev/null | wc -l)" -eq $((steps + 1)) ] || fail "rows for $steps steps"
    ;;

  series_png)
    write_series input.csv
    "$tool" input.csv out.png 2>err.txt
    expect_png out.png
    [ ! -s err.txt ] || fail "complete series gave: $(cat err.txt)"
    ;;
  # One row per state, in the table's columns: t, v, alpha, lift, thrust,
  # drag, w in kJ, x.
  # A series written before the propulsor's two columns draws the same table.
  series_data)
    write_series input.csv
    cut -d, -f1-10 input.csv >input-earlier.csv
    "$tool" --data input-earlier.csv >table-earlier.txt
    "$tool" --data input.csv >table.txt
    diff table-earlier.txt table.txt >diff.txt || fail "earlier series: $(cat diff.txt)"
    cat >want.txt <<'EOF'
# t(s) v(m/s) alpha(deg) lift(N) thrust(N) drag(N) w(kJ) x(m)
0.000000 0.000000 -4.239880 0.000000 248.877325 0.000000 0.000000 0.000000
0.050000 0.096600 -4.200000 0.010000 248.800000 0.002000 0.103675 0.002400
0.100000 0.190000 -4.100000 0.030000 248.700000 0.009000 0.207300 0.009700
0.150000 0.290000 -4.000000 0.070000 248.500000 0.020000 nan 0.021800
EOF
    diff want.txt table.txt >diff.txt || fail "table: $(cat diff.txt)"
    ;;
  # The weight line is drawn at the given weight, default the built-in
  # aircraft's; a fake gnuplot shows what the tool hands it.
  series_weight)
    write_series input.csv
    printf '#!/bin/sh\necho "$5" >>weights.txt\nprintf "\\211PNG" >"$4"\n' >input-gnuplot
    chmod +x input-gnuplot
    GNUPLOT=$PWD/input-gnuplot "$tool" input.csv out.png
    GNUPLOT=$PWD/input-gnuplot "$tool" --weight 300 input.csv out.png
    GNUPLOT=$PWD/input-gnuplot "$tool" --weight=2.5e2 input.csv out.png
    [ "$(tr '\n' ' ' <weights.txt)" = "245.25 300 250 " ] || fail "weights: $(cat weights.txt)"
    "$tool" --weight 300 input.csv heavy.png
    "$tool" input.csv default.png
    ! cmp -s heavy.png default.png || fail "the weight does not change the picture"
    ;;
  series_bad_weight)
    write_series input.csv
    for w in abc 0 -245.25 1e999 1e-400 inf nan "" 12N; do
      expect_refusal "not a positive number of newtons: $w" "$tool" --weight "$w" input.csv out.png
    done
    expect_refusal "needs a value" "$tool" input.csv out.png --weight
    ;;
  # Each case: the fault, and the message it must give.
  series_malformed)
    write_series input-good.csv
    while IFS='|' read -r fault want; do
      case $fault in
        header_only) head -n 1 input-good.csv >input.csv ;;
        header_only_no_line_end) printf '%s' "$series_header" >input.csv ;;
        short_row) sed '3s/,14.8$//' input-good.csv >input.csv ;;
        long_row) sed '2s/$/,1/' input-good.csv >input.csv ;;
        not_a_number) sed '4s/^0.1,/0.1s,/' input-good.csv >input.csv ;;
        comma_decimal) sed '3s/^0.05,0.0966,/0.05,0,0966,/' input-good.csv >input.csv ;;
        other_header) sed '1s/,propulsor_energy(J)$//' input-good.csv >input.csv ;;
      esac
      expect_refusal "$want" "$tool" input.csv out.png
      rm -f input.csv
    done <<'EOF'
header_only|line 1: the series has no data row after its header
header_only_no_line_end|line 1: the series has no data row after its header
short_row|line 3: expected 12 comma-separated fields, found 11
long_row|line 2: expected 12 comma-separated fields, found 13
not_a_number|line 4: field 1 (t(s)) is not a number: 0.1s
comma_decimal|line 3: expected 12 comma-separated fields, found 13
other_header|line 1: not the header of a vtol-study series
EOF
    ;;
  series_cut_off)
    write_series input.csv
    head -c -20 input.csv >input-cut.csv
    "$tool" input-cut.csv out.png 2>err.txt || fail "status $? for a cut-off series"
    expect_png out.png
    [ "$(cat err.txt)" = "plot-transition: warning: series cut off within a row: plotting its 3 complete rows" ] ||
      fail "warning: $(cat err.txt)"
    [ "$(rows input-cut.csv 2>/dev/null | wc -l)" -eq 3 ] || fail "rows: $(rows input-cut.csv)"
    ;;

  install)
    "${CMAKE:-cmake}" --install "$(dirname "$program")" --prefix "$work/prefix" >/dev/null
    [ -x prefix/bin/vtol-transition ] || fail "bin/vtol-transition not installed"
    [ -x prefix/bin/plot-transition ] || fail "bin/plot-transition not installed"
    prefix/bin/vtol-transition | prefix/bin/plot-transition - out.png
    expect_png out.png
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
