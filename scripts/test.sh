#!/usr/bin/env bash
# The one test command: installs packages, starts both Firebird servers, builds and runs every test, then the sanitizer and Windows builds.
# Usage: scripts/test.sh [--quick]   (--quick skips package installation, the sanitizer and the Windows builds)
set -euo pipefail

quick=false
for arg in "$@"; do
  case $arg in
    --quick) quick=true ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

$quick || scripts/install-deps.sh

# Compiler cache shared by every build of every checkout on this machine: paths are taken relative
# to the checkout, so a fresh clone reuses what an earlier one compiled. Without ccache, plain builds.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/vantrel/ccache} CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR=$root/build/ccache
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The output tests run under de_DE.UTF-8; --quick needs it as well.
scripts/test-locale.sh
# Both servers: Firebird 3 from this machine's packages and Firebird 4 from its Debian 13 tree
# (made once, then reused). Every server test runs against each, with that server's settings.
scripts/firebird-start.sh
scripts/firebird4-start.sh
mkdir -p build/server
scripts/firebird-test-setup.sh build/server
scripts/firebird-test-setup.sh --firebird4 build/server

cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DVANTREL_WARNINGS_AS_ERRORS=ON "${launcher[@]}"
cmake --build build -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure

if $quick; then
  exit 0
fi

# What `cmake --install` and the .deb would put on a machine.
scripts/check-install.sh build

CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DVANTREL_SANITIZE=ON -DVANTREL_FUZZ=ON -DVANTREL_BUILD_APP=ON -DVANTREL_WARNINGS_AS_ERRORS=ON \
  "${launcher[@]}"
cmake --build build-sanitize -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build-sanitize --output-on-failure -L 'unit|fake|gui|fuzz'

# The threaded window and collector under ThreadSanitizer; Qt's own uninstrumented libraries are
# the only thing suppressed, and any report in the project's code fails the run.
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TSAN=ON \
  -DVANTREL_WARNINGS_AS_ERRORS=ON "${launcher[@]}"
cmake --build build-tsan -j"$(nproc)" --target app_gui_tests collector_fake_tests exporter_unit_tests \
  exporter_fake_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
QT_QPA_PLATFORM=offscreen build-tsan/tests/collector/collector_fake_tests
# Forking a program with threads about is beyond ThreadSanitizer's runtime; the process tests and
# the tests that make their certificates with openssl run in the other two builds.
build-tsan/tests/exporter/exporter_unit_tests --gtest_filter='-ExporterProcess*:WebConfig.*'
build-tsan/tests/exporter/exporter_fake_tests --gtest_filter='-SecuredExporter.*'
QT_QPA_PLATFORM=offscreen build-tsan/tests/app/app_gui_tests

# The layers below the window, cross-built for 32- and 64-bit Windows, their tests under wine.
scripts/windows-test.sh
