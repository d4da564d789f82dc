# shellcheck shell=bash disable=SC2154
# Sourced by the server set-up scripts: SYSDBA's login, a one-run-at-a-time lock, passwords and
# databases made whole or not at all. Expects $scripts to name this folder.

# Credentials travel in the environment, never on a command line or in the output.
use_sysdba_login() {
  ISC_USER=SYSDBA
  ISC_PASSWORD=$("$scripts/firebird-sysdba-password.sh")
  export ISC_USER ISC_PASSWORD
}

# One run at a time per state folder (made private); descriptor 9 holds the lock, so processes
# started afterwards must not inherit it or they would hold the lock too.
take_state_lock() { # folder
  mkdir -p "$1"
  chmod 700 "$1"
  exec 9>"$1/lock"
  flock 9
}

random_password() {
  od -An -tx1 -N12 /dev/urandom | tr -d ' \n'
}

# Built under a temporary name and renamed, so a failed run leaves no half-made database.
# BUFFERS, when given, is the database's own page cache (for many databases open at once).
# fb_host names the server (localhost unless set) and fb_tree the folder its paths lie in (the
# Firebird 4 tree; empty for this machine's server).
create_database_whole() { # path page_size [sql] [buffers]
  local tmp=$1.new host=${fb_host:-localhost} tree=${fb_tree:-}
  rm -f "$tree$tmp"
  isql-fb -q -b <<SQL >/dev/null
SET SQL DIALECT 3;
CREATE DATABASE '$host:$tmp' PAGE_SIZE $2 DEFAULT CHARACTER SET UTF8;
${3:-}
COMMIT;
SQL
  if [[ -n ${4:-} ]]; then
    gfix -buffers "$4" "$host:$tmp"
  fi
  mv "$tree$tmp" "$tree$1"
}
