#!/usr/bin/env bash
# Runs one test binary with its own empty data and runtime folders, removed afterwards.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/printserver-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/data" "$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" PRINTSERVER_TEST_SCRATCH="$scratch"
"$@"
