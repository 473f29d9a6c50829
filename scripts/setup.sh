#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test kiv; quiet when all is there.
set -euo pipefail
pkgs=(cmake ninja-build g++ gcc make libgtest-dev libcpp-httplib-dev nlohmann-json3-dev binutils clang libclang-rt-14-dev clang-format)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
