#!/usr/bin/env bash
# Runs vantrel-exporter under the restrictions of its system unit that apply without systemd
# (a read-only system, private /tmp, devices, /proc and IPC, no homes, an unprivileged user
# without capabilities or new privileges), probes both local servers through /probe, and says
# what held.
# Usage: scripts/exporter-hardened.sh BUILD_DIR   (root: it makes namespaces and mounts in them)
set -euo pipefail

if (( $# != 1 )); then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
exporter=$build/exporter/vantrel-exporter
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/firebird-start.sh >/dev/null
scripts/firebird4-start.sh >/dev/null
FB3_PASSWORD=$(scripts/firebird-sysdba-password.sh)
# shellcheck source-path=SCRIPTDIR source=firebird4-tree.sh
source scripts/firebird4-tree.sh
FB4_PASSWORD=$(fb4_sysdba_password)
export FB3_PASSWORD FB4_PASSWORD exporter

# Everything below runs in new mount, IPC, host-name and process namespaces: nothing it mounts
# or writes reaches this machine's own tree.
exec unshare --mount --ipc --uts --pid --fork --kill-child /bin/bash -euo pipefail -c '
mount --make-rprivate /
# PrivateTmp and the credentials: a tmpfs of its own, the passwords owned by the service user.
mount -t tmpfs -o mode=1777 tmpfs /tmp
creds=/tmp/credentials
install -d -m 700 -o nobody -g nogroup "$creds"
printf "%s\n" "$FB3_PASSWORD" | install -m 600 -o nobody -g nogroup /dev/stdin "$creds/fb3"
printf "%s\n" "$FB4_PASSWORD" | install -m 600 -o nobody -g nogroup /dev/stdin "$creds/fb4"
cat > "$creds/exporter.yml" <<YAML
auth_modules:
  fb3:
    type: userpass
    userpass: {username: SYSDBA, password_file: $creds/fb3}
    allowed_targets: ["localhost:3050"]
  fb4:
    type: userpass
    userpass: {username: SYSDBA, password_file: $creds/fb4}
    allowed_targets: ["localhost:3051"]
YAML
chown nobody:nogroup "$creds/exporter.yml"
# PrivateDevices: a /dev of null, zero, full, random and urandom only.
mkdir /tmp/host-dev && mount --bind /dev /tmp/host-dev
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero full random urandom; do
  touch "/dev/$node" && mount --bind "/tmp/host-dev/$node" "/dev/$node"
done
umount -l /tmp/host-dev && rmdir /tmp/host-dev
# ProtectHome: empty and unreadable.
for home in /home /root /run/user; do
  [[ -d $home ]] && mount -t tmpfs -o mode=000 tmpfs "$home"
done
# ProtectProc=invisible and ProcSubset=pid: only its own processes, nothing else of /proc.
mount -t proc -o hidepid=invisible,subset=pid proc /proc
# ProtectSystem=strict: every file system read-only but the API ones and the private /tmp.
findmnt -rn -o TARGET | while read -r target; do
  case $target in /proc|/proc/*|/sys|/sys/*|/dev|/dev/*|/tmp|/tmp/*) continue ;; esac
  mount -o remount,bind,ro "$target" 2>/dev/null || true
done
# NoNewPrivileges, an empty capability set, a user of its own (nobody stands in for the dynamic
# user), UMask 0077.
umask 077
setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --bounding-set=-all \
  --inh-caps=-all --ambient-caps=-all \
  "$exporter" --config.file "$creds/exporter.yml" --listen 127.0.0.1:0 2>/tmp/exporter.log &
pid=$!
for _ in $(seq 100); do
  grep -q "on port" /tmp/exporter.log 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n "s/.* on port \([0-9]*\)$/\1/p" /tmp/exporter.log)
[[ -n $port ]] || { cat /tmp/exporter.log >&2; exit 1; }
failed=0
for probe in "localhost:3050&auth_module=fb3" "localhost:3051&auth_module=fb4"; do
  page=$(curl -s "http://127.0.0.1:$port/probe?target=$probe")
  if grep -q "^vantrel_up 1$" <<<"$page"; then
    echo "exporter-hardened: /probe?target=$probe: vantrel_up 1, $(grep -c "^vantrel_database_attachments" <<<"$page") database series"
  else
    echo "exporter-hardened: /probe?target=$probe: not up: $(grep -v "^# [HT]" <<<"$page" | head -3)" >&2
    failed=1
  fi
done
status=$(grep -E "^(Uid|CapEff|CapBnd|NoNewPrivs):" "/proc/$pid/status" | tr -s "\t " " " | paste -sd ";")
echo "exporter-hardened: the exporter: $status"
if grep -q libfbclient "/proc/$pid/maps"; then
  echo "exporter-hardened: the serving process maps the client library" >&2
  failed=1
fi
if touch /usr/vantrel-hardened 2>/dev/null || touch /var/tmp/vantrel-hardened 2>/dev/null; then
  echo "exporter-hardened: the system is writable" >&2
  failed=1
fi
kill "$pid"
wait "$pid" || true
cat /tmp/exporter.log
echo "exporter-hardened: not applied here (they need systemd): the system-call filter, the address families, MemoryDenyWriteExecute, LockPersonality, RestrictNamespaces, PrivateUsers"
exit $failed
'
