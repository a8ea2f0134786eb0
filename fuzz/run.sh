#!/bin/sh
# Builds the importer fuzz targets into build/fuzz and runs each for the given seconds (default 60)
# on the shared real maps as seed corpus: run.sh [seconds [target]] runs just that target. The
# main build builds the targets already; IDEALOOM_FUZZ_NO_BUILD=1 then skips the build step. Exits
# 0 with a message when clang++ is not installed.
set -eu
seconds="${1:-60}"
only="${2:-}"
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

run_target() {
    target="$1"
    pattern="$2"
    if [ -n "$only" ] && [ "$only" != "$target" ]; then
        return 0
    fi
    corpus="$work/$target"
    mkdir -p "$corpus"
    # The seeds are copied: nothing is ever written below the shared folder.
    if [ -d "$seeds" ]; then
        find "$seeds" -name "$pattern" -exec cp {} "$corpus/" \;
    fi
    echo "fuzz: $target for ${seconds}s"
    result=0
    QT_QPA_PLATFORM=offscreen "$build/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -timeout=30 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 >"$work/$target.log" 2>&1 ||
        result=$?
    tail -n 40 "$work/$target.log"
    return "$result"
}

status=0
run_target freeplane_fuzzer '*.mm' || status=1
run_target xmind_fuzzer '*.xmind' || status=1
exit "$status"
