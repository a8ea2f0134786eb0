#!/bin/sh
# Builds the fuzz targets into build/fuzz and runs each for the given seconds (default 60): the
# importers on the shared real maps and the tests' own import files as seed corpus, the map-edit reader on the replies in seeds/.
#   run.sh [seconds] [target…]
# The main build builds the targets already (into IDEALOOM_FUZZ_BUILD_DIR); IDEALOOM_FUZZ_NO_BUILD=1
# then skips the build step. Exits 0 with a message when clang++ is not installed.
set -eu
seconds="${1:-60}"
[ "$#" -gt 0 ] && shift
# Further arguments name the targets to run; none runs every target.
only="$*"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${IDEALOOM_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seeds="$root/../shared/testdata/imports"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found, skipping the fuzz targets"
    exit 0
fi

if [ "${IDEALOOM_FUZZ_NO_BUILD:-0}" != 1 ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$build"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$build/artifacts"

# run_target <target> <seed folder> <file pattern> [libFuzzer options…]
run_target() {
    target="$1"
    from="$2"
    pattern="$3"
    shift 3
    case " ${only:-$target} " in *" $target "*) ;; *) return 0 ;; esac
    corpus="$work/$target"
    mkdir -p "$corpus"
    # The seeds are copied: nothing is ever written below the shared folder.
    if [ -d "$from" ]; then
        find "$from" -name "$pattern" -exec cp {} "$corpus/" \;
    fi
    find "$root/tests/parsers/data" -name "$pattern" -exec cp {} "$corpus/" \;
    echo "fuzz: $target for ${seconds}s"
    result=0
    QT_QPA_PLATFORM=offscreen "$build/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -timeout=30 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$@" >"$work/$target.log" 2>&1 ||
        result=$?
    tail -n 40 "$work/$target.log"
    return "$result"
}

status=0
run_target freeplane_fuzzer "$seeds" '*.mm' || status=1
run_target xmind_fuzzer "$seeds" '*.xmind' || status=1
run_target xml_scanner_fuzzer "$seeds" '*.mm' -max_len=65536 || status=1
run_target map_edit_fuzzer "$here/seeds/map_edit" '*.txt' -dict="$here/map_edit.dict" -max_len=4096 || status=1
exit "$status"
