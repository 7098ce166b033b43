#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it is missing: the
# compiler and test tools, and for the Windows build the cross compiler and wine (with what wine
# recommends).
set -euo pipefail
install_missing() {
  local recommends=$1
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq $recommends "${missing[@]}"
}
install_missing --no-install-recommends cmake g++ make libgtest-dev libgmock-dev tmux
if [ "${1:-}" = --windows ]; then
  install_missing "" g++-mingw-w64-x86-64-posix wine wine64
fi
