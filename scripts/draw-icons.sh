#!/bin/sh
# Draws the application's two icon files into src/resources/: "quorvel icon.png" (256x256) and
# icon.ico (16, 32, 48 and 256 px). The mark is an envelope with a rising arrow in the theme's
# colours. Run again after changing the drawing; commit the files it writes.
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/src/resources"
mkdir -p "$out"
png="$out/quorvel icon.png"

navy='#17243a'
blue='#3f8fe8'
cyan='#00d4c4'

# Transparent canvas, navy rounded tile, blue envelope body with a navy flap outline, and a cyan
# arrow (on a navy halo, to stand apart from the envelope) leaving its upper right corner. No date chunks, so a re-run gives the same bytes.
convert -size 256x256 xc:none \
  -fill "$navy" -draw "roundrectangle 8,8 247,247 44,44" \
  -fill "$blue" -draw "roundrectangle 34,84 194,206 14,14" \
  -fill none -stroke "$navy" -strokewidth 10 -draw "polyline 40,94 114,152 188,94" \
  -stroke "$navy" -strokewidth 8 -draw "line 40,198 96,142" -draw "line 188,198 132,142" \
  -stroke "$navy" -strokewidth 28 -draw "line 146,124 206,64" \
  -stroke "$navy" -strokewidth 12 -fill "$navy" -draw "polygon 226,44 226,104 166,44" \
  -stroke "$cyan" -strokewidth 16 -draw "line 146,124 212,58" \
  -stroke none -fill "$cyan" -draw "polygon 226,44 226,104 166,44" \
  -strip -define png:exclude-chunks=date,time "PNG32:$png"

# Each size is drawn from the large image so small icons stay sharp enough to read.
convert "$png" -define icon:auto-resize=256,48,32,16 -strip "$out/icon.ico"

echo "wrote $png and $out/icon.ico"
