#!/usr/bin/env bash
# Builds the benchmark and runs every scenario against the local server; prints the figures.
# Usage: scripts/bench.sh   (root or sudo: it holds attachments and stops and restarts the server)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$root/build-bench
bench=$build/tests/bench/vantrel_bench

if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "bench: needs root or sudo" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vantrel_bench -j"$(nproc)" >/dev/null

scripts/firebird-start.sh
# Whatever happens below, the held attachments end and the server runs again.
trap 'scripts/bench-setup.sh --stop >/dev/null; scripts/firebird-start.sh' EXIT

ISC_USER=SYSDBA
ISC_PASSWORD=$(scripts/firebird-sysdba-password.sh)
export ISC_USER ISC_PASSWORD
export QT_QPA_PLATFORM=offscreen

echo "bench: $(nproc) cores; $(git rev-parse --short HEAD 2>/dev/null || echo 'no git')"
status=0
scripts/bench-setup.sh 14
"$bench" cycles 14 20 || status=1
"$bench" activity 1000 8 20 || status=1
scripts/bench-setup.sh 200
"$bench" cycles 200 10 || status=1
"$bench" history-memory 100 24 15 || status=1
VANTREL_BENCH_DATABASE=/var/lib/vantrel-bench/bench001.fdb "$bench" server-cpu 1000 8 20 || status=1
scripts/bench-setup.sh --stop
"$bench" connect-silent || status=1
"$bench" exit-stuck || status=1
# Last, since it stops the server for a few seconds.
scripts/bench-setup.sh 14
"$bench" outage || status=1
exit $status
