#!/usr/bin/env bash
# Benchmark of a whole update on a 16 MiB, eight-partition simulated board (root on tmpfs):
# the updater program from start to exit, against the I/O no update can avoid - backing up
# every partition (dd bs=16384) and making the backups durable (each file, the folder, a
# marker file), writing every image (dd bs=16k) and reading it back (cmp) - run as one shell
# script over the same files. Then the updater's peak resident memory.
# Targets: a ratio of the medians within 1.1x (without the simulator's stand-in partition
# tool); at most 12 MiB resident; at most 4096 KiB of anonymous memory.
#
# The runs, interleaved round by round (their order turning each round; a first round warms
# the caches and is not counted), each update on a board made afresh (not timed):
#   updater         the updater, linked into the package
#   unavoidable-io  the shell script of the unavoidable I/O
#   standin-sfdisk  the simulator's stand-in partition tool, as the analysis asks it
# Wall-clock and CPU time (user + system, the programs they start included) of each.
#
#     bench/updater/flash_update.sh [BUILD_DIR] [--rounds N] [--json FILE]
#         BUILD_DIR defaults to build; N to $RUNS or 10. --json writes every round's times
#         (ms) and the memory figures (KiB) in Google Benchmark's JSON shape, for bench/run.
#     BENCH_DIR=/var/tmp bench/updater/flash_update.sh   (a disk-backed folder: the syncs' cost)
set -euo pipefail
source "$(dirname "$0")/options.sh"
parse_options flash_update.sh "$@"
cd "$(dirname "$0")/../.."
build=$(realpath "${build_arg:-build}")
setup=$build/bench/updater/flash_bench_setup
updater=$build/updater/updater
base=${BENCH_DIR:-/dev/shm}

for tool in jq /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "flash_update.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$setup" ] && [ -x "$updater" ] || { echo "build $setup and $updater first" >&2; exit 1; }
# Folders of this run alone: others may be benchmarking on the same machine.
root=$(mktemp -d "$base/orbo-flash-update-XXXXXX")
work=$(mktemp -d "$base/orbo-flash-update-baseline-XXXXXX")
trap 'rm -rf "$root" "$work"' EXIT

# The unavoidable I/O, with the same partitions and images.
"$setup" "$root" "$updater"
pkg=$root/volume1/upd@te
mkdir -p "$work"
cat > "$work/baseline.sh" <<EOF
set -e
mkdir -p $work/backups
for n in 0 1 2 3 4 5 6 7; do
    dd if=$root/dev/mtd\$n of=$work/backups/mtd_\$n bs=16384 2>/dev/null
    sync $work/backups/mtd_\$n
done
sync $work/backups
echo complete > $work/backups/complete.tmp
sync $work/backups/complete.tmp
mv $work/backups/complete.tmp $work/backups/complete
sync $work/backups
n=0
for image in RedBoot.msys zImage rd.bin AllLib.tgz vendor orbocfg "RedBoot Config"; do
    dd if="$pkg/\$image" of=$work/part_\$n bs=16k conv=notrunc 2>/dev/null
    cmp -n "\$(stat -c %s "$pkg/\$image")" "$pkg/\$image" $work/part_\$n
    n=\$((n + 1))
done
EOF
for n in 0 1 2 3 4 5 6; do cp "$root/dev/mtd$n" "$work/part_$n"; done

# The analysis asks the partition tool once; on the simulator that is a stand-in shell script
# that reads the board description, far slower than the appliance's sfdisk. It is measured
# too, so its share can be told apart.
run() {
    case $1 in
        updater) ORBO_SYSROOT=$root "$pkg/updater" ;;
        unavoidable-io) sh "$work/baseline.sh" ;;
        standin-sfdisk) ORBO_SYSROOT=$root "$root/sbin/sfdisk" -l -uS -N1 /dev/hda ;;
    esac
}

