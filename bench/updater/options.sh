# The command line of the whole-update benchmarks, sourced by flash_update.sh and
# signed_update.sh: [BUILD_DIR] [--rounds N] [--json FILE]. Sets build_arg (empty for the
# default), rounds ($RUNS or 10 unless given) and json (an absolute path, or empty); exits 2
# with a usage line on anything else.
parse_options() {
    local me=$1
    shift
    rounds=${RUNS:-10}
    json=
    build_arg=
    while (($#)); do
        case $1 in
            --rounds) rounds=${2:-}; shift 2 || break ;;
            --json) json=$(realpath -m "${2:?--json takes a file}"); shift 2 ;;
            -*) break ;;
            *) build_arg=$1; shift ;;
        esac
    done
    if (($#)) || ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
        echo "usage: $me [BUILD_DIR] [--rounds N] [--json FILE]" >&2
        exit 2
    fi
}
