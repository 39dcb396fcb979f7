#!/usr/bin/env bash
# The claims of docs/optimize.md's ten-knot example, end to end:
#   docs_examples_test.sh PROGRAM
# PROGRAM is the built vtol-study.
#
# The least total energy over six angle knots and four thrust knots must be
# below the two-key cubic optimum of the same problem, and a 41 x 41 grid of
# two of its knots, the other eight held at the optimum, must find no
# feasible design more than 0.1 % below it. The grid is coarse (0.013 rad,
# 1.5 N): its best lies 0.14 % above the optimum, and a finer grid near it
# finds 0.018 % below, where COBYLA stops within its tolerance of the keys;
# 0.1 % leaves room for that and still fails an optimizer that stops short of
# the valley the grid sees. The work is bounded: two searches and 1,681
# designs of at most 600 steps, under a CPU-time limit.
set -euo pipefail
program=$1
ulimit -t 120

work=$(mktemp -d "${TMPDIR:-/tmp}/docs-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cat >tables.toml <<'TOML'
[schedule]
speeds = [0, 5, 10, 15, 20, 25]
alpha  = [-0.07, -0.06, -0.03, 0.0, 0.05, 0.1]

[forward_thrust]
speeds = [0, 10, 20, 30]
thrust = [40, 32, 26, 22]
TOML

constraints=(--constraint 'alpha_max<=15' --constraint 'alpha_min>=-15' --constraint 'acceleration_max<=3')
knots=()
for k in 0 1 2 3 4 5; do knots+=(--vary "schedule.alpha.$k=-0.2618:0.2618"); done
for k in 0 1 2 3; do knots+=(--vary "forward_thrust.thrust.$k=0:60"); done

"$program" optimize tables.toml --threads 2 --minimize transition_total_energy "${knots[@]}" \
  "${constraints[@]}" >tables.txt
"$program" optimize --threads 2 --minimize transition_total_energy --vary schedule.a0=-0.3:0.1 \
  --vary schedule.a1=-0.01:0.03 "${constraints[@]}" >cubic.txt

minimum() { awk 'NR == 1 && $1 == "minimum" { print $4 }' "$1"; }
tables=$(minimum tables.txt)
cubic=$(minimum cubic.txt)
[ -n "$tables" ] && [ -n "$cubic" ] || fail "no minimum in: $(head -n 1 tables.txt) / $(head -n 1 cubic.txt)"
awk -v t="$tables" -v c="$cubic" 'BEGIN { exit !(t < c) }' || fail "the tables' $tables J is not below the cubic's $cubic J"

# The optimum's other eight knots, held in the grid.
held=()
while read -r setting; do
  held+=(--set "$setting")
done < <(awk '$1 == "--set" && $2 !~ /^(schedule\.alpha\.1|forward_thrust\.thrust\.1)=/ { print $2 }' tables.txt)
[ "${#held[@]}" -eq 16 ] || fail "not eight knots held: ${held[*]}"

"$program" sweep tables.toml --threads 2 --quiet "${held[@]}" \
  --vary schedule.alpha.1=-0.2618:0.2618:41 --vary forward_thrust.thrust.1=0:60:41 >grid.csv
[ "$(head -n 1 grid.csv | cut -d, -f3,15-17,21)" = \
  "outcome,alpha_max(deg),alpha_min(deg),acceleration_max(m/s^2),transition_total_energy(J)" ] ||
  fail "the grid's columns moved: $(head -n 1 grid.csv)"
[ "$(wc -l <grid.csv)" -eq 1682 ] || fail "not 1,681 designs"
awk -F, -v optimum="$tables" '
  NR > 1 && $3 == "transition" && $15 <= 15 && $16 >= -15 && $17 <= 3 && (!n++ || $21 < best) { best = $21 }
  END {
    if (!n) { print "no feasible design in the grid"; exit 1 }
    if (best < optimum * (1 - 0.001)) { printf "the grid best %.17g J is more than 0.1 %% below %.17g J\n", best, optimum; exit 1 }
  }' grid.csv || fail "the brute force over two knots"
echo "ok: tables $tables J, cubic $cubic J"
