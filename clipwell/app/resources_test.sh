#!/bin/sh
# Reads the icon group and the version block back out of a built
# VelantraClipwell.exe and checks them against what the product promises.
set -eu
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wrestool -x --type=14 "$exe" > "$work/group.ico" || fail "no icon group"
sizes=$(icotool -l "$work/group.ico" | sed -E 's/.*--width=([0-9]+).*/\1/' | sort -n | tr '\n' ' ')
[ "$sizes" = "16 24 32 48 64 256 " ] || fail "icon sizes: $sizes"

wrestool -x --raw --type=16 "$exe" > "$work/version.bin" || fail "no version block"
# The block's texts are UTF-16: one per line, each key followed by its value.
strings -el -n 1 "$work/version.bin" > "$work/version.txt"
for want in "CompanyName" "FileDescription" "ProductName"; do
  grep -A1 -x "$want" "$work/version.txt" | tail -1 | grep -qx "Velantra Clipwell" || fail "$want is not Velantra Clipwell"
done
grep -A1 -x "FileVersion" "$work/version.txt" | tail -1 | grep -qx "1.0.0.0" || fail "FileVersion is not 1.0.0.0"
grep -A1 -x "ProductVersion" "$work/version.txt" | tail -1 | grep -qx "1.0.0" || fail "ProductVersion is not 1.0.0"
# The fixed part: FILEVERSION 1,0,0,0 as two words after the 0xFEEF04BD signature.
od -An -tx1 -v "$work/version.bin" | tr -d ' \n' | grep -q "bd04effe0000010000000100000000000000" || fail "FILEVERSION is not 1.0.0.0"
echo "icon sizes: $sizes; version block as promised"
