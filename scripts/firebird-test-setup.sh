#!/usr/bin/env bash
# Makes fresh Firebird test databases and users, and writes OUTDIR/server.env for the tests
# (with --firebird4: on the Firebird 4 server of scripts/firebird4-start.sh, OUTDIR/firebird4.env).
set -euo pipefail

server=firebird3
if [[ ${1:-} == --firebird4 ]]; then
  server=firebird4
  shift
fi
if (( $# != 1 )); then
  echo "usage: $0 [--firebird4] OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
outdir=$(cd "$1" && pwd)
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server-admin.sh
source "$scripts/server-admin.sh"

# Where the server sees its files (tree), how the tests reach it (host) and which tools of its
# own version read it.
if [[ $server == firebird4 ]]; then
  # shellcheck source-path=SCRIPTDIR source=firebird4-tree.sh
  source "$scripts/firebird4-tree.sh"
  env_file=$outdir/firebird4.env
  tree=$fb4_root
  host=localhost/$fb4_port
  isql_tool="$scripts/firebird4-tool.sh isql-fb"
  fbsvcmgr_tool="$scripts/firebird4-tool.sh fbsvcmgr"
  use_sysdba_login() {
    ISC_USER=SYSDBA
    ISC_PASSWORD=$(fb4_sysdba_password)
    export ISC_USER ISC_PASSWORD
  }
  isql-fb() { fb4_tool isql-fb "$@"; }
  in_tree() { chroot "$tree" "$@"; }
else
  env_file=$outdir/server.env
  tree=
  host=localhost
  isql_tool=isql-fb
  fbsvcmgr_tool=fbsvcmgr
  in_tree() { "$@"; }
fi


# Read a value back from an earlier server.env without sourcing it.
previous_value() {
  [[ -f $env_file ]] || return 0
  sed -n "s/^$1=//p" "$env_file" | head -n 1
}

use_sysdba_login

# Drop the folder of the previous run of this OUTDIR only; other checkouts keep theirs.
old_db=$(previous_value FB_DB_A)
old_dir=$(dirname "${old_db:-/nonexistent/x}")
if [[ $old_dir == /tmp/vantrel-fb-* && -d $tree$old_dir ]]; then
  rm -rf -- "$tree$old_dir"
fi

dir=$(mktemp -d "$tree/tmp/vantrel-fb-XXXXXX")
dir=${dir#"$tree"}
in_tree chown firebird:firebird "$dir"
chmod 0770 "$tree$dir"

db_a=$dir/a.fdb
db_b=$dir/b.fdb
db_d1=$dir/d1.fdb
db_busy=$dir/busy.fdb
# Users live in the server's one security database: each checkout has its own, so test runs of
# two checkouts never change each other's passwords.
tag=$(realpath "$outdir" | md5sum | cut -c1-6 | tr 'a-f' 'A-F')
user1=VANTREL_USER1_$tag
user2=VANTREL_USER2_$tag
# As long as a user name may be (31 characters), for answers that outgrow their buffers.
long_user=VANTREL_LONG_NAMED_USERS_$tag
password1=$(random_password)
password2=$(random_password)
long_password=$(random_password)

create_database() { # dialect path
  isql-fb -q -b <<SQL >/dev/null
SET SQL DIALECT $1;
CREATE DATABASE '$host:$2' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;
COMMIT;
SQL
}

create_database 3 "$db_a"
create_database 3 "$db_b"
create_database 1 "$db_d1"
create_database 3 "$db_busy"

# Users live in the server's security database; any attachment can manage them.
isql-fb -q -b "$host:$db_a" <<SQL >/dev/null
CREATE OR ALTER USER $user1 PASSWORD '$password1';
CREATE OR ALTER USER $user2 PASSWORD '$password2';
CREATE OR ALTER USER $long_user PASSWORD '$long_password';
COMMIT;
SQL

# Catch a broken setup here rather than as a puzzling test failure.
check_attach() { # user password path
  local out
  out=$(ISC_USER=$1 ISC_PASSWORD=$2 isql-fb -q -b "$host:$3" <<<"SELECT 'ok:' || CURRENT_USER FROM RDB\$DATABASE;" 2>&1) || {
    echo "firebird-test-setup: $1 cannot attach to $3:" >&2
    printf '%s\n' "$out" >&2
    exit 1
  }
}
check_attach "$user1" "$password1" "$db_a"
check_attach "$user2" "$password2" "$db_b"
check_attach "$user1" "$password1" "$db_d1"
check_attach "$long_user" "$long_password" "$db_busy"

tmp_env=$(mktemp "$outdir/.server.env.XXXXXX")
chmod 600 "$tmp_env"
cat >"$tmp_env" <<ENV
FB_SERVER=$server
FB_HOST=$host
FB_ISQL=$isql_tool
FB_FBSVCMGR=$fbsvcmgr_tool
FB_SYSDBA_USER=SYSDBA
FB_SYSDBA_PASSWORD=$ISC_PASSWORD
FB_DB_A=$db_a
FB_DB_B=$db_b
FB_DB_DIALECT1=$db_d1
FB_USER1=$user1
FB_USER1_PASSWORD=$password1
FB_USER2=$user2
FB_USER2_PASSWORD=$password2
FB_DB_BUSY=$db_busy
FB_LONG_USER=$long_user
FB_LONG_USER_PASSWORD=$long_password
FB_CLIENT_LIBRARY=libfbclient.so.2
ENV
mv -f "$tmp_env" "$env_file"

echo "firebird-test-setup: databases in $dir, settings in $env_file"
