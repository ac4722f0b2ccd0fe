#!/usr/bin/env bash
# Draws the page logo and the program icon with ImageMagick. The results are
# committed; run this only to change the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
logo=src/assets/launcher-logo.jpg
icon=../icons/icon.ico
picture=$(mktemp --suffix=.jpg)
trap 'rm -f "$picture"' EXIT

# A golden Q on a dark teal disc with a warm glow, drawn at 640 by 640.
convert -size 640x640 radial-gradient:'#2f6a62'-'#0b1416' \
  \( -size 640x640 radial-gradient:'#f4be53'-none -alpha set -channel A -evaluate multiply 0.35 +channel \) \
  -compose screen -composite \
  -fill none -stroke '#f2c65a' -strokewidth 14 -draw 'circle 320,320 320,40' \
  -stroke '#75d3c6' -strokewidth 4 -draw 'circle 320,320 320,62' \
  -stroke '#ffe08d' -strokewidth 58 -draw 'circle 312,300 312,170' \
  -stroke '#d85a3c' -strokewidth 56 -draw 'line 372,372 468,474' \
  -stroke none -fill '#fff6dc' -draw 'circle 312,300 312,288' \
  -define jpeg:dct-method=float -interlace none -sampling-factor 2x2,1x1,1x1 \
  -colorspace sRGB -type TrueColor -units PixelsPerInch -density 96 -quality 92 \
  -strip "$picture"

# The page's logo at the size the logo ring shows it (98 by 98 CSS pixels), so
# the web view neither decodes nor scales a larger picture for the first paint.
convert "$picture" -filter Lanczos -resize 98x98 \
  -define jpeg:dct-method=float -interlace none -sampling-factor 1x1,1x1,1x1 \
  -colorspace sRGB -type TrueColor -units PixelsPerInch -density 96 -quality 95 \
  -strip "$logo"

# The icon: the same picture at the sizes a desktop asks for, 16 by 16 among them.
convert "$picture" -background none \
  \( -clone 0 -resize 16x16 \) \( -clone 0 -resize 32x32 \) \
  \( -clone 0 -resize 48x48 \) \( -clone 0 -resize 256x256 \) \
  -delete 0 -alpha on "$icon"
