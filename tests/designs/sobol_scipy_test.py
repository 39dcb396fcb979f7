"""Sobol' points of the sampler against SciPy's unscrambled sequence.

    sobol_scipy_test.py SAMPLE_POINTS

For every dimension from 1 to 23 (one per key) and counts that are powers of
two and not, the sampler's designs must be SciPy's points, the origin first,
exactly; a shard that starts inside the sequence, or at its second point, must
give the same rows.
"""

import subprocess
import sys
import warnings

try:
    from scipy.stats import qmc
except ImportError:
    print("SciPy is not installed (Debian's python3-scipy): skipped")
    sys.exit(77)

tool = sys.argv[1]
failures = 0


def points(dimension, count, first):
    out = subprocess.run(
        [tool, "sobol", str(dimension), str(count), "0", str(first), str(count)],
        check=True, capture_output=True, text=True).stdout
    return [[float(x) for x in line.split(" ")] for line in out.splitlines()]


for dimension in range(1, 24):
    for count in (1, 6, 64, 100, 1024, 1500):
        with warnings.catch_warnings():
            # SciPy warns that a count other than a power of two loses
            # balance: that is the point of testing such counts.
            warnings.simplefilter("ignore")
            want = qmc.Sobol(dimension, scramble=False).random(count).tolist()
        for first in sorted({0, 1, count // 3}):
            got = points(dimension, count, first)
            if got != want[first:]:
                row = next((i for i, (g, w) in enumerate(zip(got, want[first:])) if g != w),
                           min(len(got), len(want) - first))
                print(f"d={dimension} N={count} from {first}: design {first + row} differs:"
                      f" got {got[row] if row < len(got) else '<end>'},"
                      f" want {want[first + row] if first + row < count else '<end>'}")
                failures += 1

sys.exit(1 if failures else 0)
