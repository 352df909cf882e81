#!/usr/bin/env bash
# The Slurm recipe (scripts/slurm/) on a real cluster on this machine: a
# controller and three compute nodes in network namespaces of their own
# (tests/cluster/slurm_cluster_test.sh). Installs the packages it needs,
# builds sndlift and the corpus generators (release preset), runs the test
# and prints its duration. As root; leaves no daemon, namespace, mount or
# file behind.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh build test cluster
cmake --preset release >/dev/null
cmake --build --preset release --target sndlift make_tree shorten_gen >/dev/null
start=$SECONDS
status=0
tests/cluster/slurm_cluster_test.sh build/release || status=$?
echo "cluster_check: $((SECONDS - start)) s, status $status"
exit $status
