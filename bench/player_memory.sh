#!/bin/bash
# The player's memory and threads from cast to cast: pravik_demo under a
# private Xvfb (1920x1080, no window manager) with SDL's dummy audio, fed
# 1080p casts by pravik_cast on loopback. Prints VmRSS and the thread count
# idle, during one and two casts, and after each of six casts.
#   bench/player_memory.sh [BUILD_DIR] [BASE_PORT]
# Run it in a network namespace of its own to keep its ports private:
#   unshare -n sh -c 'ip link set lo up && bench/player_memory.sh build'
set -eu
build=${1:-build}
port=${2:-9400}
cast=(
  "$build/pravik_cast" 127.0.0.1 --port "$port" --size 1920x1080 --bitrate 6000 --duration 5
)
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
xvfb=$!  # this script's own X server
read -r -u 3 display
export DISPLAY=":$display" SDL_AUDIODRIVER=dummy
"$build/pravik_demo" --port "$port" --ns-port "$((port + 10))" --quiet >/dev/null 2>&1 &
demo=$!
trap 'kill -INT $demo 2>/dev/null; wait $demo 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
sleep 2
show() {
  printf '%-22s RSS %6d kB, %3d threads\n' "$1" \
    "$(awk '/VmRSS/ {print $2}' /proc/$demo/status)" "$(awk '/Threads/ {print $2}' /proc/$demo/status)"
}
show idle
"${cast[@]}" --name one >/dev/null 2>&1 &
one=$!
sleep 3
show "one 1080p cast"
wait $one
sleep 2
show "after 1 cast"
"${cast[@]}" --name a >/dev/null 2>&1 &
a=$!
"${cast[@]}" --name b >/dev/null 2>&1 &
b=$!
sleep 3
show "two 1080p casts"
wait $a $b
sleep 2
show "after 3 casts"
for n in 4 5 6; do
  "${cast[@]}" --name "c$n" >/dev/null 2>&1
  sleep 2
  show "after $n casts"
done
