#!/usr/bin/env bash
# Starts a Firebird 4 server from a cached minimal Debian 13 tree on 127.0.0.1:3051, beside Firebird 3.
# The tree is made once (debootstrap, then the server packages inside it) and reused afterwards.
# Its own tools run through scripts/firebird4-run.sh; SYSDBA's password stays in the tree.
set -euo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=firebird4-tree.sh
source "$scripts/firebird4-tree.sh"

wait_seconds=60

if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "firebird4-start: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$fb4_port") 2>/dev/null
}

# A zone that is neither this machine's nor UTC, so a time shown in the wrong zone stands out.
pick_zone() {
  local host_zone
  host_zone=$(cat /etc/timezone 2>/dev/null || readlink /etc/localtime 2>/dev/null || echo UTC)
  host_zone=${TZ:-$host_zone}
  host_zone=${host_zone#*zoneinfo/}
  for zone in Asia/Kathmandu America/Sao_Paulo Australia/Adelaide; do
    if [[ $zone != "$host_zone" ]]; then
      echo "$zone"
      return
    fi
  done
}

# Zone, hosts file, port and wire settings; run on every start, so they hold whatever was
# changed by hand.
configure_tree() { # dir
  local zone
  zone=$(pick_zone)
  ln -sfn "/usr/share/zoneinfo/$zone" "$1/etc/localtime"
  echo "$zone" >"$1/etc/timezone"
  # A minimal tree has no hosts file, and the server and its tools resolve localhost.
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$1/etc/hosts"
  # The first value of a setting counts, and the package's included file names the port, so
  # each setting is written once, in that file.
  local conf=$1/etc/firebird/4.0/firebird.conf
  sed -i -E '/^[[:space:]]*(RemoteServicePort|RemoteBindAddress|WireCrypt)[[:space:]]*=/d' \
    "$conf" "$1/etc/firebird/4.0/service-port.conf"
  # Its own port on the loopback only; encrypted and unencrypted clients both welcome.
  printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nWireCrypt = Enabled\n' \
    "$fb4_port" >>"$1/etc/firebird/4.0/service-port.conf"
  # The server writes its log beside its configuration; the log folder is where one looks.
  ln -sfn /var/log/firebird/firebird4.0.log "$1/usr/lib/x86_64-linux-gnu/firebird/4.0/firebird4.0.log"
}

make_tree() {
  local work=$fb4_root.new
  unmount_tree "$work"
  rm -rf --one-file-system -- "$work"
  mkdir -p "$(dirname "$fb4_root")"
  echo "firebird4-start: making a Debian 13 tree in $fb4_root (once; a few minutes)"
  debootstrap --variant=minbase trixie "$work" >"$fb4_log_dir/debootstrap.log" 2>&1 || {
    echo "firebird4-start: debootstrap failed; see $fb4_log_dir/debootstrap.log" >&2
    tail -n 20 "$fb4_log_dir/debootstrap.log" >&2
    exit 1
  }
  # No service may start while packages are installed: the server is started below, by hand.
  printf '#!/bin/sh\nexit 101\n' >"$work/usr/sbin/policy-rc.d"
  chmod 755 "$work/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$work/etc/resolv.conf"
  mount_tree "$work"
  if ! env -u ISC_USER -u ISC_PASSWORD DEBIAN_FRONTEND=noninteractive \
      chroot "$work" /bin/sh -c "apt-get update && apt-get install -y --no-install-recommends \
        tzdata firebird4.0-server firebird4.0-utils" >"$fb4_log_dir/apt.log" 2>&1; then
    unmount_tree "$work"
    echo "firebird4-start: installing Firebird 4 in the tree failed; see $fb4_log_dir/apt.log" >&2
    tail -n 20 "$fb4_log_dir/apt.log" >&2
    exit 1
  fi
  unmount_tree "$work"
  configure_tree "$work"
  # Written last: a tree without it is thrown away and made again.
  date -u +%FT%TZ >"$work/$fb4_marker"
  rm -rf --one-file-system -- "$fb4_root"
  mv "$work" "$fb4_root"
}

mkdir -p "$fb4_log_dir"
if [[ ! -f $fb4_root/$fb4_marker ]]; then
  if listening; then
    echo "firebird4-start: 127.0.0.1:$fb4_port is taken but the tree is not made" >&2
    exit 1
  fi
  unmount_tree "$fb4_root"
  make_tree
fi

configure_tree "$fb4_root"
mount_tree "$fb4_root"
if ! listening; then
  # The guard restarts the server if it dies; a second guard would only fight the first.
  if [[ -z $(fb4_guards) ]]; then
    mkdir -p "$fb4_root/run/firebird4.0"
    chroot "$fb4_root" chown firebird:firebird /run/firebird4.0
    # The server's environment carries no login of whoever started it.
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      TZ="$(cat "$fb4_root/etc/timezone")" \
      chroot --userspec=firebird:firebird "$fb4_root" /usr/sbin/fbguard -daemon -forever
  fi
  for (( i = 0; i < wait_seconds * 5; i++ )); do
    listening && break
    sleep 0.2
  done
  if ! listening; then
    echo "firebird4-start: Firebird 4 did not listen on 127.0.0.1:$fb4_port within ${wait_seconds}s" >&2
    echo "firebird4-start: see $fb4_root/var/log/firebird/firebird4.0.log for the server log" >&2
    exit 1
  fi
fi

# A listening socket is not yet a working server: ask its own service manager.
ISC_USER=SYSDBA
ISC_PASSWORD=$(fb4_sysdba_password)
export ISC_USER ISC_PASSWORD
for (( i = 0; i < wait_seconds * 2; i++ )); do
  if fb4_tool fbsvcmgr "localhost/$fb4_port:service_mgr" info_server_version >/dev/null 2>&1; then
    exit 0
  fi
  sleep 0.5
done
echo "firebird4-start: server listens on 127.0.0.1:$fb4_port but the service manager does not answer" >&2
fb4_tool fbsvcmgr "localhost/$fb4_port:service_mgr" info_server_version >&2 || true
exit 1
