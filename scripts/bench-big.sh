#!/usr/bin/env bash
# Makes the big-server benchmark's data once and runs its scenarios; prints the figures.
# Usage: scripts/bench-big.sh             prepares what is missing, then runs every big-server scenario
#        scripts/bench-big.sh --prepare   only prepares: users, many-users database, long-path databases
#        scripts/bench-big.sh --stop      ends every attachment the benchmark holds
#        scripts/bench-big.sh --remove    ends them, drops the BENCH_ users and deletes the data
# Root or sudo. VANTREL_BENCH_BUILD picks the build folder (build-bench by default).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
scripts=$root/scripts
# shellcheck source-path=SCRIPTDIR source=server-admin.sh
source "$scripts/server-admin.sh"
build=${VANTREL_BENCH_BUILD:-$root/build-bench}
bench=$build/tests/bench/vantrel_bench

users_data=/var/lib/vantrel-bench-users
many_db=$users_data/many-users.fdb
long_data=/var/lib/vantrel-bench-long
long_count=150
long_length=232
state=/run/vantrel-bench
users_file=$state/users
bench_pidfile=$state/bench-big.pid
user_count=20

if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "bench-big: needs root or sudo" >&2
  exit 1
fi

mode=run
case ${1:-} in
  --prepare) mode=prepare ;;
  --stop) mode=stop ;;
  --remove) mode=remove ;;
  '') ;;
  *)
    echo "usage: $0 [--prepare | --stop | --remove]" >&2
    exit 2
    ;;
esac

mkdir -p "$state"
chmod 700 "$state"

use_sysdba_login


# 31 characters: the longest name the server takes.
user_name() { # number
  printf 'BENCH_LONG_NAMED_MONITOR_USER%02d' "$1"
}

# One deep folder whose name pads every database path in it to exactly $long_length characters.
long_folder() {
  local name='' pad='a-deep-folder-that-makes-every-database-path-long-' leaf=/long-path-000.fdb
  local length=$(( long_length - ${#long_data} - 1 - ${#leaf} ))
  while (( ${#name} < length )); do name+=$pad; done
  printf '%s/%s' "$long_data" "${name:0:length}"
}

long_path() { # number
  printf '%s/long-path-%03d.fdb' "$(long_folder)" "$1"
}

# Made under a temporary name and renamed, so a failed run leaves no half-made database. A small
# page cache each: the server keeps one per open database, and here 150 are open at once.
create_database() { # path
  create_database_whole "$1" 4096 "" 64
}

make_folder() { # path
  mkdir -p "$1"
  chown firebird:firebird "$1"
  chmod 0770 "$1"
}

# True when every user in the passwords file still logs in.
users_log_in() {
  local name password
  [[ -f $users_file ]] || return 1
  (( $(wc -l <"$users_file") == user_count )) || return 1
  while read -r name password; do
    ISC_USER=$name ISC_PASSWORD=$password isql-fb -q -b "localhost:$many_db" \
      <<<"SELECT 1 FROM RDB\$DATABASE;" >/dev/null 2>&1 || return 1
  done <"$users_file"
}

prepare_users() {
  local i name password tmp sql=''
  if users_log_in; then
    return 0
  fi
  tmp=$(mktemp "$state/.users.XXXXXX")
  chmod 600 "$tmp"
  for (( i = 1; i <= user_count; i++ )); do
    name=$(user_name "$i")
    password=$(random_password)
    printf '%s %s\n' "$name" "$password" >>"$tmp"
    sql+="CREATE OR ALTER USER $name PASSWORD '$password';"$'\n'
  done
  isql-fb -q -b "localhost:$many_db" <<<"${sql}COMMIT;" >/dev/null
  mv -f "$tmp" "$users_file"
  echo "bench-big: $user_count users BENCH_LONG_NAMED_MONITOR_USERnn with new passwords"
}

prepare() {
  local i path made=0 folder
  make_folder "$users_data"
  if [[ ! -f $many_db ]]; then
    create_database "$many_db"
    echo "bench-big: made $many_db"
  fi
  prepare_users

  folder=$(long_folder)
  make_folder "$long_data"
  make_folder "$folder"
  for (( i = 1; i <= long_count; i++ )); do
    path=$(long_path "$i")
    if (( ${#path} != long_length )); then
      echo "bench-big: $path is not $long_length characters long" >&2
      exit 1
    fi
    [[ -f $path ]] && continue
    create_database "$path"
    made=$(( made + 1 ))
  done
  (( made == 0 )) || echo "bench-big: made $made databases with $long_length-character paths in $long_data"
}

# The benchmark holds its own attachments in its process; a run cut short leaves that process.
stop_bench() {
  local pid i
  [[ -f $bench_pidfile ]] || return 0
  pid=$(cat "$bench_pidfile")
  if [[ -n $pid && $(readlink "/proc/$pid/exe" 2>/dev/null || true) == "$bench" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    for (( i = 0; i < 50; i++ )); do
      [[ -e /proc/$pid ]] || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$bench_pidfile"
}

stop_all() {
  stop_bench
  "$scripts/bench-setup.sh" --stop >/dev/null
}

run_bench() { # arguments
  local status=0
  "$bench" "$@" &
  echo $! >"$bench_pidfile"
  wait $! || status=$?
  rm -f "$bench_pidfile"
  return $status
}

case $mode in
  stop)
    stop_all
    echo "bench-big: every held attachment ended"
    exit 0
    ;;
  remove)
    stop_all
    sql=''
    for (( i = 1; i <= user_count; i++ )); do
      sql+="DROP USER $(user_name "$i");"$'\n'
    done
    if [[ -f $many_db ]]; then
      isql-fb -q "localhost:$many_db" <<<"${sql}COMMIT;" >/dev/null 2>&1 || true
    fi
    rm -rf -- "$users_data" "$long_data"
    rm -f "$users_file"
    echo "bench-big: users dropped, $users_data and $long_data deleted"
    exit 0
    ;;
esac

"$scripts/firebird-start.sh"
prepare
[[ $mode == prepare ]] && exit 0

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vantrel_bench -j"$(nproc)" >/dev/null

# Whatever happens below, no attachment stays held.
trap stop_all EXIT
export QT_QPA_PLATFORM=offscreen VANTREL_BENCH_USERS=$users_file

echo "bench-big: $(nproc) cores; $(git rev-parse --short HEAD 2>/dev/null || echo 'no git')"
status=0
# Only the scenarios' own attachments while they run.
"$scripts/bench-setup.sh" --stop >/dev/null
run_bench many-users 701 || status=1
run_bench many-users 1000 || status=1
run_bench long-paths "$long_count" 3 || status=1
"$scripts/bench-setup.sh" 50
run_bench proxy 50 20 4 || status=1
"$scripts/bench-setup.sh" 200
run_bench cycles 200 10 || status=1
exit $status
