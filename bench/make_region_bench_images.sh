#!/usr/bin/env bash
# The viewer case of the region benchmark: a 12-megapixel baseline photo-like image
# (ImageMagick's fractal plasma, lightly blurred) encoded by cjpeg without restart
# markers, with a restart marker after every MCU row (-restart 1), and its
# progressive twin. Usage: make_region_bench_images.sh DIR
set -euo pipefail
dir="${1:-.}"
mkdir -p "$dir"
ppm="$dir/region-bench.ppm"
if [ ! -s "$dir/region-bench.jpg" ]; then
  convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 "$ppm"
  cjpeg -quality 90 -outfile "$dir/region-bench.jpg" "$ppm"
  cjpeg -quality 90 -restart 1 -outfile "$dir/region-bench-restart1.jpg" "$ppm"
  cjpeg -quality 90 -progressive -outfile "$dir/region-bench-progressive.jpg" "$ppm"
  rm -f "$ppm"
fi
