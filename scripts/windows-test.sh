#!/usr/bin/env bash
# Cross-builds the layers below the window for 32- and 64-bit Windows and runs their unit and fake tests under wine.
# Usage: scripts/windows-test.sh [--no-install] [i686|x86_64]...   (both targets unless named)
set -euo pipefail

install=true
targets=()
for arg in "$@"; do
  case $arg in
    --no-install) install=false ;;
    i686|x86_64) targets+=("$arg") ;;
    *) echo "usage: $0 [--no-install] [i686|x86_64]..." >&2; exit 2 ;;
  esac
done
(( ${#targets[@]} )) || targets=(i686 x86_64)

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

seconds_since() { echo $(( $(date +%s) - $1 )); }

if $install; then
  started=$(date +%s)
  if (( EUID == 0 )); then as_root=(); else as_root=(sudo); fi
  packages=(mingw-w64 wine wine64 wine32:i386 googletest)
  missing=()
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$p")
  done
  if (( ${#missing[@]} )); then
    echo "windows-test: installing ${missing[*]}"
    # wine32 is an i386 package.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${as_root[@]}" dpkg --add-architecture i386
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${packages[@]}" >/dev/null
  fi
  echo "windows-test: packages ready in $(seconds_since "$started") s"
fi

# A wine prefix of the run's own, gone afterwards; one persistent wineserver serves every test
# (without it, test discovery waits on the pipe the first wine process leaves open).
work=$(mktemp -d -t vantrel-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# Debian's `wine` starts the 32-bit loader, which a kernel without 32-bit support cannot run; the
# 64-bit loader sets up the prefix, which then serves both word sizes.
wine64_loader=/usr/lib/wine/wine64
[[ -x $wine64_loader ]] || wine64_loader=$(command -v wine64 || command -v wine)
started=$(date +%s)
mkdir -p "$WINEPREFIX"
wineserver -p
"$wine64_loader" wineboot --init >/dev/null 2>&1
echo "windows-test: wine prefix ready in $(seconds_since "$started") s"

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

failed=()
not_run=()
for target in "${targets[@]}"; do
  started=$(date +%s)
  build=build-windows-$target
  # Everything that needs Qt (the window, the model, the headless programs) is left out.
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$target-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVANTREL_WARNINGS_AS_ERRORS=ON \
    -DVANTREL_BUILD_APP=OFF -DVANTREL_BUILD_SNAPSHOT=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  built=$(seconds_since "$started")
  if [[ $target == i686 ]] && ! wine cmd /c exit >/dev/null 2>&1; then
    # Some kernels are built or booted without 32-bit support (ia32_emulation=off): built, not run.
    # Nothing the project can change: the build is still checked, and the run is reported as missing.
    echo "windows-test: i686 built in ${built} s; its tests were NOT run: this machine cannot run" \
      "32-bit programs (wine's 32-bit loader fails: is the kernel's ia32 emulation off?)" >&2
    not_run+=("$target")
    continue
  fi
  if ctest --test-dir "$build" -L 'unit|fake' --no-tests=error --output-on-failure -j"$(nproc)"; then
    echo "windows-test: $target passed (build ${built} s, tests $(( $(seconds_since "$started") - built )) s)"
  else
    echo "windows-test: $target FAILED (build ${built} s, tests $(( $(seconds_since "$started") - built )) s)"
    failed+=("$target")
  fi
done

if (( ${#not_run[@]} )); then
  echo "windows-test: built but not run here: ${not_run[*]}" >&2
fi
if (( ${#failed[@]} )); then
  echo "windows-test: failures on ${failed[*]}" >&2
  exit 1
fi
