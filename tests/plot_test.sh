#!/usr/bin/env bash
# Cases for tools/plot-transition, one per CTest test:
#   plot_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-transition, TOOL the plot script. CMAKE names the
# cmake to use for the install case.
set -euo pipefail
name=$1
program=$2
tool=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/plot-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The program's real output, made once per case.
"$program" >trace.txt

# A PNG file with the size the tool draws at.
expect_png() {
  local f=$1
  [ -s "$f" ] || fail "$f missing or empty"
  [ "$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$f has no PNG signature"
  [ "$(od -An -j12 -N4 -c "$f" | tr -d ' \n')" = IHDR ] || fail "$f has no IHDR chunk first"
  local dims
  dims=$(od -An -j16 -N8 -tu1 "$f" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }')
  [ "$dims" = 1000x1200 ] || fail "$f is $dims, not 1000x1200"
  [ "$(wc -c <"$f")" -gt 20000 ] || fail "$f is too small to hold three panels"
}

# Runs the tool expecting failure: a non-zero status, one line on standard
# error that starts with the tool's name and contains $1, and no picture.
expect_refusal() {
  local want=$1
  shift
  local status=0
  "$@" >out.txt 2>err.txt || status=$?
  [ "$status" -ne 0 ] || fail "exit status 0 for: $*"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "expected one line on stderr, got: $(cat err.txt)"
  grep -q "^plot-transition: .*$want" err.txt || fail "message lacks '$want': $(cat err.txt)"
  [ ! -e out.png ] || fail "out.png left behind"
  [ -z "$(ls -A | grep -v -e '^trace.txt$' -e '^out.txt$' -e '^err.txt$' -e '^input')" ] ||
    fail "files left behind: $(ls -A)"
}

# Rows of the extracted table, without its header.
rows() { "$tool" --data "$1" | grep -v '^#'; }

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
  no_output_directory) expect_refusal "no such directory" "$tool" trace.txt nowhere/out.png ;;

  truncated_within_step | truncated_before_summary | truncated_within_line)
    case $name in
      truncated_within_step) head -n 1000 trace.txt >input.txt; steps=111 ;;
      truncated_before_summary) head -n 2880 trace.txt >input.txt; steps=320 ;;
      # The cut falls inside a step line: that step is not complete.
      truncated_within_line) head -c 100236 trace.txt >input.txt; steps=$(($(wc -l <input.txt) / 9)) ;;
    esac
    "$tool" input.txt out.png 2>err.txt || fail "status $? for a truncated trace"
    expect_png out.png
    grep -q "plotting its $steps complete steps; the summary line is missing" err.txt ||
      fail "warning: $(cat err.txt)"
    [ "$(rows input.txt 2>/dev/null | wc -l)" -eq $((steps + 1)) ] || fail "rows for $steps steps"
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
