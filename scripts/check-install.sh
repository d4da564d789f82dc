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
units=$scratch/usr/lib/systemd/system
for unit in vantrel-exporter.service vantrel-exporter@.service; do
  if [[ -f $units/$unit ]]; then
    grep -qx "ExecStart=$scratch/usr/bin/vantrel-exporter .*" "$units/$unit" \
      || fail "$unit does not start the installed program"
    grep -qx "RestartPreventExitStatus=2" "$units/$unit" \
      || fail "$unit restarts after a configuration error"
    # The unit passes without a single warning; the template as an instance of it.
    checked=$units/$unit
    if [[ $unit == *@.service ]]; then
      checked=$scratch/vantrel-exporter@db1.service
      cp "$units/$unit" "$checked"
    fi
    verify=$(systemd-analyze verify --man=no "$checked" 2>&1) || fail "systemd-analyze verify refuses $unit: $verify"
    [[ -z $verify ]] || fail "systemd-analyze verify warns about $unit: $verify"
    # Hardened: an exposure of 1.5 at most on systemd's scale of 10.
    systemd-analyze security --offline=true --threshold=15 "$checked" >/dev/null 2>&1 \
      || fail "systemd-analyze security rates $unit above 1.5: $(systemd-analyze security --offline=true "$checked" 2>&1 | tail -1)"
  else
    fail "lib/systemd/system/$unit is missing"
  fi
done

[[ -f $scratch/etc/default/vantrel-exporter ]] || fail "etc/default/vantrel-exporter is missing"
grep -q '^ARGS=' "$scratch/etc/default/vantrel-exporter" 2>/dev/null \
  || fail "etc/default/vantrel-exporter sets no ARGS"
for page in vantrel vantrel-snapshot vantrel-exporter; do
  manual=$scratch/usr/share/man/man1/$page.1
  if [[ -f $manual ]]; then
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null) \
      || fail "man cannot show $page.1"
    [[ -z $warnings ]] || fail "man warns about $page.1: $warnings"
  else
    fail "share/man/man1/$page.1 is missing"
  fi
done

# Two packages: the headless programs for a database server, which need no Qt GUI library, and
# the window.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
headless=$(ls "$scratch"/deb/vantrel-headless_*.deb)
window=$(ls "$scratch"/deb/vantrel_*.deb)
depends=$(dpkg-deb -f "$headless" Depends)
for needed in libfbclient2 libqt6core6 libmicrohttpd12 libgnutls30 libyaml-cpp0.7 libcrypt1; do
  [[ $depends == *"$needed"* ]] || fail "vantrel-headless does not depend on $needed"
done
for gui in libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  [[ $depends != *"$gui"* ]] && continue
  fail "vantrel-headless depends on $gui"
done
for program in vantrel-snapshot vantrel-exporter; do
  if ldd "$scratch/usr/bin/$program" | grep -Eq 'libQt6(Gui|Widgets)'; then
    fail "$program links a Qt GUI library"
  fi
done
contents=$(dpkg-deb -c "$headless")
for file in ./usr/bin/vantrel-snapshot ./usr/bin/vantrel-exporter \
            ./usr/lib/systemd/system/vantrel-exporter.service \
            ./usr/lib/systemd/system/vantrel-exporter@.service ./etc/default/vantrel-exporter \
            ./usr/share/man/man1/vantrel-snapshot.1 ./usr/share/man/man1/vantrel-exporter.1; do
  grep -q " $file\$" <<<"$contents" || fail "vantrel-headless lacks $file"
done
grep -q " ./usr/bin/vantrel\$" <<<"$contents" && fail "vantrel-headless holds the window"
[[ $(dpkg-deb --ctrl-tarfile "$headless" | tar -xO ./conffiles 2>/dev/null) == /etc/default/vantrel-exporter ]] \
  || fail "vantrel-headless does not keep /etc/default/vantrel-exporter as a configuration file"

depends=$(dpkg-deb -f "$window" Depends)
for needed in libfbclient2 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  [[ $depends == *"$needed"* ]] || fail "the window's package does not depend on $needed"
done
contents=$(dpkg-deb -c "$window")
for file in ./usr/bin/vantrel ./usr/share/applications/vantrel.desktop \
            ./usr/share/icons/hicolor/64x64/apps/vantrel.png ./usr/share/man/man1/vantrel.1; do
  grep -q " $file\$" <<<"$contents" || fail "the window's package lacks $file"
done
grep -q " ./usr/bin/vantrel-exporter\$" <<<"$contents" && fail "the window's package holds the exporter"

if (( failed )); then
  exit 1
fi
echo "check-install: installed files, desktop entry, icons, the exporter's units, $(basename "$headless") ($(stat -c %s "$headless") bytes) and $(basename "$window") ($(stat -c %s "$window") bytes) are in order"
