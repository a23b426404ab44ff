#!/usr/bin/env bash
# Times helpsearch against Xapian's quest, whole process, on a generated help index of 5,000
# pages per language (hyperfine; same query, same index, same stemmer). helpsearch runs two
# searches (the ordinary syntax and the partial last word) and writes JSON; quest runs one.
#
#   bench/helpsearch/run.sh [BUILD_DIR] [PAGES]     (BUILD_DIR defaults to build)
#
# Prints hyperfine's comparison for each query and a table of median times and their ratio
# (medians, as the machine is usually shared). ORBO_BENCH_RUNS sets the runs per command.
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
      (.results[] | select(.command == "helpsearch") | .median) as $h
      | (.results[] | select(.command == "quest") | .median) as $b
      | "\($q)\t\($h * 1000 | . * 100 | round / 100)\t\($b * 1000 | . * 100 | round / 100)\t\($h / $b | . * 100 | round / 100)"' "$out")")
done

echo
printf 'query\thelpsearch median ms\tquest median ms\tratio\n'
printf '%s\n' "${summary[@]}"
