#!/usr/bin/env bash
# Makes docs/vantrel.png: the window connected to the local server's demo databases, drawn offscreen.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
scripts/firebird-start.sh
scripts/demo-setup.sh

cmake -S . -B build-screenshot -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-screenshot -j"$(nproc)" --target vantrel_screenshot

mkdir -p docs
# The helper reads the password from the environment, so it is on no command line.
ISC_PASSWORD=$(scripts/firebird-sysdba-password.sh) QT_QPA_PLATFORM=offscreen \
  build-screenshot/tests/app/vantrel_screenshot docs/vantrel.png
echo "screenshot: docs/vantrel.png"
