#!/usr/bin/env bash
# Makes the benchmark's databases once and keeps one live attachment open on each of the first N.
# Usage: bench-setup.sh [--firebird4] [N]      (N defaults to 200; databases beyond N stay made but unattached)
#        bench-setup.sh [--firebird4] --stop   (ends the held attachments)
# With --firebird4 the databases are the Firebird 4 test server's (scripts/firebird4-start.sh).
set -euo pipefail

data=/var/lib/vantrel-bench
state=/run/vantrel-bench
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server-admin.sh
source "$scripts/server-admin.sh"
fb_host=localhost
fb_tree=
if [[ ${1:-} == --firebird4 ]]; then
  shift
  # shellcheck source-path=SCRIPTDIR source=firebird4-tree.sh
  source "$scripts/firebird4-tree.sh"
  fb_host=localhost/$fb4_port
  fb_tree=$fb4_root
  state=/run/vantrel-bench-firebird4
  use_sysdba_login() {
    ISC_USER=SYSDBA
    ISC_PASSWORD=$(fb4_sysdba_password)
    export ISC_USER ISC_PASSWORD
  }
fi
pidfile=$state/attachments.pid
log=$state/attachments.log

if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "bench-setup: needs root or sudo" >&2
  exit 1
fi

count=200
stop=0
case ${1:-} in
  --stop) stop=1 ;;
  '') ;;
  *[!0-9]* | 0)
    echo "usage: $0 [N | --stop]" >&2
    exit 2
    ;;
  *) count=$1 ;;
esac

# The attachments started below must not inherit the lock.
take_state_lock "$state"

use_sysdba_login

database_path() { # number
  printf '%s/bench%03d.fdb' "$data" "$1"
}

recorded_leaders() {
  if [[ -f $pidfile ]]; then cat "$pidfile"; fi
}

# One look at the process table serves every session: hundreds of ps calls would take a minute.
declare -A leader_alive isql_alive
scan_sessions() {
  local pid sid comm args
  leader_alive=()
  isql_alive=()
  while read -r pid sid comm args; do
    # Only sessions we started: the leader must still be our bash holding an isql-fb pipe.
    [[ $pid == "$sid" && $args == *'| exec isql-fb'* ]] && leader_alive[$pid]=1
    [[ $comm == isql-fb ]] && isql_alive[$sid]=1
  done < <(ps -eo pid=,sid=,comm=,args=)
  return 0
}

# isql-fb catches SIGTERM and lingers on its open stdin; ending the whole session ends its sleep too.
stop_attachments() {
  local leader leaders=() alive i
  scan_sessions
  for leader in $(recorded_leaders); do
    if [[ -n ${leader_alive[$leader]:-} ]]; then
      leaders+=("$leader")
      kill -TERM -- "-$leader" 2>/dev/null || true
    fi
  done
  for (( i = 0; i < 50 && ${#leaders[@]} > 0; i++ )); do
    scan_sessions
    alive=0
    for leader in "${leaders[@]}"; do
      [[ -n ${leader_alive[$leader]:-} || -n ${isql_alive[$leader]:-} ]] && alive=1
    done
    (( alive )) || break
    sleep 0.1
  done
  for leader in "${leaders[@]}"; do
    if [[ -n ${leader_alive[$leader]:-} || -n ${isql_alive[$leader]:-} ]]; then
      kill -KILL -- "-$leader" 2>/dev/null || true
    fi
  done
  rm -f "$pidfile"
}

# The databases the server has open, one path a line, from a single service query.
attached_databases() {
  fbsvcmgr "$fb_host:service_mgr" info_svr_db_info 2>/dev/null |
    sed -n 's/^[[:space:]]*Database in use:[[:space:]]*//p' || true
}

# Healthy means exactly the first N are held: one live session per database, each database open.
attachments_healthy() {
  local leader open i
  [[ -f $pidfile ]] || return 1
  (( $(wc -l <"$pidfile") == count )) || return 1
  scan_sessions
  for leader in $(recorded_leaders); do
    [[ -n ${leader_alive[$leader]:-} && -n ${isql_alive[$leader]:-} ]] || return 1
  done
  open=$'\n'$(attached_databases)$'\n'
  for (( i = 1; i <= count; i++ )); do
    [[ $open == *$'\n'"$(database_path "$i")"$'\n'* ]] || return 1
  done
}

if (( stop )); then
  stop_attachments
  echo "bench-setup: bench attachments stopped"
  exit 0
fi

if attachments_healthy; then
  echo "bench-setup: $count bench attachments already held"
  exit 0
fi
stop_attachments

mkdir -p "$fb_tree$data"
if [[ -n $fb_tree ]]; then
  chroot "$fb_tree" chown firebird:firebird "$data"
else
  chown firebird:firebird "$data"
fi
chmod 0770 "$fb_tree$data"

# Built under a temporary name and renamed, so a failed run leaves no half-made database. A small
# page cache each: the server keeps a cache per open database, and here hundreds are open at once.
made=0
for (( i = 1; i <= count; i++ )); do
  path=$(database_path "$i")
  [[ -f $fb_tree$path ]] && continue
  create_database_whole "$path" 4096 "" 64
  made=$(( made + 1 ))
done
(( made == 0 )) || echo "bench-setup: made $made databases in $data"

: >"$log"
chmod 600 "$log"
for (( i = 1; i <= count; i++ )); do
  setsid nohup bash -c 'sleep infinity | exec isql-fb -q "$1"' _ "$fb_host:$(database_path "$i")" \
    </dev/null >>"$log" 2>&1 9>&- &
  echo $! >>"$pidfile"
done

for (( i = 0; i < 120; i++ )); do
  if attachments_healthy; then
    echo "bench-setup: $count bench attachments held on $data/bench001.fdb to $(basename "$(database_path "$count")")"
    exit 0
  fi
  sleep 0.5
done
echo "bench-setup: the bench attachments did not come up; see $log" >&2
stop_attachments
exit 1
