#!/usr/bin/env bash
# Installs a build into a scratch folder and makes its .deb, and checks that every file is there.
# Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail

if (( $# != 1 )); then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/vantrel-install-XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT

failed=0
fail() {
  echo "check-install: $*" >&2
  failed=1
}

cmake --install "$build" --prefix "$scratch/usr" >/dev/null

for program in vantrel vantrel-snapshot vantrel-exporter; do
  [[ -x $scratch/usr/bin/$program ]] || fail "bin/$program is missing or not executable"
done
desktop=$scratch/usr/share/applications/vantrel.desktop
if [[ -f $desktop ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses vantrel.desktop"
else
  fail "share/applications/vantrel.desktop is missing"
fi
for size in 32 64 128; do
  icon=$scratch/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png
  if [[ ! -f $icon ]]; then
    fail "icon ${size}x${size} is missing"
  elif [[ $(od -An -tx1 -N8 "$icon" | tr -d ' \n') != 89504e470d0a1a0a ]]; then
    fail "icon ${size}x${size} is not a PNG"
  fi
done
version=$("$scratch/usr/bin/vantrel-snapshot" --version) || fail "the installed vantrel-snapshot does not run"
[[ $version == "vantrel-snapshot "* ]] || fail "unexpected version line: $version"

version=$("$scratch/usr/bin/vantrel-exporter" --version) || fail "the installed vantrel-exporter does not run"
[[ $version == "vantrel-exporter "* ]] || fail "unexpected version line: $version"
unit=$scratch/usr/lib/systemd/system/vantrel-exporter.service
if [[ -f $unit ]]; then
  grep -qx "ExecStart=$scratch/usr/bin/vantrel-exporter .*" "$unit" \
    || fail "the exporter's unit does not start the installed program"
  # The unit passes without a single warning.
  verify=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify refuses the exporter's unit: $verify"
  [[ -z $verify ]] || fail "systemd-analyze verify warns about the exporter's unit: $verify"
else
  fail "lib/systemd/system/vantrel-exporter.service is missing"
fi

# The package holds the same files and names what it needs at run time.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libfbclient2 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins \
              libmicrohttpd12 libyaml-cpp0.7; do
  [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed"
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/vantrel ./usr/bin/vantrel-snapshot ./usr/bin/vantrel-exporter \
            ./usr/lib/systemd/system/vantrel-exporter.service ./usr/share/applications/vantrel.desktop \
            ./usr/share/icons/hicolor/64x64/apps/vantrel.png; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done

if (( failed )); then
  exit 1
fi
echo "check-install: installed files, desktop entry, icons, the exporter's unit and $(basename "$deb") ($(stat -c %s "$deb") bytes) are in order"
