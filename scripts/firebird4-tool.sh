#!/usr/bin/env bash
# Runs one of the Firebird 4 tree's own tools (isql-fb, fbsvcmgr, ...): the tests' way to read that server.
# The login comes from ISC_USER and ISC_PASSWORD in the environment, as for the host's tools.
set -euo pipefail
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=firebird4-tree.sh
source "$scripts/firebird4-tree.sh"
if (( $# < 1 )); then
  echo "usage: $0 TOOL [ARGS...]" >&2
  exit 2
fi
fb4_tool "$@"
