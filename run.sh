#!/usr/bin/env bash
# Build Idealoom (installing what is missing) and start it. Only the program is built: the
# executable, data/app.so and the assets; ./test.sh builds the tests, benchmarks and fuzzers.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
idealoom_install_packages
idealoom_build -- idealoom
exec ./build/idealoom "$@"
