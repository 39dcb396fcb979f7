# The start of every case script in this folder, sourced by each after its
# own `set -euo pipefail`:
#   . "$(dirname "${BASH_SOURCE[0]}")/case_prelude.sh"
# It names the script's arguments CASE PROGRAM TOOL name, program and tool,
# and moves into a folder of the case's own, named after the script and
# removed when the script exits.
name=$1
program=$2
tool=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/$(basename "$0" .sh | tr _ -).XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The tool's own temporary files land in tmp/, where the cases can look for
# them.
keep_temporary_files_here() {
  mkdir tmp
  export TMPDIR=$work/tmp
}

# The first eight bytes of a file in hex, a PNG's signature where it is one.
png_signature() { head -c 8 "$1" | od -An -tx1 | tr -d ' \n'; }

# A PNG's width and height as WxH, from the IHDR chunk that comes first.
png_dims() {
  od -An -j16 -N8 -tu1 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}

# Runs a command that must fail, with its output in out.txt and err.txt: a
# status other than 0, and one line on standard error.
expect_one_line_failure() {
  local status=0
  "$@" >out.txt 2>err.txt || status=$?
  [ "$status" -ne 0 ] || fail "exit status 0 for: $*"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "expected one line on stderr for $*, got: $(cat err.txt)"
}
