#!/usr/bin/env bash
# Cases for tools/plot-sweep, one per CTest test:
#   plot_sweep_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-study, TOOL the plot script. CMAKE names the cmake
# to use for the install case. Status 77 means the case cannot run here.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"
keep_temporary_files_here
# The tool reads a sweep's columns from the program under test.
export VTOL_STUDY=$program

sweep() { "$program" sweep --threads 2 --quiet "$@"; }

# A PNG file of the size the tool draws at for a picture: 1 (a line), 2 (a
# map), scatter, or panels of COLUMNSxROWS.
expect_png() {
  local f=$1 size
  case $2 in
    1) size=1000x1200 ;;
    2) size=1600x760 ;;
    scatter) size=1000x860 ;;
    *x*) size=$((420 * ${2%x*}))x$((340 * ${2#*x} + 90)) ;;
  esac
  [ -s "$f" ] || fail "$f missing or empty"
  [ "$(png_signature "$f")" = 89504e470d0a1a0a ] || fail "$f has no PNG signature"
  [ "$(od -An -j12 -N4 -c "$f" | tr -d ' \n')" = IHDR ] || fail "$f has no IHDR chunk first"
  local dims
  dims=$(png_dims "$f")
  [ "$dims" = "$size" ] || fail "$f is $dims, not $size"
  [ "$(wc -c <"$f")" -gt 30000 ] || fail "$f is too small to hold its panels"
}

# Nothing of the tool's is left: no picture, no partial file beside it, no
# temporary file.
expect_clean() {
  [ ! -e out.png ] || fail "out.png left behind"
  [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
  local f
  for f in * .[!.]*; do
    case $f in tmp | out.txt | err.txt | input* | '.[!.]*') ;; *) fail "files left behind: $(ls -A)" ;; esac
  done
}

# Runs the tool expecting failure: a non-zero status, one line on standard
# error that starts with the tool's name and contains $1, and nothing left.
expect_refusal() {
  local want=$1
  shift
  expect_one_line_failure "$@"
  grep -qF -- "$want" err.txt || fail "message for $* lacks '$want': $(cat err.txt)"
  grep -q '^plot-sweep: ' err.txt || fail "message for $* does not start with the tool's name: $(cat err.txt)"
  expect_clean
}

# The table gnuplot is given, without its header.
rows() { "$tool" --data "$1" | grep -v '^#'; }

case $name in
  one_key)
    # Listed out of order, with designs too heavy to reach the transition.
    sweep --vary airframe.mass=30,10,45,25,20,60 >input.csv
    "$tool" input.csv 2>err.txt
    expect_png sweep.png 1
    [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
    rows input.csv >rows.txt
    [ "$(cut -d' ' -f1 rows.txt | tr '\n' ' ')" = "10 20 25 30 45 60 " ] || fail "not in key order: $(cat rows.txt)"
    # The built-in design; its energy in kJ.
    grep -qx '25 15.974212830528852 191.02272969476198 19.7620208 1' rows.txt || fail "25 kg row: $(cat rows.txt)"
    grep -qx '45 NaN NaN NaN 0' rows.txt || fail "no gap for 45 kg: $(cat rows.txt)"
    ;;

  total_energy)
    # --energy total draws the rotors' and the propulsor's energy at the
    # transition, in kJ, where the default draws the rotors' alone.
    sweep --vary airframe.mass=30,25,60 >input.csv
    "$tool" --energy total input.csv out.png 2>err.txt
    expect_png out.png 1
    [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
    "$tool" --data --energy total input.csv >table.txt
    head -n 1 table.txt | grep -q ' transition_total_energy(kJ) ' || fail "header: $(head -n 1 table.txt)"
    total=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "transition_total_energy(J)") c = i }
                     $1 == 25 { printf "%.10g", $c / 1000 }' input.csv)
    grep -qx "25 15.974212830528852 191.02272969476198 $total 1" table.txt || fail "25 kg row: $(cat table.txt)"
    grep -qx '60 NaN NaN NaN 0' table.txt || fail "no gap for 60 kg: $(cat table.txt)"
    [ "$total" != 19.7620208 ] || fail "the total is the rotors' energy alone"
    # A sweep from before the energy columns has no total to draw.
    rm out.png table.txt
    cut -d, -f1-16 input.csv >input-earlier.csv
    expect_refusal "line 1: no column transition_total_energy: a sweep of an earlier version" \
      "$tool" --energy total input-earlier.csv out.png
    expect_refusal "--energy watts: expected rotors or total" "$tool" --energy watts input.csv out.png
    ;;

  earlier_sweep)
    # A sweep written before the run's extremes were columns ends at
    # peak_power, and one written before the propulsor's energies at
    # acceleration_max: each draws the same table.
    sweep --vary airframe.mass=30,10,45,25 >input.csv
    for last in 13 16; do
      cut -d, -f1-$last input.csv >input-earlier.csv
      "$tool" input-earlier.csv out.png 2>err.txt
      expect_png out.png 1
      [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
      [ "$(rows input-earlier.csv)" = "$(rows input.csv)" ] || fail "tables differ: $(rows input-earlier.csv)"
    done
    # Cut elsewhere, the header is none of them.
    rm out.png
    cut -d, -f1-18 input.csv >input-earlier.csv
    expect_refusal "line 1: not the header of a vtol-study sweep" "$tool" input-earlier.csv out.png
    ;;

  reversed)
    # A backward thrust pulls the first design backwards at once: a gap, as
    # for the other designs without a transition.
    sweep --vary forward_thrust.horizontal=-300,30,40 >input.csv
    grep -q '^-300,reversed,1,' input.csv || fail "no reversed design: $(cat input.csv)"
    "$tool" input.csv out.png 2>err.txt
    expect_png out.png 1
    [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
    rows input.csv >rows.txt
    grep -qx -- '-300 NaN NaN NaN 0' rows.txt || fail "no gap for -300 N: $(cat rows.txt)"
    [ "$(grep -c ' 1$' rows.txt)" -eq 2 ] || fail "transitions: $(cat rows.txt)"
    ;;

  help)
    # The header comment, whole and alone, with every outcome drawn grey.
    "$tool" --help >out.txt
    [ "$(head -n 1 out.txt)" = "plot-sweep: draws a PNG of the CSV that vtol-study sweep writes." ] ||
      fail "first line: $(head -n 1 out.txt)"
    case "$(tail -n 1 out.txt)" in
      *"(default: gnuplot on PATH).") ;;
      *) fail "last line: $(tail -n 1 out.txt)" ;;
    esac
    tr '\n' ' ' <out.txt | grep -qF '(outcome speed_limit, step_limit, diverged or reversed) show grey' ||
      fail "outcomes shown grey: $(cat out.txt)"
    ;;

  two_keys)
    # Grid order, last key fastest; 45 and 55 kg do not reach the transition.
    sweep --vary airframe.mass=15:55:5 --vary rotors.diameter=0.3:0.6:4 >input.csv
    (umask 027 && "$tool" - out.png <input.csv 2>err.txt)
    expect_png out.png 2
    [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
    [ "$(stat -c %a out.png)" = 640 ] || fail "mode $(stat -c %a out.png) under umask 027"
    rows input.csv >rows.txt
    # gnuplot's grid: one scan line per mass, blank lines between them.
    awk 'BEGIN { RS = ""; FS = "\n" } NF != 4 { exit 1 } END { if (NR != 5) exit 1 }' rows.txt ||
      fail "not 5 scan lines of 4: $(cat rows.txt)"
    [ "$(sed -n 1p rows.txt | cut -d' ' -f1-2)" = "15 0.3" ] || fail "first row: $(sed -n 1p rows.txt)"
    [ "$(sed -n 2p rows.txt | cut -d' ' -f1-2)" = "15 0.39999999999999997" ] || fail "second key is not the fastest"
    [ "$(grep -c ' NaN NaN NaN 0$' rows.txt)" -eq 8 ] || fail "gaps: $(cat rows.txt)"
    ;;

  refusals)
    # Real sweeps the tool cannot draw, then damaged copies of a good one,
    # each with the message it must give.
    # The built-in design, given as thirteen keys.
    printf '%s\n' air.density,air.gravity,airframe.mass,airframe.wing_area,rotors.diameter,rotors.power_factor,forward_thrust.horizontal,forward_thrust.c0,schedule.a0,schedule.a1,drag.c0,lift.c0,lift.c1 \
      1.225,9.81,25,1.2,0.4826,0.5,30,39.85,-0.074,0.0004,0.0431,0.5776,6.1069 >input-thirteen-designs.csv
    sweep --designs input-thirteen-designs.csv >input-thirteen.csv
    sweep --vary airframe.mass=50,60 >input-none.csv
    sweep --set airframe.mass=50 --vary forward_thrust.horizontal=-300,30 >input-backwards.csv
    sweep --vary airframe.mass=20,25,30 --vary rotors.diameter=0.4,0.5 >input.csv
    : >input-empty.csv
    head -n 1 input.csv >input-header.csv
    while IFS='|' read -r file edit want; do
      [ -n "$file" ] || continue
      if [ -n "$edit" ]; then sed "$edit" input.csv >"$file"; fi
      expect_refusal "$want" "$tool" "$file" out.png
    done <<'TABLE'
