#!/usr/bin/env bash
# Starts the local Firebird 3 server (no systemd here) and waits until it accepts connections.
set -euo pipefail

port=3050
wait_seconds=30
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

if (( EUID == 0 )); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=()
fi

guard_running() {
  local pid
  for pid in $(ps -C fbguard -o pid=,stat= | awk '$2 !~ /^Z/ {print $1}'); do
    [[ $(readlink "/proc/$pid/root" 2>/dev/null) == / ]] && return 0
  done
  return 1
}

if ! listening; then
  # fbguard restarts the server if it dies; a second guard would only fight the first.
  # A guard that died but was not reaped yet (a zombie) guards nothing, and one in another
  # root (the Firebird 4 tree's) guards another server.
  if ! guard_running; then
    if (( EUID != 0 )) && (( ${#as_root[@]} == 0 )); then
      echo "firebird-start: server not running and neither root nor sudo available" >&2
      exit 1
    fi
    "${as_root[@]}" mkdir -p /run/firebird3.0
    "${as_root[@]}" chown firebird:firebird /run/firebird3.0
    # su keeps the caller's environment: a login exported for the tools (ISC_USER,
    # ISC_PASSWORD) would otherwise sit in the guard's and the server's /proc/PID/environ.
    "${as_root[@]}" env -u ISC_USER -u ISC_PASSWORD \
      su firebird -s /bin/sh -c '/usr/sbin/fbguard -daemon -forever'
  fi
  for (( i = 0; i < wait_seconds * 5; i++ )); do
    listening && break
    sleep 0.2
  done
  if ! listening; then
    echo "firebird-start: Firebird did not listen on 127.0.0.1:$port within ${wait_seconds}s" >&2
    echo "firebird-start: see /var/log/firebird/ for the server log" >&2
    exit 1
  fi
fi

# A listening socket is not yet a working server: ask the service manager.
ISC_USER=SYSDBA
ISC_PASSWORD=$("$scripts/firebird-sysdba-password.sh")
export ISC_USER ISC_PASSWORD
for (( i = 0; i < wait_seconds * 2; i++ )); do
  if fbsvcmgr localhost:service_mgr info_server_version >/dev/null 2>&1; then
    exit 0
  fi
  sleep 0.5
done
echo "firebird-start: server listens on 127.0.0.1:$port but the service manager does not answer" >&2
fbsvcmgr localhost:service_mgr info_server_version >&2 || true
exit 1
