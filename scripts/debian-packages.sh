# Sourced by the build scripts: installs the Debian packages named as
# arguments that are not installed yet, and nothing when all are there.
# Without root and without sudo it cannot install them: it names them, with
# the command to run as root, and ends the script.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      {
        echo "${0##*/}: needs the Debian packages ${missing[*]}, and cannot install them without root or sudo."
        echo "As root, run:"
        echo "  apt-get update && apt-get install ${missing[*]}"
        echo "then run $0 again."
      } >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  # Through env, so that sudo does not drop the setting.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
