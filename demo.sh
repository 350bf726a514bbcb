#!/usr/bin/env bash
# Runs a small Corvane node under the build tree: builds what is missing,
# lays out a default installation in build/demo-node (its own root, IPC
# directory, registry file, service directory and log directory), starts
# the sample application demo_app and drives it with the command tool qe:
# SHOW VERSION, SHOW COMMANDS, its own SHOW STATUS, the process list
# (SHOW PROCESSES), its parameters (SHOW PARAMETERS, REPORT PARAMETERS
# INCLUDE ALL), and STOP PROCESS.
# No process is left behind.
set -euo pipefail
cd "$(dirname "$0")"
build=$PWD/build

scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$build" -j "$(nproc)" --target qe demo_app >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log"
  exit 1
fi

# A default installation under the build tree.
node=$build/demo-node
rm -rf "$node"
mkdir -p "$node/dat" "$node/bin" "$node/tmp" "$node/log" "$node/ipc" "$node/services"
cp "$build/bin/qe" "$build/bin/demo_app" "$node/bin/"
cat >"$node/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]
"QEV_ROOT"="$node"
REG
export QEV_ROOT=$node
export QEV_IPC_DIR=$node/ipc
export QEV_REGISTRY_FILE=$node/registry.reg
export QEV_SERVICE_DIR=$node/services
export QEV_LOG_DIR=$node/log
export QEV_APPL_NAME=DEMO
export LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
qe=$node/bin/qe

demo_pid=
cleanup() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    kill "$demo_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$demo_pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -9 "$demo_pid" 2>/dev/null || true
  fi
  if [ -n "$demo_pid" ]; then wait "$demo_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Starting demo_app (installation in $node)"
"$node/bin/demo_app" >/dev/null 2>"$node/tmp/demo_app.err" &
demo_pid=$!

# Wait (bounded) until it answers commands.
ready=0
for _ in $(seq 1 50); do
  if "$qe" DEMO_APP SHOW VERSION >/dev/null 2>&1; then ready=1; break; fi
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.2
done
if [ "$ready" != 1 ]; then
  echo "demo.sh: demo_app did not come up"
  cat "$node/tmp/demo_app.err"
  exit 1
fi

run() {
  echo
  echo "== qe $*"
  "$qe" "$@"
}
run DEMO_APP SHOW VERSION
run DEMO_APP SHOW COMMANDS
run DEMO_APP SHOW STATUS
run '.*' SHOW PROCESSES
run .DEMO_APP SHOW PARAMETERS
run .DEMO_APP REPORT PARAMETERS INCLUDE ALL
run DEMO_APP STOP PROCESS

# STOP PROCESS ends it; wait for that (bounded).
for _ in $(seq 1 50); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$demo_pid" 2>/dev/null; then
  echo "demo.sh: demo_app did not stop"
  exit 1
fi
wait "$demo_pid" 2>/dev/null || true
demo_pid=
echo
echo "== demo_app stopped; its log: $(ls "$node"/log/*.log)"
