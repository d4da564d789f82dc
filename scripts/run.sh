#!/usr/bin/env bash
# The run command: builds Vantrel and runs it against a local Firebird server with demo databases.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
scripts/firebird-start.sh
scripts/demo-setup.sh

# The program and the build's private header will hold the SYSDBA password: keep the build folder
# private. The password reaches CMake through its environment, never through a command line.
umask 077
mkdir -p build-run
chmod 700 build-run
rm -f build-run/default-password.cmake # an older way of passing it, no longer read
password=$(scripts/firebird-sysdba-password.sh)
VANTREL_DEFAULT_PASSWORD=$password cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo
unset password
cmake --build build-run -j"$(nproc)" --target vantrel

if [[ -z ${DISPLAY:-} ]]; then
  xvfb_running() {
    [[ -S /tmp/.X11-unix/X99 && -f /tmp/.X99-lock ]] && kill -0 "$(tr -d ' ' </tmp/.X99-lock)" 2>/dev/null
  }
  if ! xvfb_running; then
    Xvfb :99 -nolisten tcp >/dev/null 2>&1 &
    for (( i = 0; i < 50; i++ )); do
      xvfb_running && break
      sleep 0.1
    done
    if ! xvfb_running; then
      echo "run: no display, and the virtual display :99 (Xvfb) did not start" >&2
      exit 1
    fi
  fi
  export DISPLAY=:99
  echo "run: no display found; Vantrel's window is on the virtual display :99 (Xvfb)"
fi

exec build-run/app/vantrel "$@"
