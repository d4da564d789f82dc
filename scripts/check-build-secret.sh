#!/usr/bin/env bash
# Checks that a build keeps the default password in its private header and the program only.
# Usage: scripts/check-build-secret.sh [BUILD_DIR]   (default build-secret-check; reused if present)
#
# Configures BUILD_DIR with a fresh marker password under a permissive umask, builds every target
# of the configuration (tests and helpers included) with full command lines shown, and fails if
# the marker (in clear or in hex, either case) is on any command line or output, or in any file
# other than the header, the program's main object and the program, or if one of those may be
# read or written by group or others. Also checks that re-configuring without a value keeps the
# header, and that -DVANTREL_DEFAULT_PASSWORD replaces it and leaves no cache entry.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-secret-check}
header=$build/app/private/DefaultPassword.h
log=$(mktemp)
trap 'rm -f "$log"' EXIT

failures=0
fail() {
  echo "check-build-secret: FAIL: $*" >&2
  failures=$((failures + 1))
}

hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# Files that may hold the marker, relative to the build folder: they hold it by design.
allowed=(app/private/DefaultPassword.h app/CMakeFiles/vantrel.dir/main.cpp.o app/vantrel)

# Every file of the build folder and line of the log holding PATTERN, except the allowed files.
find_leaks() {
  local pattern=$1 file relative ok
  grep -qaF -- "$pattern" "$log" && fail "the configure or build output holds the marker ($2)"
  while IFS= read -r -d '' file; do
    relative=${file#"$build"/}
    ok=false
    for allowed_file in "${allowed[@]}"; do
      [[ $relative == "$allowed_file" ]] && ok=true
    done
    $ok || fail "$relative holds the marker ($2)"
  done < <(grep -rlaZF -- "$pattern" "$build" || true)
}

token=vantrel${RANDOM}mark${RANDOM}er${RANDOM}
marker="$token \"q\" \\b é"

# Configure under a permissive umask: the header must still be private.
(
  umask 000
  VANTREL_DEFAULT_PASSWORD=$marker cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug
) >"$log" 2>&1 || { cat "$log" >&2; echo "check-build-secret: configure failed" >&2; exit 1; }
# Every target: a test or helper that links the window must not hold the password either.
(umask 000 && cmake --build "$build" -j"$(nproc)" --verbose) >>"$log" 2>&1 ||
  { tail -50 "$log" >&2; echo "check-build-secret: build failed" >&2; exit 1; }

grep -q 'app/main\.cpp' "$log" || fail "the build did not compile app/main.cpp, so its command line went unchecked"
[[ $(stat -c %a "$header") == 600 ]] || fail "header mode is $(stat -c %a "$header"), not 600"
[[ $(stat -c %a "$(dirname "$header")") == 700 ]] || fail "header directory mode is not 700"
# What holds the password by design is its owner's alone, whatever the umask was.
for file in "${allowed[@]}"; do
  if [[ ! -e $build/$file ]]; then
    fail "$file was not built"
  elif (( 8#$(stat -c %a "$build/$file") & 8#077 )); then
    fail "$file holds the password with mode $(stat -c %a "$build/$file"): group or others may use it"
  fi
done
grep -qF "$(hex_of "$marker" | sed 's/../\\x&/g')" "$header" || fail "the header does not hold the marker's bytes"
grep -qaF -- "$marker" "$build/app/vantrel" || fail "the program does not hold the marker"
grep -q 'VANTREL_DEFAULT_PASSWORD' "$build/CMakeCache.txt" && fail "CMakeCache.txt has a VANTREL_DEFAULT_PASSWORD entry"

for pattern in "$marker" "$token"; do
  hex=$(hex_of "$pattern")
  find_leaks "$pattern" "clear"
  find_leaks "$hex" "hex"
  find_leaks "${hex^^}" "upper-case hex"
done

# Re-configuring without a value keeps the header untouched.
before=$(stat -c '%Y %s' "$header")
before_sum=$(sha256sum <"$header")
env -u VANTREL_DEFAULT_PASSWORD cmake -S . -B "$build" >"$log" 2>&1 || fail "re-configure failed"
[[ $(sha256sum <"$header") == "$before_sum" && $(stat -c '%Y %s' "$header") == "$before" ]] ||
  fail "re-configuring without a value changed the header"

# The command-line form replaces the value and leaves no cache entry.
second="${token}second"
env -u VANTREL_DEFAULT_PASSWORD cmake -S . -B "$build" "-DVANTREL_DEFAULT_PASSWORD=$second" >"$log" 2>&1 ||
  fail "configure with -DVANTREL_DEFAULT_PASSWORD failed"
grep -qF "$(hex_of "$second" | sed 's/../\\x&/g')" "$header" || fail "-DVANTREL_DEFAULT_PASSWORD did not replace the header's value"
grep -qaF -- "$token" "$build/CMakeCache.txt" && fail "CMakeCache.txt keeps the -D value"

if ((failures > 0)); then
  echo "check-build-secret: $failures failure(s)" >&2
  exit 1
fi
echo "check-build-secret: the marker password is only in the private header, the program and its main object, all private"
