#!/usr/bin/env bash
# Build Idealoom with its tests (installing what is missing) and run every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
idealoom_install_packages
idealoom_build
export QT_QPA_PLATFORM=offscreen
cd build
exec ctest --output-on-failure -j "$(nproc)"
