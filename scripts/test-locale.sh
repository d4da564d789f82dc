#!/usr/bin/env bash
# Generates the German locale the output tests run under (a decimal comma, as cron gets on such systems).
set -euo pipefail

if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  exit 0
fi

if (( EUID == 0 )); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "test-locale: de_DE.UTF-8 is missing and neither root nor sudo is available" >&2
  exit 1
fi

if ! command -v locale-gen >/dev/null 2>&1; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y locales
fi
# locale-gen builds what /etc/locale.gen names; the line is there, commented out, on Debian.
if grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen; then
  "${as_root[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
elif ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
  echo 'de_DE.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
fi
"${as_root[@]}" locale-gen >/dev/null
