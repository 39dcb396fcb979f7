#!/usr/bin/env bash
# Run by CTest after every other test: TMPDIR, empty when the run began, is
# empty again. Exit 0 when it is, 77 (CTest's skip) when the run did not
# say that it began empty (VTOL_EMPTY_TMPDIR=1), else 1 with what was left.
set -euo pipefail
if [ "${VTOL_EMPTY_TMPDIR:-}" != 1 ]; then
  echo "skipped: VTOL_EMPTY_TMPDIR=1 not set, so TMPDIR may hold files from before the run" \
    "(scripts/build-and-test runs the tests with an empty TMPDIR of their own)"
  exit 77
fi
folder=${TMPDIR:?VTOL_EMPTY_TMPDIR=1 needs TMPDIR, the folder that began empty}
left=$(ls -A "$folder")
if [ -n "$left" ]; then
  echo "the tests left behind in TMPDIR ($folder):"
  ls -lA "$folder"
  exit 1
fi
echo "nothing left in $folder"
