#!/usr/bin/env bash
# Installs the Debian packages Vantrel needs to build, test and run.
set -euo pipefail

packages=(
  cmake g++ clang libclang-rt-14-dev ccache
  googletest libgtest-dev libgmock-dev
  firebird3.0-server firebird3.0-utils libfbclient2
  qt6-base-dev qt6-charts-dev xvfb xauth
  clang-format
  desktop-file-utils
  debootstrap
  locales
)
# clang-format checks every source against .clang-format (the source_format test); Qt Charts
# draws the activity graphs. promtool checks the exporter output and the server scrapes
# vantrel-exporter in the tests; the server package's recommends (the node exporter and more) are
# not needed, so it is installed on its own without them. pkg-config finds libmicrohttpd (with
# GnuTLS), which serves vantrel-exporter's HTTP and HTTPS; yaml-cpp reads its web configuration
# and libcrypt checks its bcrypt passwords; openssl makes the certificates of its tests; systemd
# provides systemd-analyze, which checks the exporter's units.
lean_packages=(prometheus pkg-config libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev openssl
               systemd)

missing=()
for p in "${packages[@]}" "${lean_packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$p")
done

# Nothing to do keeps the inner loop fast: no apt-get update at all.
if (( ${#missing[@]} == 0 )); then
  exec "$(dirname "${BASH_SOURCE[0]}")/test-locale.sh"
fi

if (( EUID == 0 )); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo available" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "${lean_packages[@]}"
"$(dirname "${BASH_SOURCE[0]}")/test-locale.sh"
