#!/usr/bin/env bash
# Runs a small Corvane node under the build tree: builds what is missing,
# lays out a default installation in build/demo-node (its own root, IPC
# directory, registry file, service directory and log directory), brings
# the node up with the node starter qev_startup (which starts the
# dispatcher and the monitor), starts the sample application demo_app
# through the dispatcher with START PROCESS, drives it with the command tool qe
# (SHOW VERSION, SHOW STATUS, SHOW PROCESSES, SHOW PARAMETERS, REPORT
# PARAMETERS INCLUDE ALL), shows its events arriving in the monitor's log,
# and stops it with STOP PROCESS. Before the stop, the DSI program qev_dsi
# runs one poll beside demo_app (with the DSI tool stand-ins), answers LIST
# AGENTS and ends with TERMINATE PROCESS OPTION CLEAN, and a ZEP proxy for
# the application PRX starts with the monitor of PRX. A second node on
# loopback (build/demo-node2, its own installation) runs demo_app with its
# monitor and a ZEP agent connected to that proxy as NODE2: LIST AGENTS shows
# it, demo_app's events appear in the monitor log of PRX, and qe -app PRX
# ZEP_PROXY ON NODE2 COMMAND reaches demo_app there; node 2 and the proxy end
# with TERMINATE PROCESS. demo_app is then
# started again and killed with SIGKILL so that the monitor marks it in SHOW
# PROCESSES, and the monitor and the dispatcher are stopped. No process is
# left behind.
set -euo pipefail
cd "$(dirname "$0")"
build=$PWD/build

scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$build" -j "$(nproc)" --target qe qev_startup demo_app qev_dsi zep sdlcomp dsilog sdlutil qev_messages >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log"
  exit 1
fi

# A default installation under the build tree.
node=$build/demo-node
rm -rf "$node"
mkdir -p "$node/dat" "$node/bin" "$node/tmp" "$node/log" "$node/ipc" "$node/services"
cp "$build/bin/qe" "$build/bin/qev_startup" "$build/bin/demo_app" "$build/bin/qev_dsi" "$build/bin/zep" "$node/bin/"
# The DSI program's class template and its logfile directory.
mkdir -p "$node/dsi"
printf 'CLASS CORVANE = 100\nLABEL "Corvane parameters"\n\nMETRICS\nPRM_NAME = 1\n' >"$node/dat/corvane.spec"
# The framework's status texts, compiled by qev during the build.
cp "$build/dat/qev_status.mdf" "$node/dat/"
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
# Log lines of severity I and above are also sent as events, so demo_app's
# "running" line travels through the MIB to the monitor.
export QEV_PROC_EVT_SEV=I
# demo_app logs through the memory-log area DEMO, which the logger drains.
export QEV_LOG_MEM_PROCESSES=DEMO:DEMO_APP
# demo_app shows each simulated request as a registered object.
export DEMO_REQUESTS=TRUE
export PATH=$node/bin:$PATH
export LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
qe=$node/bin/qe

