#!/usr/bin/env bash
# Draws the program's images into data/ with ImageMagick: the window icon, the splash background and
# the logo; and the same icon as PNG files for desktop menus (packaging/icons/). The results are
# committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=data
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

font_bold="$(fc-match -f '%{file}' 'Carlito:bold')"
font_regular="$(fc-match -f '%{file}' 'Carlito')"
blue='#158cba'
dark='#0f6689'
ink='#33424f'
grey='#7a8691'

# The mark: a blue rounded tile with a white "V" over a download tray, drawn at 512 px.
convert -size 512x512 xc:none \
  -fill "$blue" -draw "roundrectangle 16,16 496,496 96,96" \
  \( -size 512x512 gradient:'#1aa0d2'-"$dark" \) -compose SrcIn -composite \
  -compose Over -stroke white -strokewidth 52 -fill none \
  -draw "stroke-linejoin round stroke-linecap round polyline 132,120 256,330 380,120" \
  -draw "stroke-linecap round line 128,404 384,404" \
  "$tmp/mark.png"

# Window icon, several sizes in one file.
for s in 16 24 32 48 64 128 256; do
  convert "$tmp/mark.png" -resize ${s}x${s} "$tmp/icon-$s.png"
done
convert "$tmp"/icon-{16,24,32,48,64,128,256}.png "$out/icon.ico"
# The same sizes for the desktop's icon theme (Linux menus) and the macOS bundle's icon.
mkdir -p packaging/icons
for s in 16 24 32 48 64 128 256; do
  convert "$tmp/icon-$s.png" -strip -define png:exclude-chunks=date,time "packaging/icons/vellora-downloader-$s.png"
done

# Logo: the mark and the name on a transparent background, 100 px high.
convert -size 420x100 xc:none \
  \( "$tmp/mark.png" -resize 84x84 \) -geometry +8+8 -composite \
  -font "$font_bold" -pointsize 46 -fill "$ink" -annotate +108+56 'Vellora' \
  -font "$font_regular" -pointsize 19 -fill "$grey" -annotate +110+84 'DATA FACILITY' \
  -trim +repage -bordercolor none -border 6 \
  "$tmp/logo.png"
convert "$tmp/logo.png" -resize x100 "$out/VelloraFacilityLogoTransparentBackground_100.png"

# Splash background, 900 x 768: white on the left, where the buttons and the version label sit; a soft
# blue panel with the mark, the name and a short line on the right.
convert -size 900x768 xc:white \
  \( -size 480x768 gradient:'#eef7fb'-'#d6ecf5' \) -geometry +420+0 -composite \
  -fill none -stroke '#c7e3ef' -strokewidth 2 -draw "line 420,0 420,768" \
  -stroke none -fill '#cfe7f2' -draw "circle 760,660 760,840" \
  -fill '#c2e0ee' -draw "circle 860,600 860,700" \
  \( "$tmp/mark.png" -resize 180x180 \) -geometry +570+150 -composite \
  -gravity north \
  -font "$font_bold" -pointsize 46 -fill "$ink" -annotate +210+360 'Vellora Downloader' \
  -font "$font_regular" -pointsize 23 -fill "$grey" -annotate +210+425 'Your data sets, delivered safely' \
  -gravity northwest \
  -font "$font_bold" -pointsize 44 -fill "$ink" -annotate +40+120 'Welcome' \
  -font "$font_regular" -pointsize 22 -fill "$grey" -annotate +42+180 'Choose how you would like' \
  -annotate +42+210 'to download your data:' \
  -fill "$blue" -draw "rectangle 42,250 122,254" \
  "$out/image_only.png"

# Strip dates so that regenerating identical images leaves git with nothing to commit.
for f in "$out/image_only.png" "$out/VelloraFacilityLogoTransparentBackground_100.png"; do
  mogrify -strip -define png:exclude-chunks=date,time "$f"
done
identify "$out"/icon.ico "$out"/*.png | awk '{print $1, $2, $3}'
