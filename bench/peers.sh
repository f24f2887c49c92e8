#!/usr/bin/env bash
# Runs this library's codec paths, the plain form and the libraries users
# compare it with on the same data, in one run, and prints points per second
# and MB/s (of encoded text) for each, per dataset and direction. The tables,
# with the CPU, the compiler, the versions and the command, also replace the
# generated part of bench/RESULTS.md (another file with --results FILE).
#
#   bash bench/peers.sh [--install] [--build DIR] [--rounds N] [--repetitions N]
#                       [--results FILE | --no-results] [--smoke]
#
# The peers: Debian's python3-polyline, and npm's @mapbox/polyline and
# @googlemaps/polyline-codec (under DIR/peers/node_modules). Nothing is
# fetched unless --install is given: then apt-get installs python3-polyline
# (and Node.js and npm if missing) and npm installs the two packages into
# DIR/peers. A peer that is not installed is left out, and the table says so.
#
# The datasets are the benchmarks' own (bench/bench_common.h, fixed seeds),
# written by polylineencoder_paths_bench to DIR/peers/data, so every side
# reads the same points and strings. Each round runs every side once, with
# N timed repetitions each; the table gives the medians over all of them.
# Pin it to one core for steadier figures: taskset -c 7 bash bench/peers.sh
# --smoke makes one short run of each side, to show the script works (CI);
# its figures mean nothing, and it writes no results file.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

build=build-bench
install=false
rounds=3
repetitions=3
min_time=() # the benchmark's default
results_file=bench/RESULTS.md
command="bash bench/peers.sh $*"
while [ $# -gt 0 ]; do
    case "$1" in
    --install) install=true ;;
    --build) build=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --repetitions) repetitions=$2; shift ;;
    --results) results_file=$2; shift ;;
    --no-results) results_file= ;;
    --smoke) rounds=1; repetitions=1; min_time=(--benchmark_min_time=0.01); results_file= ;;
    -h | --help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "peers.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

case "$build" in
/*) ;;
*) build="$ROOT/$build" ;;
esac
python=/usr/bin/python3 # Debian's, where python3-polyline installs
peers="$build/peers"
npm_packages=(@mapbox/polyline @googlemaps/polyline-codec)
mkdir -p "$peers/data" "$peers/results"

if $install; then
    need=()
    dpkg-query -W -f='${Status}' python3-polyline 2>/dev/null | grep -q "install ok installed" ||
        need+=(python3-polyline)
    command -v node >/dev/null || need+=(nodejs)
    command -v npm >/dev/null || need+=(npm)
    if [ ${#need[@]} -gt 0 ]; then
        echo "apt-get installing: ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${need[@]}"
    fi
    echo "npm installing into $peers: ${npm_packages[*]}"
    npm install --prefix "$peers" --no-audit --no-fund --no-save "${npm_packages[@]}" >/dev/null
fi

# The library's side: a Release build of the per-path benchmark.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOLYLINEENCODER_BUILD_BENCHMARKS=ON \
        -DPOLYLINEENCODER_BUILD_TESTS=OFF -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF >/dev/null
fi
cmake --build "$build" --target polylineencoder_paths_bench >/dev/null
bench="$build/bench/polylineencoder_paths_bench"
"$bench" --write-datasets="$peers/data"

# Which peers can run.
sides=()
if "$python" -c 'import polyline' 2>/dev/null; then
    sides+=(python3-polyline)
else
    echo "python3-polyline: not installed (run with --install), left out"
fi
for p in "${npm_packages[@]}"; do
    if command -v node >/dev/null && [ -f "$peers/node_modules/$p/package.json" ]; then
        sides+=("$p")
    else
        echo "$p: not installed (run with --install), left out"
    fi
done

results="$peers/results"
rm -f "$results"/*
for round in $(seq "$rounds"); do
    echo "round $round of $rounds: this library and the plain form"
    "$bench" --benchmark_filter='^(encode|decode)/' --benchmark_repetitions="$repetitions" \
        "${min_time[@]}" --benchmark_out="$results/library-$round.json" --benchmark_out_format=json >/dev/null
    for side in "${sides[@]}"; do
        echo "round $round of $rounds: $side"
        case "$side" in
        python3-polyline)
            "$python" bench/peers/python_polyline.py "$peers/data" "$repetitions" \
                "$results/peers.jsonl" ;;
        *)
            node bench/peers/node_polyline.js "$side" "$peers" "$peers/data" "$repetitions" \
                "$results/peers.jsonl" ;;
        esac
    done
done

echo
write=()
if [ -n "$results_file" ]; then
    write=(--write "$results_file" --command "$command")
fi
"$python" bench/peers/table.py "${write[@]}" "$results" "$build" "$peers" "${sides[@]}"
