#!/usr/bin/env bash
# The 12-megapixel photos of the kernel benchmark: the corpus photo
# bench-large_image.jpg (2268 x 1512) decoded at twice its size by djpeg (4536 x 3024,
# 13.7 megapixels) and encoded by cjpeg at quality 90 with 4:2:0, 4:2:2 and 4:4:4
# chroma sampling. Usage: make_kernel_bench_photos.sh CORPUS_JPEG_DIR DIR
set -euo pipefail
src="$1/bench-large_image.jpg"
dir="${2:-.}"
mkdir -p "$dir"
if [ ! -s "$dir/photo-444.jpg" ]; then
  ppm="$dir/photo-2x.ppm"
  djpeg -scale 16/8 -ppm -outfile "$ppm" "$src"
  cjpeg -quality 90 -sample 2x2 -outfile "$dir/photo-420.jpg" "$ppm"
  cjpeg -quality 90 -sample 2x1 -outfile "$dir/photo-422.jpg" "$ppm"
  cjpeg -quality 90 -sample 1x1 -outfile "$dir/photo-444.jpg" "$ppm"
  rm -f "$ppm"
fi
