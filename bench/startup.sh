#!/usr/bin/env bash
# Start-up time and memory of korvi-desktop against a bare GTK + WebKitGTK program that shows the
# same front end from a custom scheme, measured alternately in the same run and display.
#   bench/startup.sh [build folder] [runs]
# Time: from just before the program starts to its window's first finished page load.
# Memory: PSS from /proc/<pid>/smaps_rollup, summed over the program and all its descendants
# (WebKit's web and network processes), read 2 s after that load.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-5}
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$runs"
fi

korvi=$build/bin/korvi-desktop-startup
bare=$build/bench/bare_webview
dist=$build/lib/korvi-desktop/dist
for program in "$korvi" "$bare"; do
    [[ -x $program ]] || { echo "missing $program (build the benchmarks first)" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree() {
    local pid=$1 child
    echo "$pid"
    for child in $(pgrep -P "$pid" || true); do tree "$child"; done
}

pss_kib() {
    local total=0 pid value
    for pid in "$@"; do
        value=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
        total=$((total + ${value:-0}))
    done
    echo "$total"
}

breakdown() {
    local pid
    for pid in "$@"; do
        printf '    %-22s %8s KiB\n' "$(cat "/proc/$pid/comm" 2>/dev/null)" "$(pss_kib "$pid")"
    done
}

# measure NAME COMMAND... → prints "milliseconds kibibytes"; the breakdown goes to NAME.tree.
measure() {
    local name=$1 home out pid line pids
    shift
    home=$(mktemp -d "$scratch/home.XXXX")
    out=$home/out
    mkdir -p "$home/notes"
    local start=${EPOCHREALTIME/./}
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache REPO_PATH=$home/notes \
        BENCH_T0_US=$start setsid "$@" >"$out" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
        line=$(grep -m1 '^first-load-ms ' "$out" || true)
        [[ -n $line ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $line ]]; then
        echo "$name did not report its first load:" >&2
        cat "$out" >&2
        kill -KILL -- "-$pid" 2>/dev/null || true
        exit 1
    fi
    sleep 2
    mapfile -t pids < <(tree "$pid")
    breakdown "${pids[@]}" >"$scratch/$name.tree"
    echo "${line#first-load-ms } $(pss_kib "${pids[@]}")"
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.5
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$scratch/korvi.runs"
: >"$scratch/bare.runs"
for run in $(seq "$runs"); do
    # Alternate which program goes first so that warm caches favour neither.
    if ((run % 2)); then order="korvi bare"; else order="bare korvi"; fi
    for name in $order; do
        if [[ $name == korvi ]]; then
            result=$(measure korvi "$korvi")
        else
            result=$(measure bare "$bare" "$dist")
        fi
        echo "$result" >>"$scratch/$name.runs"
        printf 'run %d  %-14s %8s ms %10s KiB\n' "$run" "$name" ${result}
    done
done

echo
printf '%-16s %16s %16s\n' program "first load (ms)" "PSS (MiB)"
for name in korvi bare; do
    label=$([[ $name == korvi ]] && echo korvi-desktop || echo bare_webview)
    ms=$(cut -d' ' -f1 "$scratch/$name.runs" | median)
    kib=$(cut -d' ' -f2 "$scratch/$name.runs" | median)
    printf '%-16s %16s %16s\n' "$label" "$ms" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
done
for name in korvi bare; do
    echo
    echo "processes of the last $name run (PSS):"
    cat "$scratch/$name.tree"
done
