#!/usr/bin/env bash
# Builds the fleet benchmark and runs it against both local servers: 10,000 collections through
# one exporter with 14 databases open, then 200 probes over 20 targets at once.
# Usage: [JOBS=N] scripts/bench-fleet.sh [COLLECTIONS]   (root or sudo: it holds attachments on
# the server; JOBS bounds the build's parallel jobs)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$root/build-bench
collections=${1:-10000}

if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "bench-fleet: needs root or sudo" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vantrel_fleet_bench vantrel-exporter -j"${JOBS:-$(nproc)}" >/dev/null

scripts/firebird-start.sh
scripts/firebird4-start.sh
trap 'scripts/bench-setup.sh --stop >/dev/null' EXIT

# The passwords reach the benchmark's password files only, never a command line.
FB3_PASSWORD=$(scripts/firebird-sysdba-password.sh)
# shellcheck source-path=SCRIPTDIR source=firebird4-tree.sh
source scripts/firebird4-tree.sh
FB4_PASSWORD=$(fb4_sysdba_password)
export FB3_PASSWORD FB4_PASSWORD

echo "bench-fleet: $(nproc) cores; $(git rev-parse --short HEAD 2>/dev/null || echo 'no git')"
status=0
scripts/bench-setup.sh 14
"$build/tests/exporter/vantrel_fleet_bench" "$build/exporter/vantrel-exporter" memory \
  "$collections" || status=1
scripts/bench-setup.sh --stop
"$build/tests/exporter/vantrel_fleet_bench" "$build/exporter/vantrel-exporter" burst || status=1
exit $status
