#!/bin/sh
# Draws the manager's icon from simple shapes, as the marketplace marks are drawn: the
# dashboard's dark plate (#060807) with a green ring and the two interlocking links of the
# title-bar logo. Writes brenvik_connector.ico with the sizes Windows asks for. Metadata is
# left out, so a rerun gives the same bytes. Run from anywhere: sh app/resources/make-icon.sh
set -eu

cd "$(dirname "$0")"
CONVERT=/usr/bin/convert   # ImageMagick itself (Debian package imagemagick)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$CONVERT" -size 256x256 xc:none \
  -fill '#060807' -draw "roundrectangle 0,0 255,255 58,58" \
  -fill none -stroke '#8df542' -strokewidth 10 -draw "roundrectangle 40,40 215,215 40,40" \
  -stroke '#b0ff78' -strokewidth 20 \
  -draw "path 'M 150,84 H 104 A 30 30 0 0 0 104,144 H 126'" \
  -draw "path 'M 106,172 H 152 A 30 30 0 0 0 152,112 H 130'" \
  -strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt \
  +set date:create +set date:modify \
  "PNG32:$work/icon-256.png"

for size in 16 24 32 48 64 128; do
  "$CONVERT" "$work/icon-256.png" -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt +set date:create +set date:modify \
    "PNG32:$work/icon-$size.png"
done
"$CONVERT" "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" "$work/icon-48.png" \
  "$work/icon-64.png" "$work/icon-128.png" "$work/icon-256.png" brenvik_connector.ico

