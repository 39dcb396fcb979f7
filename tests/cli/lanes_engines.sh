#!/usr/bin/env bash
# vtol-study's rows on each engine of the lanes that VTOL_STUDY_LANES forces,
# against the scalar one's bytes: a grid, Sobol' and Latin hypercube samples
# and a design file, designs that end in every way among them; an engine this
# machine lacks is refused with its name, as is a name of none.
#   lanes_engines.sh VTOL_STUDY
set -euo pipefail
study=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vtol-lanes.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf 'airframe.mass,lift.c0,run.max_steps,airframe.wing_area\n' >"$work/designs.csv"
printf '25,0.5,400,1.2\n30,1e300,400,1.2\n25,0.5,1,1.2\n25,0.5,400,1e6\n80,0.5,3000,1.2\n' \
  >>"$work/designs.csv"
printf '22,0.1,50,0.9\n27,0.6,400,0.6\n' >>"$work/designs.csv"
sources=(
  "--vary airframe.mass=15:35:23 --vary rotors.diameter=0.3:0.7:17"
  "--sample sobol:512 --vary airframe.mass=15:80 --vary lift.c1=-2:9 --vary run.step=0.01:0.3 --vary run.max_speed=12:40"
  "--sample lhs:300 --vary airframe.mass=normal:25:8:5:60 --vary schedule.a0=-0.3:0.2"
  "--designs $work/designs.csv"
)
engines=0
for engine in scalar avx2 avx512; do
  if ! VTOL_STUDY_LANES=$engine "$study" sweep --vary airframe.mass=25:25:1 \
      >/dev/null 2>"$work/refusal"; then
    grep -q "VTOL_STUDY_LANES=$engine: this build or this processor has no such engine" \
      "$work/refusal" || { cat "$work/refusal" >&2; exit 1; }
    continue
  fi
  engines=$((engines + 1))
  for i in "${!sources[@]}"; do
    # shellcheck disable=SC2086
    VTOL_STUDY_LANES=$engine "$study" sweep --threads 2 ${sources[$i]} >"$work/$engine.$i.csv"
    if [ "$engine" != scalar ]; then
      cmp "$work/scalar.$i.csv" "$work/$engine.$i.csv" ||
        { echo "$engine: rows of ${sources[$i]} differ from the scalar engine's" >&2; exit 1; }
    fi
  done
done
# The scalar engine is everywhere.
[ "$engines" -ge 1 ] && [ -s "$work/scalar.0.csv" ]
if VTOL_STUDY_LANES=sse9 "$study" sweep --vary airframe.mass=25:25:1 >/dev/null 2>"$work/refusal"; then
  echo "VTOL_STUDY_LANES=sse9 was taken" >&2
  exit 1
fi
grep -q "VTOL_STUDY_LANES=sse9: not scalar, avx2 or avx512" "$work/refusal"
echo "$engines engines, the same rows"
