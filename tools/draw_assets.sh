#!/usr/bin/env bash
# Draws the application's placeholder pictures into assets/images/ from the screens' palette: the
# picture of a space or card without one, the avatar of a user without one, and the word mark of the
# update screen. The results are committed; run this again only to change their artwork.
#
#   bash tools/draw_assets.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/assets/images"
font="$root/third_party/fonts/Rubik_700Bold.ttf"
convert=/usr/bin/convert  # ImageMagick itself, not a wrapper earlier on PATH
mkdir -p "$out"

# A landscape glyph (hills under a sun) centred on a dark gradient, scaled to the picture's size.
placeholder() {  # width height output
  local w=$1 h=$2 file=$3
  local s=$(( (w < h ? w : h) / 4 ))  # glyph unit
  local cx=$(( w / 2 )) cy=$(( h / 2 ))
  "$convert" -size "${w}x${h}" gradient:'#2C2E33-#1B1C1F' \
    -fill '#43464D' -draw "polygon $((cx - 2*s)),$((cy + s)) $((cx - s/2)),$((cy - s/2)) $((cx + s/2)),$((cy + s))" \
    -fill '#52565E' -draw "polygon $((cx - s/2)),$((cy + s)) $((cx + s)),$((cy - s/4)) $((cx + 2*s)),$((cy + s))" \
    -fill '#FFC200' -draw "circle $((cx + s)),$((cy - s)) $((cx + s + s/4)),$((cy - s))" \
    -depth 8 -strip -quality 90 "$file"
}

placeholder 1200 300 "$out/default_big.jpeg"
placeholder 160 160 "$out/default_small.jpeg"
placeholder 520 234 "$out/default_image.png"

# Head and shoulders on a grey disc, transparent around it.
"$convert" -size 240x240 xc:none \
  -fill '#4A4B4E' -draw 'circle 120,120 120,0' \
  -fill '#939395' -draw 'circle 120,96 120,52' \
  -draw 'ellipse 120,224 80,76 0,360' \
  \( -size 240x240 xc:none -fill white -draw 'circle 120,120 120,0' \) -compose DstIn -composite \
  -depth 8 -strip "$out/avatar.png"

# The word mark: white on transparent, twice the 28-px size it is shown at.
"$convert" -background none -fill white -font "$font" -pointsize 56 label:VELLIX -trim +repage \
  -bordercolor none -border 4 -strip "$out/logo_text.png"
