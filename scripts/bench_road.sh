#!/usr/bin/env bash
# The road benchmark: makes the samples once (bench/data/make_samples.py,
# into build/bench-data), then counts instructions per input byte on the
# serial road with every plugin, with no plugin, and for decompress of the
# dev mix (scripts/callgrind_road.sh). Needs a build with the module and the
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
