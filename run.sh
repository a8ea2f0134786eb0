#!/usr/bin/env bash
# Build Idealoom (installing what is missing) and start it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
idealoom_install_packages
idealoom_build
exec ./build/idealoom "$@"
