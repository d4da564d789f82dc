#!/usr/bin/env bash
# Makes a program's manual page from its own --help, with hand-written sections appended.
# Usage: scripts/help-to-man.sh PROGRAM NAME SUMMARY EXTRA_TROFF OUTPUT VERSION
set -euo pipefail

if (( $# != 6 )); then
  echo "usage: $0 PROGRAM NAME SUMMARY EXTRA_TROFF OUTPUT VERSION" >&2
  exit 2
fi
program=$1 name=$2 summary=$3 extra=$4 output=$5 version=$6

help=$(QT_QPA_PLATFORM=offscreen "$program" --help)
upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
{
  printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$upper" "$name" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
  printf '%s\n' "$help" | awk -v name="$name" '
    function esc(s) {
      gsub(/\\/, "\\e", s)
      gsub(/-/, "\\-", s)
      if (s ~ /^[.'"'"']/) s = "\\&" s
      return s
    }
    NR == 1 {
      sub(/^Usage: [^ ]* */, "")
      printf ".SH SYNOPSIS\n.B %s\n%s\n.SH DESCRIPTION\n", name, esc($0)
      next
    }
    /^Options:$/ { options = 1; printf ".SH OPTIONS\n"; next }
    !options {
      if ($0 == "") { printf ".PP\n" } else { print esc($0) }
      next
    }
    # An option line: two spaces, the option, two or more spaces, its text.
    /^  [^ ]/ {
      line = substr($0, 3)
      split_at = match(line, /   */)
      if (split_at > 0) {
        opt = substr(line, 1, split_at - 1)
        text = substr(line, split_at + RLENGTH)
      } else {
        opt = line
        text = ""
      }
      printf ".TP\n.B %s\n", esc(opt)
      if (text != "") print esc(text)
      next
    }
    # A continued description: only spaces before it.
    { t = $0; sub(/^ +/, "", t); if (t != "") print esc(t) }
  '
  cat "$extra"
} > "$output"
