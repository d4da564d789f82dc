#!/usr/bin/env bash
# Prints the local Firebird SYSDBA password, for use in $(...) by the other scripts.
set -euo pipefail

file=/etc/firebird/3.0/SYSDBA.password

# The file is root-only on purpose; fall back to sudo for a developer account.
if [[ -r $file ]]; then
  content=$(<"$file")
elif command -v sudo >/dev/null 2>&1; then
  content=$(sudo cat "$file")
else
  echo "firebird-sysdba-password: cannot read $file (need root or sudo)" >&2
  exit 1
fi

while IFS= read -r line; do
  if [[ $line =~ ^ISC_PASSWORD=\"?([^\"]+)\"?[[:space:]]*$ ]]; then
    printf '%s\n' "${BASH_REMATCH[1]}"
    exit 0
  fi
done <<<"$content"

echo "firebird-sysdba-password: no ISC_PASSWORD line in $file" >&2
exit 1
