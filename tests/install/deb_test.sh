#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder and checks its
# computed dependencies and its contents.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps missing (package dpkg-dev)"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pravik_*.deb) || fail "no pravik_*.deb"
info=$(dpkg-deb --info "$deb")
echo "$info"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for lib in libace libjsoncpp libfdk-aac libavahi-compat-libdnssd libavcodec libavformat \
           libavutil libswscale libsdl2; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# Every library a packaged binary needs is provided by a package it depends on.
dpkg-deb --extract "$deb" "$work/root"
# The GStreamer plugin in the system's plugin folder, where GStreamer looks by itself.
plugins_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
plugin="$work/root$plugins_dir/libgstpravik.so"
[ -f "$plugin" ] || fail "package lacks ${plugins_dir#/}/libgstpravik.so"
grep -q libgstreamer1.0 <<<"$depends" || fail "Depends lacks libgstreamer1.0: $depends"
for bin in "$work"/root/usr/bin/* "$work"/root/usr/lib*/libpravik.so.1.0.0 "$plugin"; do
  for soname in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ "$soname" = libpravik.so.1 ] && continue
    path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !found {print $NF; found = 1}')
    owner=$( (dpkg -S "$path" || dpkg -S "$(readlink -f "$path")") 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || fail "no package provides $soname"
    grep -q "$owner" <<<"$depends" || fail "$(basename "$bin") needs $soname from $owner, not in Depends"
  done
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $6 $7 $8}')
for f in usr/bin/pravik_demo usr/bin/pravik_cast usr/include/pravik/pravik.h \
         'libpravik.so->libpravik.so.1' 'libpravik.so.1->libpravik.so.1.0.0' libpravik.so.1.0.0 \
         pkgconfig/pravik.pc cmake/Pravik/PravikConfig.cmake cmake/Pravik/PravikConfigVersion.cmake \
         man1/pravik_demo.1 man1/pravik_cast.1; do
  grep -qF -- "$f" <<<"$contents" || fail "package lacks $f"
done
echo "Debian package: ok"
