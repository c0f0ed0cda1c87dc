#!/bin/sh
# Draws the three marketplace marks: a rounded square in the market's accent colour with a white
# letter drawn as shapes (no font involved). Dates and other metadata are left out, so a rerun
# gives the same bytes. Run from anywhere: sh public/make-images.sh
set -eu

cd "$(dirname "$0")"
CONVERT=/usr/bin/convert   # ImageMagick itself; another convert on PATH may not be it

mark() {
  out=$1 accent=$2 shapes=$3
  "$CONVERT" -size 256x256 xc:none \
    -fill "$accent" -draw "roundrectangle 0,0 255,255 56,56" \
    -draw "$shapes" \
    -strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt \
    +set date:create +set date:modify \
    "PNG32:$out"
}

# F: stem, top arm, middle arm
mark funpay.png '#4b8bd8' "fill white
  rectangle 86,62 116,194
  rectangle 86,62 176,92
  rectangle 86,114 160,142"

# P: stem and a bowl with its counter cut out
mark playerok.png '#2458f4' "fill white
  rectangle 86,62 116,194
  path 'M 86,62 H 138 A 44 44 0 0 1 138,150 H 86 Z'
  fill #2458f4
  path 'M 116,90 H 137 A 16 16 0 0 1 137,122 H 116 Z'"

# G: a ring opened at the upper right, with its crossbar
mark g2g.png '#ef2028' "fill white
  circle 128,128 194,128
  fill #ef2028
  circle 128,128 160,128
  polygon 128,128 190,40 230,40 230,112
  fill white
  rectangle 132,114 194,142
  rectangle 166,114 194,170"
