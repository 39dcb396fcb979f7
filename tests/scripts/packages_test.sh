#!/usr/bin/env bash
# Cases for ensure_packages in scripts/debian-packages.sh, one per CTest test:
#   packages_test.sh CASE PACKAGES_SCRIPT
set -euo pipefail
name=$1
packages_script=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/packages-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A user who is not root, on a machine where no package is installed, with a
# PATH of fakes and the one real tool the function uses besides them.
mkdir bin
printf '#!/bin/sh\necho 1000\n' >bin/id
printf '#!/bin/sh\nexit 1\n' >bin/dpkg-query
chmod +x bin/id bin/dpkg-query
ln -s "$(command -v grep)" bin/grep

case $name in
  without_sudo)
    status=0
    PATH=$work/bin "$BASH" -c '. "$1"; ensure_packages cmake libgtest-dev; echo "went on"' \
      scripts/build-and-test "$packages_script" >out.txt 2>err.txt || status=$?
    [ "$status" -ne 0 ] || fail "status 0 without the packages"
    [ ! -s out.txt ] || fail "the script went on: $(cat out.txt)"
    ! grep -q 'not found' err.txt || fail "tried a missing command: $(cat err.txt)"
    grep -q 'apt-get install cmake libgtest-dev$' err.txt || fail "no install command: $(cat err.txt)"
    grep -qi 'as root' err.txt || fail "does not say to install as root: $(cat err.txt)"
    grep -q 'run scripts/build-and-test again' err.txt || fail "does not say to run it again: $(cat err.txt)"
    ;;

  *) fail "unknown case $name" ;;
esac
echo "ok: $name"
