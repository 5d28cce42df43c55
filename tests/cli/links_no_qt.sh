#!/bin/sh
# destreak-cli links no Qt library: it refuses icons from their headers and
# never shows anything, and Qt's start-up costs every call.
set -eu
cli="$1"
libs=$(ldd "$cli")
if printf '%s\n' "$libs" | grep -i 'libqt'; then
  echo "destreak-cli links Qt" >&2
  exit 1
fi
