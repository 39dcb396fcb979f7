#!/usr/bin/env bash
# Cases for tools/plot-front, one per CTest test:
#   plot_front_test.sh CASE PROGRAM TOOL
# PROGRAM is the built vtol-study, TOOL the plot script. CMAKE names the cmake
# to use for the install case.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"
keep_temporary_files_here

# The energy-time front of the schedule in 4 points and a small sample of
# its box.
front() {
  "$1" front --threads 2 --minimize transition_energy --minimize transition_time --points 4 \
    --vary schedule.a0=-0.3:0.1 --vary schedule.a1=-0.01:0.03 --constraint 'alpha_max<=15' \
    --constraint 'alpha_min>=-15' --output front.csv
  "$1" sweep --threads 2 --quiet --sample sobol:256 --vary schedule.a0=-0.3:0.1 \
    --vary schedule.a1=-0.01:0.03 >sample.csv
}

expect_refusal() {
  local want=$1
  shift
  expect_one_line_failure "$tool" "$@"
  grep -q "^plot-front: .*$want" err.txt || fail "no '$want' in: $(cat err.txt)"
  [ ! -e out.png ] || fail "a picture was left"
  [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
}

case $name in
  png)
    front "$program"
    "$tool" --constraint 'alpha_max<=15' transition_energy,transition_time front.csv sample.csv out.png
    [ "$(png_signature out.png)" = 89504e470d0a1a0a ] || fail "no PNG"
    [ "$(png_dims out.png)" = 1100x800 ] || fail "out.png is $(png_dims out.png)"
    "$tool" transition_energy,transition_time front.csv alone.png
    [ "$(png_signature alone.png)" = 89504e470d0a1a0a ] || fail "no PNG of the front alone"
    [ -z "$(ls -A tmp)" ] || fail "temporary files left behind: $(ls -A tmp)"
    ;;

  data)
    front "$program"
    "$tool" --data --constraint 'alpha_max<=15' --constraint 'alpha_min>=-15' \
      'transition_energy(J),transition_time' front.csv sample.csv >table.txt
    # The front's rows are the CSV's two columns, point by point.
    diff <(sed -n '2,/^# sample/p' table.txt | grep -v '^#') \
      <(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) c[$i] = i; next }
                 { print $(c["transition_energy(J)"]), $(c["transition_time(s)"]) }' front.csv) ||
      fail "the front's table is not the CSV's"
    # The sample's rows: exactly its designs with a transition that hold both
    # constraints, counted here from the sweep's own columns.
    want=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) c[$i] = i; next }
                    $(c["outcome"]) == "transition" && $(c["alpha_max(deg)"]) <= 15 &&
                    $(c["alpha_min(deg)"]) >= -15 { ++n } END { print n + 0 }' sample.csv)
    got=$(sed -n '/^# sample/,$p' table.txt | grep -vc '^#')
    [ "$got" -eq "$want" ] && [ "$want" -gt 0 ] && [ "$want" -lt 256 ] ||
      fail "$got designs of the sample drawn, $want feasible"
    ;;

  refusals)
    front "$program"
    expect_refusal "expected A,B FRONT" transition_energy,transition_time front.csv
    expect_refusal "expected the two objectives as A,B" transition_energy front.csv out.png
    expect_refusal "the two objectives are the same column" transition_energy,transition_energy front.csv out.png
    expect_refusal "cannot read nothing.csv" transition_energy,transition_time nothing.csv out.png
    expect_refusal "its first column is not point" transition_energy,transition_time sample.csv out.png
    expect_refusal "no column peak_powr" transition_energy,peak_powr front.csv out.png
    expect_refusal "expected COLUMN<=VALUE" --constraint alpha_max transition_energy,transition_time front.csv out.png
    expect_refusal "no column alpha_maxx of --constraint" --constraint 'alpha_maxx<=15' \
      transition_energy,transition_time front.csv sample.csv out.png
    GNUPLOT=no-such-gnuplot expect_refusal "gnuplot not found" transition_energy,transition_time front.csv out.png
    ;;

  install)
    "${CMAKE:-cmake}" --install "$(dirname "$program")" --prefix "$work/prefix" >/dev/null
    [ -x prefix/bin/plot-front ] || fail "bin/plot-front not installed"
    front prefix/bin/vtol-study
    prefix/bin/plot-front transition_energy,transition_time front.csv sample.csv out.png
    [ -s out.png ] || fail "no picture"
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
