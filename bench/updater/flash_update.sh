#!/usr/bin/env bash
# Benchmark of a whole update on a 16 MiB, eight-partition simulated board (root on tmpfs):
# the updater program from start to exit, against the I/O no update can avoid - backing up
# every partition (dd bs=16384) and making the backups durable (each file, the folder, a
# marker file), writing every image (dd bs=16k) and reading it back (cmp) - run as one shell
# script over the same files. Then the updater's peak resident memory.
# Targets: a ratio of the medians within 1.1x (without the simulator's stand-in partition
# tool); at most 12 MiB resident.
#
#     bench/updater/flash_update.sh [BUILD_DIR]      (default: build)
#     BENCH_DIR=/var/tmp bench/updater/flash_update.sh   (a disk-backed folder: the syncs' cost)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
setup=$build/bench/updater/flash_bench_setup
updater=$build/updater/updater
base=${BENCH_DIR:-/dev/shm}
root=$base/orbo-flash-update
work=$base/orbo-flash-update-baseline
runs=${RUNS:-10}

for tool in hyperfine python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "flash_update.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$setup" ] && [ -x "$updater" ] || { echo "build $setup and $updater first" >&2; exit 1; }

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
hyperfine --warmup 1 --runs "$runs" --export-json "$work/result.json" \
    --prepare "$setup $root $updater" -n updater "ORBO_SYSROOT=$root $pkg/updater" \
    --prepare "true" -n unavoidable-io "sh $work/baseline.sh" \
    --prepare "true" -n standin-sfdisk "ORBO_SYSROOT=$root $root/sbin/sfdisk -l -uS -N1 /dev/hda"

python3 - "$work/result.json" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
u, b, s = (r[k]["median"] for k in ("updater", "unavoidable-io", "standin-sfdisk"))
print(f"median: updater {u*1000:.1f} ms, unavoidable I/O {b*1000:.1f} ms, ratio {u/b:.2f}x")
print(f"        without the simulator's stand-in partition tool ({s*1000:.1f} ms): "
      f"{(u-s)*1000:.1f} ms, ratio {(u-s)/b:.2f}x (target 1.1x)")
# CPU time (user + system, means) tells less of what else the machine was doing.
cu, cb = ((r[k]["user"] + r[k]["system"]) for k in ("updater", "unavoidable-io"))
print(f"cpu:    updater {cu*1000:.1f} ms, unavoidable I/O {cb*1000:.1f} ms, ratio {cu/cb:.2f}x")
EOF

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
rm -rf "$root" "$work"
