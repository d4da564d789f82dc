#!/usr/bin/env bash
# Makes docs/vantrel.png: the window with its activity view on the demo databases, drawn offscreen.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
scripts/firebird-start.sh
scripts/demo-setup.sh

cmake -S . -B build-screenshot -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-screenshot -j"${JOBS:-$(nproc)}" --target vantrel_screenshot

# A demo user at work while the picture is made: a natural scan of a system table, over and
# over, so the graphs and the attachments table have something to show. Its password comes
# from the demo's root-only file and travels in the environment only.
users=/run/vantrel-demo/demo-users.env
bob_password=$(sed -n 's/^DEMO_BOB=//p' "$users")
busy_pid=
stop_busy() {
  if [[ -n $busy_pid ]]; then
    kill -TERM -- "-$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
  fi
}
trap stop_busy EXIT
ISC_USER=DEMO_BOB ISC_PASSWORD=$bob_password setsid bash -c '
  while :; do
    echo "SELECT COUNT(*) FROM RDB\$FIELDS A CROSS JOIN RDB\$RELATIONS B;"
    sleep 0.3
  done | exec isql-fb -q localhost:/var/lib/vantrel-demo/sales.fdb' >/dev/null 2>&1 &
busy_pid=$!

mkdir -p docs
# The helper reads the password from the environment, so it is on no command line.
ISC_PASSWORD=$(scripts/firebird-sysdba-password.sh) QT_QPA_PLATFORM=offscreen \
  build-screenshot/tests/app/vantrel_screenshot docs/vantrel.png
echo "screenshot: docs/vantrel.png"
