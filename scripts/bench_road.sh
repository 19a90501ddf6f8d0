#!/usr/bin/env bash
# The road benchmark: makes the samples once (bench/data/make_samples.py,
# into build/bench-data), then counts instructions per input byte on the
# serial road with every plugin, with no plugin, and for decompress of the
# dev mix (scripts/callgrind_road.sh), and times the parallel road against
# the serial one on the samples and on 8 and 64 MiB made by repeating them
# (wall time: run it when the machine is quiet). Needs a build with the module and the
# benchmark binary; not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
data=build/bench-data
if [[ ! -f $data/dev_mix_1m.txt ]]; then
  /usr/bin/python3 bench/data/make_samples.py "$data"
fi
pieces=("$data"/build_log_1m.txt "$data"/web_log_1m.txt "$data"/dev_mix_1m.txt)
echo "serial road, every plugin"
bash scripts/callgrind_road.sh "${pieces[@]}"
echo "serial road, no plugin"
bash scripts/callgrind_road.sh --no-plugins "${pieces[@]}"
echo "decompress"
bash scripts/callgrind_road.sh --decompress "$data"/dev_mix_1m.txt
echo "parallel against serial on the whole samples"
for f in "$data"/build_log.txt "$data"/web_log.txt "$data"/dev_mix.txt; do
  PLOVARINE_ROAD_FILE="$f" PLOVARINE_ROAD_CALLS=2 build/plovarine_bench \
    --benchmark_filter='BM_RoadFile/(serial|parallel)(/|$)' 2>/dev/null | grep BM_
done
echo "parallel against serial on 8 and 64 MiB of the three samples repeated (one run each)"
for mib in 8 64; do
  big=$data/mix_${mib}m.txt
  if [[ ! -f $big ]]; then
    /usr/bin/python3 - "$big" "$mib" "$data"/build_log.txt "$data"/web_log.txt "$data"/dev_mix.txt <<'EOF'
import sys
out, mib, parts = sys.argv[1], int(sys.argv[2]), [open(p, "rb").read() for p in sys.argv[3:]]
text, k = b"", 0
while len(text) < mib << 20:
    text += parts[k % len(parts)]
    k += 1
cut = text.find(b"\n", mib << 20)
open(out, "wb").write(text[: cut + 1] if cut >= 0 else text)
EOF
  fi
  PLOVARINE_ROAD_FILE="$big" PLOVARINE_ROAD_CALLS=1 build/plovarine_bench \
    --benchmark_filter='BM_RoadFile/(serial|parallel)(/|$)' 2>/dev/null | grep BM_
done
