#!/usr/bin/env bash
# Runs a command (the test programs) in a network namespace of its own in which only the loopback
# interface exists and is up: a test that tries to reach another machine then fails at once
# instead of leaving this one, while the loopback fakes keep working. Where the kernel refuses
# namespaces the command runs anyway after one line saying so; under CI it must run inside.
set -euo pipefail
PATH="$PATH:/usr/sbin:/sbin"
self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"

refuse() {
  echo "run_without_network: $*; the tests were not run." >&2
  exit 1
}

if [ "${1:-}" = "--inside" ]; then
  shift
  command -v ip >/dev/null 2>&1 || refuse "'ip' (iproute2) is needed to bring up loopback in the namespace"
  ip link set lo up || refuse "loopback could not be brought up in the namespace"
  links="$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort -u | tr '\n' ' ')"
  [ "$links" = "lo " ] || refuse "the namespace has interfaces besides lo: $links"
  # Every route, of every table, must lead to lo.
  routes="$({ ip -4 route show table all; ip -6 route show table all; } | grep -Ev ' dev lo( |$)' || true)"
  [ -z "$routes" ] || refuse "the namespace has routes that do not go to loopback: $routes"
  echo "The tests run inside a network namespace of their own: only loopback, no route elsewhere."
  exec "$@"
fi

if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- "$self" --inside "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
  exec unshare --user --map-root-user --net -- "$self" --inside "$@"
fi
if [ "${CI:-}" = "true" ]; then
  refuse "CI must run the tests in a network namespace of their own, and this kernel refuses one"
fi
echo "Network namespaces are refused here: the tests run without the loopback-only guard."
exec "$@"
