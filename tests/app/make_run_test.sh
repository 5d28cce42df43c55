#!/bin/sh
# `make run` must start the window program the build makes: reads the
# command it would run (make -n) and compares it with the built target.
# Usage: make_run_test.sh SOURCE_DIR BINARY_DIR BUILT_PROGRAM
set -eu
src=$1 bin=$2 built=$3
started=$(make -s -n -C "$src" run BUILD="$bin" | tail -n 1)
cd "$src"
[ -x "$started" ] || { echo "make run starts '$started', which the build did not make"; exit 1; }
[ "$(realpath "$started")" = "$(realpath "$built")" ] ||
  { echo "make run starts '$started', not the window program '$built'"; exit 1; }
