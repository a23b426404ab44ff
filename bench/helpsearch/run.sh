#!/usr/bin/env bash
# Times helpsearch against Xapian's quest, whole process, on a generated help index of 5,000
# pages per language (hyperfine; same query, same index, same stemmer). helpsearch runs two
# searches (the ordinary syntax and the partial last word) and writes JSON; quest runs one.
#
#   bench/helpsearch/run.sh [BUILD_DIR] [PAGES]     (BUILD_DIR defaults to build)
#
# Prints hyperfine's comparison for each query, then a table with the median wall time and the
# mean CPU time (user + system) of each program and their ratios: on a shared machine the CPU
# time is the steadier of the two. ORBO_BENCH_RUNS (or --runs M) sets the runs per command.
#
#   bench/helpsearch/run.sh [BUILD_DIR] [PAGES] --json FILE [--rounds N] [--runs M]
#
# measures in N rounds instead (default 5), the two programs' order turning each round, each
# round one hyperfine comparison of M runs per program (default 10), and writes every round's
# median wall time and mean CPU time (ms) of each program and query in Google Benchmark's JSON
# shape, for bench/run: runs named "helpsearch LANG LIMIT QUERY" and "quest LANG LIMIT QUERY".
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${ORBO_BENCH_RUNS:-}
rounds=5
json=
args=()
while (($#)); do
  case $1 in
    --json) json=$(realpath -m "${2:?--json takes a file}"); shift 2 ;;
    --rounds) rounds=${2:?--rounds takes a number}; shift 2 ;;
    --runs) runs=${2:?--runs takes a number}; shift 2 ;;
    -*) echo "usage: run.sh [BUILD_DIR] [PAGES] [--json FILE [--rounds N]] [--runs M]" >&2; exit 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
build=$(cd "${args[0]:-$top/build}" && pwd)
pages=${args[1]:-5000}
if [ -n "$json" ]; then runs=${runs:-10}; else runs=${runs:-100}; fi
for n in "$rounds" "$runs"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --rounds and --runs take a number" >&2; exit 2; }
done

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

# The hyperfine commands (-n NAME COMMAND) of a query (language, limit, query): $ours, helpsearch
# with the language's index, and $theirs, quest with the same databases and stemmer.
query_commands() {
  local quest_dbs
  case $1 in
    enu) quest_dbs="-s english -d $db/enu" ;;
    ger) quest_dbs="-s german -d $db/ger -d $db/enu" ;;
  esac
  ours=(-n helpsearch "$helpsearch $1 $2 $3")
  theirs=(-n quest "quest $quest_dbs -m $2 '$3'")
}

# Rounds for bench/run: every round one hyperfine comparison per query, the order turning.
if [ -n "$json" ]; then
  echo '[]' > "$root/rounds.json"
  for entry in "${queries[@]}"; do
    IFS='|' read -r lang limit query <<<"$entry"
    query_commands "$lang" "$limit" "$query"
    for ((round = 0; round < rounds; round++)); do
      if ((round % 2)); then
        commands=("${theirs[@]}" "${ours[@]}")
      else
        commands=("${ours[@]}" "${theirs[@]}")
      fi
      hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$root/round.json" \
        "${commands[@]}"
      jq --slurpfile r "$root/round.json" --arg q "$lang $limit $query" --argjson i "$round" '
          . + [$r[0].results[] | {name: "\(.command) \($q)", run_type: "iteration",
                                  repetition_index: $i, time_unit: "ms",
                                  real_time: (.median * 1000),
                                  cpu_time: ((.user + .system) * 1000)}]' \
        "$root/rounds.json" > "$root/rounds.next"
      mv "$root/rounds.next" "$root/rounds.json"
    done
  done
  jq '{context: {source: "bench/helpsearch/run.sh"}, benchmarks: .}' "$root/rounds.json" > "$json"
  # The medians of the rounds, as the table below gives them.
  printf 'query\twall median ms: helpsearch\tquest\tratio\tCPU mean ms: helpsearch\tquest\tratio\n'
  jq -r '
      def median: sort | length as $n
          | if $n % 2 == 1 then .[($n - 1) / 2] else (.[$n / 2 - 1] + .[$n / 2]) / 2 end;
      def r2: . * 100 | round / 100;
      .benchmarks | group_by(.name | sub("^[a-z]+ "; "")) | .[]
      | (.[0].name | sub("^[a-z]+ "; "")) as $q
      | [map(select(.name | startswith("helpsearch "))), map(select(.name | startswith("quest ")))]
      | map({wall: (map(.real_time) | median), cpu: (map(.cpu_time) | median)}) as [$h, $b]
      | [$q, ($h.wall | r2), ($b.wall | r2), ($h.wall / $b.wall | r2),
         ($h.cpu | r2), ($b.cpu | r2), ($h.cpu / $b.cpu | r2)] | @tsv' "$json"
  exit 0
fi

summary=()
for entry in "${queries[@]}"; do
  IFS='|' read -r lang limit query <<<"$entry"
  query_commands "$lang" "$limit" "$query"
  out=$root/result.json
  echo "== $lang, limit $limit: \"$query\""
  hyperfine -N --warmup 10 --runs "$runs" --export-json "$out" "${ours[@]}" "${theirs[@]}"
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
