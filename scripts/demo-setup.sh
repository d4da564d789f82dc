#!/usr/bin/env bash
# Makes two demo databases and two demo users, and keeps a few live attachments open for Vantrel to show.
# Usage: demo-setup.sh [--stop]
set -euo pipefail

data=/var/lib/vantrel-demo
state=/run/vantrel-demo
pidfile=$state/attachments.pid
log=$state/attachments.log
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server-admin.sh
source "$scripts/server-admin.sh"

sales=$data/sales.fdb
inventory=$data/inventory.fdb
alice=DEMO_ALICE
bob=DEMO_BOB

if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "demo-setup: needs root or sudo" >&2
  exit 1
fi

# The attachments started below must not inherit the lock.
take_state_lock "$state"

use_sysdba_login


recorded_leaders() {
  if [[ -f $pidfile ]]; then cat "$pidfile"; fi
}

# Each attachment runs in its own session whose leader pid is recorded.
isql_pids() {
  local leader
  for leader in $(recorded_leaders); do
    pgrep -s "$leader" -x isql-fb || true
  done
}

# Only sessions we started: the leader must still be our bash holding an isql-fb pipe.
ours() {
  [[ $(ps -o sid= -p "$1" 2>/dev/null | tr -d ' ') == "$1" ]] &&
    [[ $(ps -o args= -p "$1" 2>/dev/null) == *'| exec isql-fb'* ]]
}

# isql-fb catches SIGTERM and lingers on its open stdin; ending the whole session ends its sleep too.
stop_attachments() {
  local leader leaders=() alive i
  for leader in $(recorded_leaders); do
    if ours "$leader"; then
      leaders+=("$leader")
      kill -TERM -- "-$leader" 2>/dev/null || true
    fi
  done
  for (( i = 0; i < 50; i++ )); do
    alive=0
    for leader in "${leaders[@]}"; do
      pgrep -s "$leader" >/dev/null && alive=1
    done
    (( alive )) || break
    sleep 0.1
  done
  for leader in "${leaders[@]}"; do
    if pgrep -s "$leader" >/dev/null; then
      kill -KILL -- "-$leader" 2>/dev/null || true
    fi
  done
  rm -f "$pidfile"
}

attached_remote_pids() {
  local db
  for db in "$sales" "$inventory"; do
    isql-fb -q -b "localhost:$db" <<'SQL' 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { print $1 }' || true
SET HEADING OFF;
SELECT MON$REMOTE_PID FROM MON$ATTACHMENTS
 WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0;
SQL
  done
}

# Healthy means every recorded isql still holds its attachment on the server.
attachments_healthy() {
  local expected attached pid
  expected=$(isql_pids)
  [[ -n $expected ]] || return 1
  (( $(wc -w <<<"$expected") == $(wc -w <"$pidfile") )) || return 1
  attached=" $(attached_remote_pids | tr '\n' ' ') "
  for pid in $expected; do
    [[ $attached == *" $pid "* ]] || return 1
  done
}

if [[ ${1:-} == --stop ]]; then
  stop_attachments
  echo "demo-setup: demo attachments stopped"
  exit 0
fi

if [[ -f $pidfile ]] && attachments_healthy; then
  exit 0
fi
stop_attachments

mkdir -p "$data"
chown firebird:firebird "$data"
chmod 0770 "$data"

create_database() { # path sql
  [[ -f $1 ]] && return 0
  create_database_whole "$1" 8192 "$2"
}

create_database "$sales" "
CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60) NOT NULL);
CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, CUSTOMER_ID INTEGER NOT NULL REFERENCES CUSTOMERS,
  ORDERED_ON DATE NOT NULL, AMOUNT NUMERIC(12,2) NOT NULL);
COMMIT;
INSERT INTO CUSTOMERS VALUES (1, 'Harbor Supplies');
INSERT INTO CUSTOMERS VALUES (2, 'Northwind Tools');
INSERT INTO ORDERS VALUES (1, 1, DATE '2024-03-01', 120.50);
INSERT INTO ORDERS VALUES (2, 2, DATE '2024-03-02', 75.00);
GRANT SELECT ON CUSTOMERS TO $alice, $bob;
GRANT SELECT ON ORDERS TO $alice, $bob;"

create_database "$inventory" "
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60) NOT NULL, QUANTITY INTEGER NOT NULL);
COMMIT;
INSERT INTO ITEMS VALUES (1, 'Hex bolt M8', 400);
INSERT INTO ITEMS VALUES (2, 'Washer 8 mm', 1200);
GRANT SELECT ON ITEMS TO $alice, $bob;"

# New passwords on every restart; kept root-only for anyone who wants to log in as a demo user.
alice_password=$(random_password)
bob_password=$(random_password)
isql-fb -q -b "localhost:$sales" <<SQL >/dev/null
CREATE OR ALTER USER $alice PASSWORD '$alice_password' FIRSTNAME 'Alice';
CREATE OR ALTER USER $bob PASSWORD '$bob_password' FIRSTNAME 'Bob';
COMMIT;
SQL
(
  umask 077
  printf '%s=%s\n' "$alice" "$alice_password" "$bob" "$bob_password" >"$state/demo-users.env"
)

attach() { # user password database
  ISC_USER=$1 ISC_PASSWORD=$2 setsid nohup bash -c 'sleep infinity | exec isql-fb -q "$1"' _ "localhost:$3" \
    </dev/null >>"$log" 2>&1 9>&- &
  echo $! >>"$pidfile"
}

: >"$log"
chmod 600 "$log"
attach SYSDBA "$ISC_PASSWORD" "$sales"
attach SYSDBA "$ISC_PASSWORD" "$inventory"
attach "$alice" "$alice_password" "$sales"
attach "$alice" "$alice_password" "$inventory"
attach "$bob" "$bob_password" "$sales"

for (( i = 0; i < 60; i++ )); do
  if attachments_healthy; then
    echo "demo-setup: $(wc -l <"$pidfile") demo attachments to $sales and $inventory"
    exit 0
  fi
  sleep 0.5
done
echo "demo-setup: the demo attachments did not come up; see $log" >&2
stop_attachments
exit 1