input-thirteen.csv||input-thirteen.csv: line 1: 13 varied keys (air.density, air.gravity, airframe.mass, airframe.wing_area, rotors.diameter, rotors.power_factor, forward_thrust.horizontal, forward_thrust.c0, schedule.a0, schedule.a1, drag.c0, lift.c0, lift.c1); plot-sweep draws at most 12
input-none.csv||input-none.csv: no design reaches the transition (2 step_limit)
input-backwards.csv||input-backwards.csv: no design reaches the transition (1 step_limit, 1 reversed)
input-empty.csv||input-empty.csv is empty
input-header.csv||input-header.csv has a header but no designs
input-1.csv|1s/outcome/result/|line 1: not the header of a vtol-study sweep
input-2.csv|s/^[^,]*,[^,]*,//|line 1: no varied key before the outcome column
input-3.csv|3s/$/,1/|line 3: 22 fields, not 21
input-4.csv|4s/,[^,]*$//|line 4: 20 fields, not 21
input-5.csv|2s/^20,/twenty,/|line 2: airframe.mass is not a number: "twenty"
input-6.csv|3s/^\([^,]*,[^,]*,[^,]*,[^,]*\),[^,]*,/\1,1.2.3,/|line 3: time(s) is not a number: "1.2.3"
input-7.csv|5s/^\(\([^,]*,\)\{11\}\)[^,]*,/\1inf,/|line 5: transition_energy(J) is not a number: "inf"
input-8.csv|2s/,transition,/,landed,/|line 2: not an outcome: "landed"
input-9.csv|3s/,transition,[0-9]*,/,transition,-4,/|line 3: steps is not a count: "-4"
input-13.csv|1s/^airframe.mass/airframe mass/|line 1: not a key name: "airframe mass"
TABLE
    ;;

  scatter)
    # A sample is no grid: its designs are points, in the sweep's order.
    sweep --sample sobol:256 --vary airframe.mass=15:45 --vary rotors.diameter=0.3:0.7 >input.csv
    "$tool" input.csv out.png 2>err.txt
    expect_png out.png scatter
    [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
    rows input.csv >rows.txt
    [ "$(wc -l <rows.txt)" -eq 256 ] || fail "not 256 points: $(wc -l <rows.txt)"
    [ "$(cut -d' ' -f1-2 rows.txt | head -n 2 | tr '\n' ' ')" = "15 0.3 30 0.5 " ] ||
      fail "not in the sweep's order: $(head -n 2 rows.txt)"
    grep -q ' NaN NaN NaN 0$' rows.txt || fail "no design without a transition: $(cat rows.txt)"
    ;;

  off_grid)
    # Two keys that do not scan as a grid with two or more values of each
    # are drawn as points, not refused.
    sweep --vary airframe.mass=20,25,30 --vary rotors.diameter=0.4,0.5 >input.csv
    sweep --vary airframe.mass=25 --vary rotors.diameter=0.4,0.5,0.6 >input-one-mass.csv
    sed 4d input.csv >input-gap.csv
    sed '$d' input.csv >input-short.csv
    { cat input.csv; sed -n 2,3p input.csv; } >input-again.csv
    for f in input-one-mass.csv input-gap.csv input-short.csv input-again.csv; do
      rm -f out.png
      "$tool" "$f" out.png 2>err.txt || fail "$f: $(cat err.txt)"
      expect_png out.png scatter
      rows "$f" | grep -q '^$' && fail "$f: blank lines among the points"
    done
    "$tool" input.csv out.png
    expect_png out.png 2
    ;;

  panels)
    # Five keys: a panel each, three columns of two rows.
    sweep --sample lhs:200 --seed 2 --vary airframe.mass=15:45 --vary rotors.diameter=0.3:0.7 \
      --vary schedule.a0=-0.1:0 --vary lift.c0=0.4:0.7 --vary forward_thrust.horizontal=20:40 >input.csv
    "$tool" input.csv out.png 2>err.txt
    expect_png out.png 3x2
    [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
    "$tool" --data input.csv >rows.txt
    [ "$(head -n 1 rows.txt)" = "# airframe.mass rotors.diameter schedule.a0 lift.c0 forward_thrust.horizontal transition_time(s) transition_distance(m) transition_energy(kJ) reaches_transition" ] ||
      fail "header: $(head -n 1 rows.txt)"
    [ "$(grep -vc '^#' rows.txt)" -eq 200 ] || fail "not 200 rows"
    awk '!/^#/ && NF != 9 { exit 1 }' rows.txt || fail "rows of other than 9 fields"
    ;;

  missing_file) expect_refusal "cannot read nowhere.csv: no such file" "$tool" nowhere.csv out.png ;;
  input_directory) mkdir input.d && expect_refusal "cannot read input.d: is a directory" "$tool" input.d out.png ;;
  no_sweep_file) expect_refusal "no sweep file given" "$tool" ;;

  no_study)
    # No VTOL_STUDY, and no vtol-study beside the tool, in a build/ beside
    # its folder or on PATH: the tool cannot know a sweep's columns.
    for dir in /usr/bin /bin; do [ ! -e "$dir/vtol-study" ] || exit 77; done
    sweep --vary airframe.mass=20,25 >input.csv
    mkdir input-bin
    cp "$tool" input-bin/plot-sweep
    VTOL_STUDY='' PATH=/usr/bin:/bin expect_refusal \
      "vtol-study not found; set VTOL_STUDY to the program whose sweeps to read" \
      input-bin/plot-sweep --data input.csv
    ;;

  png_is_directory | no_output_directory | no_gnuplot)
    sweep --vary airframe.mass=20,25 >input.csv
    case $name in
      png_is_directory)
        mkdir input-out.png
        expect_refusal "cannot write input-out.png: is a directory" "$tool" input.csv input-out.png
        [ -z "$(ls -A input-out.png)" ] || fail "wrote into the directory: $(ls -A input-out.png)"
        ;;
      no_output_directory)
        expect_refusal "cannot write nowhere/out.png: no such directory" "$tool" input.csv nowhere/out.png
        ;;
      no_gnuplot)
        GNUPLOT=/nonexistent/gnuplot expect_refusal "install the Debian package gnuplot-nox" \
          "$tool" input.csv out.png
        ;;
    esac
    ;;

  gnuplot_fails_midway)
    # A gnuplot that writes half a picture, then fails: the picture already
    # there stays as it was.
    sweep --vary airframe.mass=20,25 >input.csv
    # shellcheck disable=SC2016 # the fake's own "$4"
    printf '#!/bin/sh\nprintf "\\211PNG half" >"$4"\necho "cairo: out of memory" >&2\nexit 1\n' >input-gnuplot
    chmod +x input-gnuplot
    echo old >input-old.png
    status=0
    GNUPLOT=$PWD/input-gnuplot "$tool" input.csv input-old.png 2>err.txt || status=$?
    [ "$status" -ne 0 ] || fail "exit status 0"
    [ "$(cat err.txt)" = "plot-sweep: gnuplot failed: cairo: out of memory " ] || fail "stderr: $(cat err.txt)"
    [ "$(cat input-old.png)" = old ] || fail "the old picture was overwritten"
    expect_clean
    ;;

  comma_locale)
    # A locale whose decimal sign is a comma changes neither the table nor
    # the picture.
    command -v localedef >/dev/null && [ -e /usr/share/i18n/locales/de_DE ] || exit 77
    mkdir input-locale
    localedef -i de_DE -f UTF-8 input-locale/de_DE.UTF-8 >/dev/null 2>&1 || exit 77
    LOCPATH=$PWD/input-locale LC_ALL=de_DE.UTF-8 awk 'BEGIN { if (sprintf("%.1f", 0.5) != "0,5") exit 1 }' ||
      exit 77
    sweep --vary airframe.mass=15:55:5 --vary rotors.diameter=0.3:0.6:4 >input.csv
    LC_ALL=C "$tool" input.csv input-c.png
    LC_ALL=C "$tool" --data input.csv >input-c.txt
    LOCPATH=$PWD/input-locale LC_ALL=de_DE.UTF-8 "$tool" input.csv input-de.png
    LOCPATH=$PWD/input-locale LC_ALL=de_DE.UTF-8 "$tool" --data input.csv >input-de.txt
    cmp -s input-c.txt input-de.txt || fail "table differs: $(diff input-c.txt input-de.txt | head -n 4)"
    cmp -s input-c.png input-de.png || fail "picture differs under de_DE.UTF-8"
    ;;

  install)
    "${CMAKE:-cmake}" --install "$(dirname "$program")" --prefix "$work/prefix" >/dev/null
    [ -x prefix/bin/plot-sweep ] || fail "bin/plot-sweep not installed"
    # The installed tool finds the installed program beside it.
    prefix/bin/vtol-study sweep --quiet --vary airframe.mass=20,25 |
      env -u VTOL_STUDY PATH=/usr/bin:/bin prefix/bin/plot-sweep - out.png
    expect_png out.png 1
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
