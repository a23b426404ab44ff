#!/usr/bin/env bash
# Times helpsearch against Xapian's quest, whole process, on a generated help index of 5,000
# pages per language (hyperfine; same query, same index, same stemmer). helpsearch runs two
# searches (the ordinary syntax and the partial last word) and writes JSON; quest runs one.
#
#   bench/helpsearch/run.sh [BUILD_DIR] [PAGES]     (BUILD_DIR defaults to build)
#
# Prints hyperfine's comparison for each query, then a table with the median wall time and the
# mean CPU time (user + system) of each program and their ratios: on a shared machine the CPU
# time is the steadier of the two. ORBO_BENCH_RUNS sets the runs per command.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
pages=${2:-5000}
runs=${ORBO_BENCH_RUNS:-100}

for tool in hyperfine jq quest; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed (scripts/setup)" >&2; exit 1; }
done
helpsearch=$build/helpsearch/helpsearch
generator=$build/bench/helpsearch/helpsearch_bench_index
for program in "$helpsearch" "$generator"; do
  [ -x "$program" ] || { echo "run.sh: build $program first" >&2; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/helpsearch-bench-XXXXXX")
trap 'rm -rf "$root"' EXIT
"$generator" "$root" "$pages"
export ORBO_SYSROOT=$root
db=$root/usr/orbo/orboman/webman/indexdb

# language, limit, query
queries=(
  "enu|10|backup schedule"
  "enu|10|raid volume repa"
  "enu|10|encryption"
  "enu|50|shared folder permissions"
  "ger|10|festplatte frei"
)

summary=()
for entry in "${queries[@]}"; do
  IFS='|' read -r lang limit query <<<"$entry"
  case $lang in
    enu) quest_dbs="-s english -d $db/enu" ;;
    ger) quest_dbs="-s german -d $db/ger -d $db/enu" ;;
  esac
  out=$root/result.json
  echo "== $lang, limit $limit: \"$query\""
  hyperfine -N --warmup 10 --runs "$runs" --export-json "$out" \
    -n helpsearch "$helpsearch $lang $limit $query" \
    -n quest "quest $quest_dbs -m $limit '$query'"
  summary+=("$(jq -r --arg q "$lang $limit \"$query\"" '
      def ms: . * 1000 | . * 100 | round / 100;
      def of($c): .results[] | select(.command == $c);
      (of("helpsearch") | .median) as $h | (of("quest") | .median) as $b
      | (of("helpsearch") | .user + .system) as $hc | (of("quest") | .user + .system) as $bc
      | "\($q)\t\($h | ms)\t\($b | ms)\t\($h / $b | . * 100 | round / 100)\t\($hc | ms)\t\($bc | ms)\t\($hc / $bc | . * 100 | round / 100)"' "$out")")
done

echo
printf 'query\twall median ms: helpsearch\tquest\tratio\tCPU mean ms: helpsearch\tquest\tratio\n'
printf '%s\n' "${summary[@]}"