# One line per run into $work/times: round, name, wall, user and system time (seconds).
: > "$work/times"
order=(updater unavoidable-io standin-sfdisk)
for ((round = 0; round <= rounds; round++)); do
    order=("${order[@]:1}" "${order[0]}")
    for name in "${order[@]}"; do
        if [ "$name" = updater ]; then "$setup" "$root" "$updater"; fi
        if ! took=$( { TIMEFORMAT='%3R %3U %3S'; time run "$name" >/dev/null 2>&1; } 2>&1 ); then
            echo "flash_update.sh: $name failed in round $round" >&2
            exit 1
        fi
        if ((round > 0)); then echo "$((round - 1)) $name $took" >> "$work/times"; fi
    done
done

# Every round's times in Google Benchmark's shape (ms), with the updater less the stand-in
# partition tool of the same round.
jq -R -s '
    [split("\n")[] | select(length > 0) | split(" ")
     | {round: (.[0] | tonumber), name: .[1], wall: (.[2] | tonumber),
        cpu: ((.[3] | tonumber) + (.[4] | tonumber))}]
    | group_by(.round)
    | map(INDEX(.name) as $r
          | [$r[], {round: $r.updater.round, name: "updater-less-standin-sfdisk",
                    wall: ($r.updater.wall - $r["standin-sfdisk"].wall),
                    cpu: ($r.updater.cpu - $r["standin-sfdisk"].cpu)}][]
          | {name, run_type: "iteration", repetition_index: .round, time_unit: "ms",
             real_time: (.wall * 1000), cpu_time: (.cpu * 1000)})
    | {context: {source: "bench/updater/flash_update.sh"}, benchmarks: .}' \
    "$work/times" > "$work/rounds.json"

jq -r --argjson rounds "$rounds" '
    def median: sort | length as $n
        | if $n % 2 == 1 then .[($n - 1) / 2] else (.[$n / 2 - 1] + .[$n / 2]) / 2 end;
    def ms: . * 10 | round / 10 | tostring + " ms";
    def x: . * 100 | round / 100 | tostring + "x";
    .benchmarks | group_by(.name) | map({key: .[0].name,
        value: {wall: (map(.real_time) | median), cpu: (map(.cpu_time) | median)}})
    | from_entries as $m
    | $m.updater as $u | $m["unavoidable-io"] as $b | $m["standin-sfdisk"] as $s
    | "\($rounds) interleaved rounds",
      "median: updater \($u.wall | ms), unavoidable I/O \($b.wall | ms), ratio \($u.wall / $b.wall | x)",
      "        without the simulator'"'"'s stand-in partition tool (\($s.wall | ms)): \($u.wall - $s.wall | ms), ratio \(($u.wall - $s.wall) / $b.wall | x) (target 1.1x)",
      # CPU time (user + system) tells less of what else the machine was doing.
      "cpu:    updater \($u.cpu | ms), unavoidable I/O \($b.cpu | ms), ratio \($u.cpu / $b.cpu | x)"
' "$work/rounds.json"

"$setup" "$root" "$updater"
ORBO_SYSROOT=$root /usr/bin/time -v "$pkg/updater" 2> "$work/time.txt" || true
kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
echo "updater peak resident memory: ${kb} KiB ($((kb / 1024)) MiB), most of it the pages of the"
echo "  system libraries (ICU, libstdc++, libcrypto, Berkeley DB) shared with other programs"
# The updater's own memory: its anonymous pages (heap, stacks, the libraries' relocated data),
# sampled from /proc while a whole update runs.
"$setup" "$root" "$updater"
ORBO_SYSROOT=$root "$pkg/updater" >/dev/null 2>&1 &
pid=$!
anon=0
while kill -0 "$pid" 2>/dev/null; do
    a=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$a" ] && [ "$a" -gt "$anon" ]; then anon=$a; fi
done
wait "$pid" || true
echo "updater peak anonymous memory (sampled): ${anon} KiB (target 4096 KiB)"

if [ -n "$json" ]; then
    jq --argjson rss "$kb" --argjson anon "$anon" \
        '.benchmarks += [{name: "memory", run_type: "iteration", repetition_index: 0,
                          peak_rss_kib: $rss, peak_anon_kib: $anon}]' \
        "$work/rounds.json" > "$json"
fi
