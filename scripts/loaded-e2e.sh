#!/usr/bin/env bash
# Runs the end-to-end tests the way a loaded two-core CI machine would: the tests and a busy
# process share two CPUs, and every test runs until it fails, at most three times.
# Usage: scripts/loaded-e2e.sh [ctest arguments, e.g. -R Kx7Factory]; needs a ./test build. A --repeat
# among the arguments takes the place of the three rounds.
set -euo pipefail
cd "$(dirname "$0")/../build/test"
cpus=${KX_LOADED_CPUS:-0,1}
# One busy loop per CPU of the pair, ended with this script. Each runs in a session of its own: with
# autogroup scheduling a session is a task group, and a group whose busy loops span both CPUs has its
# weight recomputed at every tick; on EEVDF kernels that hold back the running group's virtual time at
# each reweight (seen on 6.18), such a loop then keeps its CPU for seconds while every other group there
# (the phone, even kernel workers) waits. A group on one CPU keeps a constant weight: the CPUs are shared.
busy=()
for cpu in ${cpus//,/ }; do
    taskset -c "$cpu" setsid sh -c 'while :; do :; done' &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
repeat=(--repeat until-fail:3)
for arg in "$@"; do
    [[ $arg == --repeat* ]] && repeat=()
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A private network namespace, with a veth pair holding an address besides loopback: some peers
# (tftpd) resolve their listening address only when the host has one.
taskset -c "$cpus" unshare -n -u sh -c 'ip link set lo up && ip link add kxv0 type veth peer name kxv1 &&
    ip addr add 10.213.0.1/24 dev kxv0 && ip link set kxv0 up && ip link set kxv1 up &&
    exec ctest -L e2e -j1 --timeout 600 --output-on-failure "$@"' ctest ${repeat[@]+"${repeat[@]}"} "$@"