pids=()
remember() { # the pids of "... successfully created, pid = N" lines
  local pid
  for pid in $(sed -n 's/.*successfully created, pid = \([0-9]*\).*/\1/p' <<<"$1"); do pids+=("$pid"); done
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    kill "$pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -9 "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to 10 s for a background program to end; the demo fails if it
# does not.
wait_for_end() {
  for _ in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "demo.sh: $2 did not end"
    exit 1
  fi
  wait "$1" 2>/dev/null || true
}

run() {
  echo
  echo "== $*"
  local out
  out=$(timeout 60 "$@" 2>&1) || true
  printf '%s\n' "$out"
  remember "$out"
}

# The node starter starts the dispatcher (and the monitor) of DEMO.
run qev_startup DEMO
ready=0
for _ in $(seq 1 50); do
  if timeout 10 "$qe" QEV_DISPATCHER SHOW VERSION >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.2
done
if [ "$ready" != 1 ]; then
  echo "demo.sh: the dispatcher did not come up"
  exit 1
fi
for _ in $(seq 1 50); do
  if timeout 10 "$qe" QEV_MONITOR SHOW VERSION >/dev/null 2>&1; then break; fi
  sleep 0.2
done
monitor_log=$(ls "$node"/log/*qev_monitor*.log | head -1)
# The events the monitor has written into its log (continuation lines joined).
monitor_events() {
  echo
  echo "== events in the monitor's log ($monitor_log) $1"
  sed -e ':a' -e 'N' -e '$!ba' -e 's/\n              / /g' "$monitor_log" |
    grep -E 'Event sent to log file' | grep -E "$2" | sed 's/^\(.\{160\}\).*/\1.../' || true
}

# The memory logger, detached, its output to a file; it sets up the area
# DEMO and writes what demo_app logs into demo_demo_<node>.log.
echo
echo "== qe -execlogger (detached)"
"$qe" -execlogger >"$node/log/qev_logger.out" 2>&1 </dev/null &
pids+=("$!")
area_log=
for _ in $(seq 1 50); do
  area_log=$(find "$node/log" -name "demo_demo_*.log" | head -1)
  [ -n "$area_log" ] && grep -q "QEV logger started" "$area_log" && break
  sleep 0.2
done
echo "area log: $area_log"

# START PROCESS goes through the dispatcher, which creates demo_app.
run qe .DEMO_APP START PROCESS
run qe .DEMO_APP START PROCESS WAIT RUNNING TIMEOUT 10
run qe DEMO_APP SHOW VERSION
run qe DEMO_APP SHOW STATUS
run qe '.*' SHOW PROCESSES
run qe .DEMO_APP SHOW PARAMETERS
run qe .DEMO_APP REPORT PARAMETERS INCLUDE ALL
# demo_app shows each simulated request as a registered object.
run qe SHOW OBJECTS INCLUDE CONTEXT
sleep 2
monitor_events "from DEMO_APP" 'DEMO_APP'

# The DSI program beside demo_app: one poll, LIST AGENTS, OPTION CLEAN.
echo
echo "== qev_dsi (DSI tools: the stand-ins in $build/standins)"
QEV_DSI_PERF_DIR=$build/standins QEV_DSI_LOCAL_NODE_NAME=demo qev_dsi >"$node/tmp/qev_dsi.out" 2>&1 &
dsi_pid=$!
pids+=("$dsi_pid")
polled=0
for _ in $(seq 1 50); do
  if grep -q "Collected local metrics" "$node/tmp/qev_dsi.out" 2>/dev/null; then polled=1; break; fi
  kill -0 "$dsi_pid" 2>/dev/null || break
  sleep 0.2
done
if [ "$polled" != 1 ]; then
  echo "demo.sh: qev_dsi did not finish its first poll"
  cat "$node/tmp/qev_dsi.out"
  exit 1
fi
echo "One poll done; the logfile set DEMO_demo and its class file DEMO_demo.DEMO:"
ls "$node/dsi"
cat "$node/dsi/DEMO_demo.DEMO"
run qe QEV_DSI LIST AGENTS
run qe QEV_DSI TERMINATE PROCESS OPTION CLEAN
wait_for_end "$dsi_pid" qev_dsi
echo "qev_dsi ended; OPTION CLEAN left the logfile directory empty: [$(ls "$node/dsi")]"

# A ZEP proxy in the node, for the application PRX, on a free port.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo
echo "== zep -runas proxy -app PRX -port $port (in the background)"
# The monitor of PRX writes the events that the proxy's agents send; the
# proxy turns events on at every agent that connects.
echo "== qe -monitor for PRX (in the background)"
QEV_APPL_NAME=PRX QEV_LOG_TO_STDOUT=NO QEV_LOG_ALWAYS_CREATE=TRUE "$qe" -monitor >"$node/tmp/prx_monitor.out" 2>&1 </dev/null &
pids+=("$!")
ZEP_PROXY_SELF_ENABLE=MessageEvents zep -runas proxy -app PRX -port "$port" >"$node/tmp/zep.out" 2>&1 &
zep_pid=$!
pids+=("$zep_pid")
listening=0
for _ in $(seq 1 50); do
  if timeout 10 "$qe" -app PRX .ZEP_PROXY SHOW PROCESS 2>/dev/null | grep -q Server; then listening=1; break; fi
  sleep 0.2
done
if [ "$listening" != 1 ]; then
  echo "demo.sh: the proxy did not start listening"
  cat "$node/tmp/zep.out"
  exit 1
fi
grep -h "Binding to port\|agents are not authenticated" "$node/tmp/zep.out"
run qe -app PRX ZEP_PROXY LIST AGENTS

# A second node on loopback: its own root, IPC directory, registry, service
# and log directories. demo_app runs there with its monitor reporting to the
# node's agent (zep -runas agent -app AGT), which connects to the proxy above
# as NODE2.
node2=$build/demo-node2
rm -rf "$node2"
mkdir -p "$node2/dat" "$node2/tmp" "$node2/log" "$node2/ipc" "$node2/services"
cp "$build/dat/qev_status.mdf" "$node2/dat/"
cat >"$node2/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]
"QEV_ROOT"="$node2"
REG
# The second node's environment, for env(1).
node2_env=(-u QEV_LOG_MEM_PROCESSES -u DEMO_REQUESTS QEV_ROOT="$node2" QEV_IPC_DIR="$node2/ipc"
  QEV_REGISTRY_FILE="$node2/registry.reg" QEV_SERVICE_DIR="$node2/services" QEV_LOG_DIR="$node2/log"
  QEV_APPL_NAME=DEMO)
echo
echo "== node 2 ($node2): zep -runas agent -app AGT -proxy 127.0.0.1 -port $port, qe -monitor, demo_app"
env "${node2_env[@]}" ZEP_AGENT_NODE_NAME=NODE2 zep -runas agent -app AGT -proxy 127.0.0.1 -port "$port" \
  >"$node2/tmp/zep_agent.out" 2>&1 </dev/null &
pids+=("$!")
env "${node2_env[@]}" QEV_MONITOR_CONNECTION=ZEP QEV_ZEP_APPL_NAME=AGT "$qe" -monitor >"$node2/tmp/monitor.out" 2>&1 </dev/null &
pids+=("$!")
connected=0
for _ in $(seq 1 75); do
  if timeout 10 "$qe" -app PRX ZEP_PROXY LIST AGENTS OPTION '(BRIEF,PATROL)' 2>/dev/null | grep -q '^NODE2#Connected#'; then
    connected=1
    break
  fi
  sleep 0.2
done
if [ "$connected" != 1 ]; then
  echo "demo.sh: the agent of node 2 did not connect"
  cat "$node2/tmp/zep_agent.out"
  exit 1
fi
run qe -app PRX ZEP_PROXY LIST AGENTS
# The agent turns the events of node 2's application on when its monitor has
# announced it; demo_app's "running" line is then an event.
sleep 2
env "${node2_env[@]}" demo_app >"$node2/tmp/demo_app.out" 2>&1 </dev/null &
pids+=("$!")
run qe -app PRX ZEP_PROXY ON NODE2 COMMAND -APP DEMO -INST '*' DEMO_APP SHOW STATUS
prx_monitor_log=$(ls "$node"/log/prx_qev_monitor*.log | head -1)
seen=0
for _ in $(seq 1 50); do
  if grep -q "DEMO_APP running" "$prx_monitor_log" 2>/dev/null; then seen=1; break; fi
  sleep 0.2
done
echo
echo "== node 2's events at the proxy's node ($prx_monitor_log)"
sed -e ':a' -e 'N' -e '$!ba' -e 's/\n              / /g' "$prx_monitor_log" |
  grep -E 'Event sent to log file' | grep -E 'DEMO_APP' | sed 's/^\(.\{160\}\).*/\1.../' || true
if [ "$seen" != 1 ]; then
  echo "demo.sh: node 2's events did not reach the proxy's node"
  exit 1
fi
# Node 2 stops: its application, its monitor and its agent.
run env "${node2_env[@]}" "$qe" .DEMO_APP STOP PROCESS
run env "${node2_env[@]}" "$qe" QEV_MONITOR TERMINATE PROCESS
run env "${node2_env[@]}" "$qe" -app AGT ZEP_AGENT TERMINATE PROCESS
run qe -app PRX QEV_MONITOR TERMINATE PROCESS
run qe -app PRX ZEP_PROXY TERMINATE PROCESS
wait_for_end "$zep_pid" "the proxy"
echo "the proxy ended"

run qe .DEMO_APP STOP PROCESS WAIT -RUNNING TIMEOUT 10
# demo_app's lines came through the area.
sleep 1
echo
echo "== $area_log"
cat "$area_log"
run qe QEV_LOGGER DUMPAREAS

# Started again and killed with SIGKILL: the monitor finds it gone on its
# next pass and marks it Alarm (exit status -999070).
echo
echo "== qe .DEMO_APP START PROCESS WAIT RUNNING TIMEOUT 10"
out=$(timeout 60 "$qe" .DEMO_APP START PROCESS WAIT RUNNING TIMEOUT 10 2>&1) || true
printf '%s\n' "$out"
remember "$out"
demo_pid=$(sed -n 's/.*successfully created, pid = \([0-9]*\).*/\1/p' <<<"$out" | tail -1)
if [ -n "$demo_pid" ]; then
  echo
  echo "== kill -9 $demo_pid (demo_app)"
  kill -9 "$demo_pid"
  sleep 2.5
  run qe '.*' SHOW PROCESSES
  monitor_events "about the killed DEMO_APP" 'DEMO_APP.*(Alarm|999070)'
fi
run qe QEV_MONITOR TERMINATE PROCESS
run qe QEV_LOGGER TERMINATE PROCESS
# The dispatcher ends on TERMINATE PROCESS, which OPTION KILL sends it.
run qe .QEV_DISPATCHER STOP PROCESS OPTION KILL

# Nothing may be left running (bounded wait).
for _ in $(seq 1 50); do
  left=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
  [ "$left" = 0 ] && break
  sleep 0.2
done
if [ "$left" != 0 ]; then
  echo "demo.sh: a process of the node did not stop"
  exit 1
fi
echo
echo "== node stopped; its logs: $(ls "$node"/log/*.log | tr '\n' ' ')"
