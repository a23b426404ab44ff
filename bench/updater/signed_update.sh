#!/usr/bin/env bash
# Benchmark of a signed whole update against the unsigned run of the same package, on the
# 16 MiB, eight-partition board of flash_update.sh (root on tmpfs), and of both against the
# hashing they add, measured as `openssl dgst -sha256` over the signed package's files.
#
# The runs, interleaved round by round (their order turning each round), each on a board made
# afresh (not timed):
#   unsigned    the updater, linked into the package, on a unit without keys
#   signed      the package's own updater (a copy in the signed package) on a keyed unit: the
#               updater's check hashes every file once, the patch hashes what it copies and
#               what it reads back: k = 3 hashing passes over the images
#   orboverify  orboverify --run on the keyed unit, as the web manager starts an update: the
#               check runs twice (orboverify's, then the updater's) and the updater is copied
#               while hashed: k = 4 over the images
#   dgst        openssl dgst -sha256 over every file the manifest lists (images, VERSION,
#               updater)
# Target: signed <= unsigned + 3 x dgst, and orboverify <= unsigned + 4 x dgst, in medians of
# the wall-clock time and of the CPU time (user + system, the programs they start included),
# which tells less of what else the machine is doing; the fastest rounds are compared too.
#
#     bench/updater/signed_update.sh [BUILD_DIR] [--rounds N] [--json FILE]
#         BUILD_DIR defaults to build; N to $RUNS or 10. --json writes every round's times (ms)
#         in Google Benchmark's JSON shape, for bench/run, with the bounds of each round as
#         runs of their own: "unsigned + 3 x dgst" and "unsigned + 4 x dgst".
set -euo pipefail
source "$(dirname "$0")/options.sh"
parse_options signed_update.sh "$@"
cd "$(dirname "$0")/../.."
build=$(realpath "${build_arg:-build}")
setup=$build/bench/updater/flash_bench_setup
updater=$build/updater/updater
orboverify=$build/updater/orboverify
orbosign=$build/tools/orbosign/orbosign
base=${BENCH_DIR:-/dev/shm}

for tool in python3 openssl; do
    command -v "$tool" >/dev/null || { echo "signed_update.sh: $tool is needed" >&2; exit 1; }
done
for program in "$setup" "$updater" "$orboverify" "$orbosign"; do
    [ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
done

# A folder of this run alone: others may be benchmarking on the same machine.
work=$(mktemp -d "$base/orbo-signed-update-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/keys"
"$orbosign" keygen "$work/keys/release" >/dev/null

python3 - "$work" "$setup" "$updater" "$orboverify" "$rounds" "$json" <<'EOF'
import json, os, resource, statistics, subprocess, sys, time

work, setup, updater, orboverify, runs, json_out = sys.argv[1:7]
runs = int(runs)
key = f"{work}/keys/release"
plain, keyed = f"{work}/unsigned", f"{work}/signed"
package = lambda root: f"{root}/volume1/upd@te"

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# Runs a command; its wall-clock and CPU time.
def run(command, env=None):
    start, start_cpu = time.perf_counter(), cpu()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = (time.perf_counter() - start, cpu() - start_cpu)
    if done.returncode != 0:
        sys.exit(f"signed_update.sh: {command} ended with {done.returncode}")
    return took

def fresh(root, signed):
    subprocess.run(["rm", "-rf", root], check=True)
    run([setup, root, updater] + ([key] if signed else []))

def with_root(root):
    return dict(os.environ, ORBO_SYSROOT=root)

# The files the manifest lists, for openssl.
fresh(keyed, True)
listed = [line.split(" ", 3)[3] for line in open(f"{package(keyed)}/MANIFEST").read().splitlines()
          if line.startswith("file ")]
files = [f"{package(keyed)}/{name}" for name in listed]
sizes = sum(os.path.getsize(f) for f in files)
images = [f for f in files if os.path.basename(f) not in ("updater", "VERSION")]

variants = {
    "unsigned": (plain, False, lambda: [f"{package(plain)}/updater"]),
    "signed": (keyed, True, lambda: [f"{package(keyed)}/updater"]),
    "orboverify": (keyed, True, lambda: [orboverify, "--run", package(keyed)]),
}
times = {name: [] for name in list(variants) + ["dgst", "dgst images"]}  # (wall, cpu) pairs
order = list(variants)
for round_ in range(runs + 1):  # the first round warms the caches and is not counted
    order = order[1:] + order[:1]
    took = {}
    for name in order:
        root, signed, command = variants[name]
        fresh(root, signed)
        took[name] = run(command(), env=with_root(root))
    took["dgst"] = run(["openssl", "dgst", "-sha256"] + files)
    took["dgst images"] = run(["openssl", "dgst", "-sha256"] + images)
    if round_ > 0:
        for name, t in took.items():
            times[name].append(t)

ms = lambda s: f"{s * 1000:.1f} ms"
print(f"package: {len(files)} files, {sizes / 2**20:.1f} MiB "
      f"(images {sum(os.path.getsize(f) for f in images) / 2**20:.1f} MiB, "
      f"updater {os.path.getsize(package(keyed) + '/updater') / 2**20:.1f} MiB); "
      f"{runs} interleaved rounds")
print(f"  {'':12} {'wall median':>12} {'wall min':>10} {'wall max':>10} {'cpu median':>11}")
medians = {}
for name, pairs in times.items():
    wall, cpu_ = [p[0] for p in pairs], [p[1] for p in pairs]
    medians[name] = (statistics.median(wall), statistics.median(cpu_), min(wall))
    print(f"  {name:12} {ms(medians[name][0]):>12} {ms(min(wall)):>10} {ms(max(wall)):>10} "
          f"{ms(medians[name][1]):>11}")
for what, i in (("wall", 0), ("cpu", 1), ("min", 2)):
    for name, k in (("signed", 3), ("orboverify", 4)):
        t, u, d = medians[name][i], medians["unsigned"][i], medians["dgst"][i]
        print(f"{what:4} {name}: {ms(t)} <= unsigned + {k} x dgst = {ms(u + k * d)}: "
              f"{'yes' if t <= u + k * d else 'NO'} (added {ms(t - u)}, {(t - u) / d:.2f} x dgst)")

if json_out:
    # Every counted round, and the bounds of each round, in Google Benchmark's shape (ms).
    bounds = {"unsigned + 3 x dgst": 3, "unsigned + 4 x dgst": 4}
    entries = []
    for i in range(runs):
        took = {name: pairs[i] for name, pairs in times.items()}
        for name, k in bounds.items():
            took[name] = tuple(took["unsigned"][j] + k * took["dgst"][j] for j in (0, 1))
        for name, (wall, cpu_) in took.items():
            entries.append({"name": name, "run_type": "iteration", "repetition_index": i,
                            "time_unit": "ms", "real_time": wall * 1000, "cpu_time": cpu_ * 1000})
    with open(json_out, "w") as out:
        json.dump({"context": {"source": "bench/updater/signed_update.sh"},
                   "benchmarks": entries}, out, indent=1)
EOF
