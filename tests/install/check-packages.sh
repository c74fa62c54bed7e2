#!/usr/bin/env bash
# Makes the Debian packages from the build tree (as scripts/package does) and
# checks their names, their files, their dependencies and the server's
# maintainer files.   check-packages.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
client=$scratch/kelvra_${version}_${arch}.deb
server=$scratch/kelvra-server_${version}_${arch}.deb
[ -f "$client" ] && [ -f "$server" ] || fail "expected $(basename "$client") and $(basename "$server"), got: $(ls "$scratch")"

has() {  # has PACKAGE PATH...
  local deb=$1; shift
  local listing; listing=$(dpkg -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
  for path in "$@"; do
    grep -qx "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
has "$client" /usr/bin/kelvra /usr/lib/kelvra/kelvra_print.so \
  /usr/share/applications/de.kelvra.kelvra.desktop /usr/share/metainfo/de.kelvra.kelvra.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/de.kelvra.kelvra.svg \
  /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/de.kelvra.kelvra.png \
  /usr/share/kelvra/assets/icons/{kelvra.jpeg,kelvra-window.png,kelvra_exam_logo.png,logo.png} \
  /usr/share/kelvra/assets/fonts/{Poppins-Regular.ttf,OFL.txt,MaterialIcons-Regular.ttf,MaterialIcons-LICENSE.txt}
has "$server" /usr/bin/kelvra-server /usr/share/doc/kelvra-server/README.md \
  /usr/lib/systemd/system/kelvra-server.service /etc/kelvra/server.conf
# Neither package carries the other's files.
dpkg -c "$client" | grep -q 'kelvra-server' && fail "the client package holds server files"
dpkg -c "$server" | grep -q 'share/kelvra/\|bin/kelvra$' && fail "the server package holds client files"

# Library dependencies come from dpkg-shlibdeps; plugins are named by hand.
depends=$(dpkg-deb -f "$client" Depends)
for p in libqt6widgets6 libqt6network6 libqt6keychain1 libhpdf libqt6pdf6 libqt6printsupport6 qt6-qpa-plugins libssl3 fonts-liberation2; do
  grep -q "$p" <<<"$depends" || fail "kelvra does not depend on $p: $depends"
done
depends=$(dpkg-deb -f "$server" Depends)
for p in libqt6sql6 libsodium libsqlite3 libqt6sql6-sqlite; do
  grep -q "$p" <<<"$depends" || fail "kelvra-server does not depend on $p: $depends"
done
[ "$(dpkg-deb -f "$server" Version)" = "$version" ] || fail "version"

dpkg-deb -e "$server" "$scratch/control"
grep -qx /etc/kelvra/server.conf "$scratch/control/conffiles" || fail "server.conf is not a conffile"
grep -q '^ExecStart=/usr/bin/kelvra-server ' <(dpkg-deb --fsys-tarfile "$server" | tar -xO ./usr/lib/systemd/system/kelvra-server.service) \
  || fail "the packaged unit does not start /usr/bin/kelvra-server"
echo "packages pass: $(basename "$client") $(basename "$server")"
