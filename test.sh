#!/usr/bin/env bash
# Build Idealoom with its tests (installing what is missing) and run every test. This is also the
# CI entry: it checks the tiers and the format of the changed lines first, and builds with -Werror.
# The build may use the network (packages); the tests run where only loopback exists.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
idealoom_install_packages
python3 scripts/check_includes.py
python3 scripts/check_format.py
idealoom_build -DIDEALOOM_WERROR=ON
export QT_QPA_PLATFORM=offscreen
cd build
exec ../tests/run_without_network.sh ctest --output-on-failure -j "$(nproc)"
