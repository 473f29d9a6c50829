#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test kiv; quiet when all is there.
set -euo pipefail
pkgs=(cmake ninja-build g++ gcc make libgtest-dev libcpp-httplib-dev nlohmann-json3-dev binutils clang libclang-rt-14-dev clang-format libssl-dev chromium)
# Node.js may come from elsewhere with its own npm: only a missing command asks for Debian's.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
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
# The browser tests' driver, at the version package.json pins, without a browser download of
# its own: they drive Debian's chromium.
browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
want=$(sed -n 's/.*"playwright-core": "\([^"]*\)".*/\1/p' "$browser/package.json")
have=$(sed -n 's/^  "version": "\([^"]*\)".*/\1/p' "$browser/node_modules/playwright-core/package.json" 2>/dev/null || true)
if [ "$have" != "$want" ]; then
  echo "setup: installing playwright-core $want"
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
