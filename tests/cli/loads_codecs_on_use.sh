#!/bin/sh
# destreak-cli loads libtiff, libpng and CFITSIO (and the forty libraries
# behind them) only when a file needs one: they are not among its linked
# libraries, a BMP run loads none of them, and a TIFF run loads libtiff.
set -eu
cli="$1" bmp="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deep='libtiff|libpng|libcfitsio'
if ldd "$cli" | grep -E "$deep"; then
  echo "destreak-cli links a deep format's library" >&2
  exit 1
fi
LD_DEBUG=files "$cli" -o "$work" -- 5 3 "$bmp" 2>"$work/bmp.log" >/dev/null
if grep -E "file=($deep)" "$work/bmp.log"; then
  echo "a BMP run loaded a deep format's library" >&2
  exit 1
fi
# A TIFF written by the run above's own result would need libtiff: make one
# by hand, 1 x 1 pixel, 8-bit grey, uncompressed (the baseline's minimum tags).
printf 'II*\000\010\000\000\000\010\000\000\001\003\000\001\000\000\000\001\000\000\000\001\001\003\000\001\000\000\000\001\000\000\000\002\001\003\000\001\000\000\000\010\000\000\000\003\001\003\000\001\000\000\000\001\000\000\000\006\001\003\000\001\000\000\000\001\000\000\000\021\001\004\000\001\000\000\000\156\000\000\000\026\001\004\000\001\000\000\000\001\000\000\000\027\001\004\000\001\000\000\000\001\000\000\000\000\000\000\000\200' >"$work/one.tif"
LD_DEBUG=files "$cli" -o "$work" -- 5 3 "$work/one.tif" 2>"$work/tiff.log" >/dev/null
if ! grep -q "file=libtiff" "$work/tiff.log"; then
  echo "a TIFF run did not load libtiff" >&2
  exit 1
fi
test -s "$work/oneo5_3.tif"
