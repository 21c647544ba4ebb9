#!/usr/bin/env bash
# Installs the kit into a temporary prefix and uses it the way a host
# application's developer would: the SONAME links, header, pkg-config file and
# CMake package are there, the two examples build against the installed tree
# alone, and the C example receives a cast from the installed pravik_cast.
#   install_test.sh BUILD_DIR SOURCE_DIR "EXPECTED EXPORTS" BASE_PORT ["HOST FLAGS"] ["PRELOAD"]
# HOST FLAGS: what a host must add to build against this build's library (the
# sanitizer flags of a sanitizer build; empty otherwise). PRELOAD: the
# sanitizer runtime an uninstrumented program (gst-inspect-1.0) needs before it
# loads this build's plugin.
set -euo pipefail
build=$1 src=$2 exports=$3 port=$4 hostflags=${5:-} preload=${6:-}
work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
libdir=$(ls -d "$prefix"/lib* | head -1)

# The library with its SONAME and the usual links.
[ "$(readlink "$libdir/libpravik.so")" = libpravik.so.1 ] || fail "libpravik.so -> libpravik.so.1"
[ "$(readlink "$libdir/libpravik.so.1")" = libpravik.so.1.0.0 ] || fail "libpravik.so.1 -> libpravik.so.1.0.0"
[ -f "$libdir/libpravik.so.1.0.0" ] || fail "libpravik.so.1.0.0 missing"
readelf -d "$libdir/libpravik.so.1.0.0" | grep -q 'SONAME.*\[libpravik.so.1\]' || fail "SONAME"
got=$(nm -D --defined-only "$libdir/libpravik.so.1.0.0" | awk '{print $3}' | sort | tr '\n' ' ')
[ "${got% }" = "$exports" ] || fail "exported symbols: '$got' instead of '$exports'"
for f in include/pravik/pravik.h include/pravik/pravik_defaults.h bin/pravik_demo bin/pravik_cast share/doc/pravik/README.md \
         share/man/man1/pravik_demo.1 share/man/man1/pravik_cast.1; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for f in pkgconfig/pravik.pc cmake/Pravik/PravikConfig.cmake cmake/Pravik/PravikConfigVersion.cmake \
         cmake/Pravik/PravikTargets.cmake; do
  [ -e "$libdir/$f" ] || fail "$f not installed"
done
echo "installed layout: ok"

# The GStreamer plugin in PREFIX/lib/gstreamer-1.0, found there by gst-inspect-1.0 alone (no
# system plugin folder, a registry of its own).
plugin=$libdir/gstreamer-1.0/libgstpravik.so
[ -f "$plugin" ] || fail "libgstpravik.so not installed in $libdir/gstreamer-1.0"
inspect=$(LD_PRELOAD=$preload GST_REGISTRY="$work/gst-registry.bin" GST_PLUGIN_SYSTEM_PATH_1_0= \
          GST_PLUGIN_PATH="$libdir/gstreamer-1.0" LD_LIBRARY_PATH= gst-inspect-1.0 pravikcastsrc 2>&1) \
  || { echo "$inspect"; fail "gst-inspect-1.0 does not find pravikcastsrc"; }
grep -q "Filename *$plugin\$" <<<"$inspect" || { echo "$inspect"; fail "pravikcastsrc not from $plugin"; }
grep -q "SRC template: 'video_%u'" <<<"$inspect" || fail "no video_%u pad template"
echo "GStreamer plugin found by gst-inspect-1.0: ok"

# The examples, copied out of the source tree so that nothing else of it is seen.
cp -r "$src/examples" "$work/examples"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs pravik) || fail "pkg-config --cflags --libs pravik"
case "$flags" in *"$src"*) fail "pkg-config points into the source tree: $flags";; esac
cc -Wall -Wextra -Werror $hostflags -o "$work/minimal_host" "$work/examples/minimal_host.c" $flags -lpthread \
  || fail "minimal_host does not build against the installed kit"
cmake -S "$work/examples/cmake_host" -B "$work/cmake_host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$hostflags" -DCMAKE_EXE_LINKER_FLAGS="$hostflags" \
  >"$work/cmake_host.log" 2>&1 || { cat "$work/cmake_host.log"; fail "find_package(Pravik 1.0)"; }
cmake --build "$work/cmake_host" >>"$work/cmake_host.log" 2>&1 \
  || { cat "$work/cmake_host.log"; fail "cmake_host does not build"; }
echo "examples built against the installed kit: ok"

# A cast from the installed sender reaches the C example.
export LD_LIBRARY_PATH=$libdir
"$work/minimal_host" "$port" install-test >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$((port + 2))") 2>/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err"; fail "minimal_host ended at start"; }
  sleep 0.05
done
"$prefix/bin/pravik_cast" --port "$port" --duration 1.5 127.0.0.1 >"$work/cast.out" 2>&1 \
  || { cat "$work/cast.out"; fail "Pravik2 cast"; }
want_start=0
# A Pellor cast, where this sender speaks Pellor: only Pellor channels give onStart.
if "$prefix/bin/pravik_cast" --protocol pellor --port "$port" --duration 1.5 127.0.0.1 \
    >"$work/cast-pellor.out" 2>&1; then
  want_start=1
elif ! grep -q 'not supported' "$work/cast-pellor.out"; then
  cat "$work/cast-pellor.out"
  fail "Pellor cast"
fi
sleep 0.3
kill -INT "$host_pid"
wait "$host_pid" || { rc=$?; cat "$work/host.err" | grep -v "^[A-Z]* *: (" | head -60; fail "minimal_host exit status $rc"; }
host_pid=
cat "$work/host.out"
line=$(grep 'at exit' "$work/host.out") || fail "no totals at exit"
num() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" <<<"$line"; }
[ "$(num 'video units')" -gt 0 ] || fail "no video reached onVideo"
[ "$(num 'audio blocks')" -gt 0 ] || fail "no audio reached onAudio"
[ "$(num 'stops')" -gt 0 ] || fail "no onStop"
[ "$(num 'starts')" -ge "$want_start" ] || fail "no onStart for the Pellor cast"
echo "cast received by the installed example: ok"
