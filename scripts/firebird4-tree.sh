# shellcheck shell=bash disable=SC2034
# Sourced by the Firebird 4 scripts: where its Debian 13 tree lives and how to use what is inside.

fb4_root=${VANTREL_FB4_ROOT:-/var/cache/vantrel/firebird4-trixie}
fb4_port=3051
fb4_marker=.vantrel-tree-complete
fb4_log_dir=/var/cache/vantrel/log

mount_tree() { # dir
  mountpoint -q "$1/proc" || mount -t proc proc "$1/proc"
  mountpoint -q "$1/dev" || mount --bind /dev "$1/dev"
}

unmount_tree() { # dir
  local m
  for m in dev proc; do
    if [[ -d $1/$m ]] && mountpoint -q "$1/$m"; then
      umount -l "$1/$m"
    fi
  done
}

# Live guards running from the tree (their program as seen from here lies inside it).
fb4_guards() {
  local pid exe
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    if [[ $(readlink "$exe" 2>/dev/null) == "$fb4_root"/*/fbguard ]]; then
      echo "$pid"
    fi
  done
}

fb4_sysdba_password() {
  local file=$fb4_root/etc/firebird/4.0/SYSDBA.password line
  local content
  if [[ -r $file ]]; then
    content=$(<"$file")
  else
    content=$(sudo cat "$file")
  fi
  while IFS= read -r line; do
    if [[ $line =~ ^ISC_PASSWORD=\"?([^\"]+)\"?[[:space:]]*$ ]]; then
      printf '%s\n' "${BASH_REMATCH[1]}"
      return 0
    fi
  done <<<"$content"
  echo "firebird4: no ISC_PASSWORD line in $file" >&2
  return 1
}

# Runs one of the tree's own tools (isql-fb, fbsvcmgr, gfix, ...) with this environment's login.
fb4_tool() { # tool args...
  local tool=$1
  shift
  if (( EUID == 0 )); then
    chroot "$fb4_root" "/usr/bin/$tool" "$@"
  else
    sudo --preserve-env=ISC_USER,ISC_PASSWORD chroot "$fb4_root" "/usr/bin/$tool" "$@"
  fi
}
