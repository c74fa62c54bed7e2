#!/usr/bin/env bash
# Makes the Debian packages from the build tree (as scripts/package does) and
# checks them as an administrator would: their files, that lintian finds
# nothing, that every library and Qt plugin the programs load comes from a
# package they depend on, that the service units are sandboxed (the exposure
# figure of systemd-analyze security), and that packing twice gives the same
# bytes.   check-packages.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1") version=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- reproducible: the same tree packed twice ----------------------------------
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
pack() {
  (cd "$build" && cpack -G DEB -B "$1" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
}
pack "$scratch/first"
sleep 1   # so that a time taken from the clock would differ
pack "$scratch/debs"
arch=$(dpkg --print-architecture)
client=$scratch/debs/kelvra_${version}_${arch}.deb
server=$scratch/debs/kelvra-server_${version}_${arch}.deb
[ -f "$client" ] && [ -f "$server" ] || fail "expected $(basename "$client") and $(basename "$server"), got: $(ls "$scratch/debs")"
for deb in "$client" "$server"; do
  cmp -s "$deb" "$scratch/first/$(basename "$deb")" || fail "$(basename "$deb") differs between two packings of one tree"
done
# Every time in the package is the commit's, not the build's.
for deb in "$client" "$server"; do
  times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
  [ "$times" = "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" ] \
    || fail "$(basename "$deb") holds times other than SOURCE_DATE_EPOCH: $times"
done

# --- files ----------------------------------------------------------------------
listing() { dpkg -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
has() {  # has PACKAGE PATH...
  local deb=$1; shift
  local files; files=$(listing "$deb")
  for path in "$@"; do
    grep -qx "$path" <<<"$files" || fail "$(basename "$deb") lacks $path"
  done
}
has "$client" /usr/bin/kelvra /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvra/kelvra_print.so \
  /usr/share/applications/de.kelvra.kelvra.desktop /usr/share/metainfo/de.kelvra.kelvra.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/de.kelvra.kelvra.svg \
  /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/de.kelvra.kelvra.png \
  /usr/share/kelvra/assets/icons/{kelvra.jpeg,kelvra-window.png,kelvra_exam_logo.png,logo.png} \
  /usr/share/kelvra/assets/fonts/{Poppins-Regular.ttf,OFL.txt} \
  /usr/share/man/man1/kelvra.1.gz /usr/share/doc/kelvra/copyright /usr/share/doc/kelvra/changelog.gz
has "$server" /usr/bin/kelvra-server /usr/share/doc/kelvra-server/README.md \
  /usr/lib/systemd/system/kelvra-server.service /etc/kelvra/server.conf \
  /usr/lib/systemd/system/kelvra-server-backup.service /usr/lib/systemd/system/kelvra-server-backup.timer \
  /usr/libexec/kelvra-server/kelvra-server-backup \
  /usr/share/man/man1/kelvra-server.1.gz /usr/share/doc/kelvra-server/copyright /usr/share/doc/kelvra-server/changelog.gz
# Neither package carries the other's files.
listing "$client" | grep -q 'kelvra-server' && fail "the client package holds server files"
listing "$server" | grep -q 'share/kelvra/\|bin/kelvra$' && fail "the server package holds client files"

# The icon font is Debian's: the client package links to it.
font=$(dpkg -c "$client" | grep ' \./usr/share/kelvra/assets/fonts/MaterialIcons-Regular.ttf -> ' || true)
[ -n "$font" ] || fail "the client package does not link its icon font to Debian's"
[ "${font##* -> }" = ../../../fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf ] \
  || fail "the icon font links to ${font##* -> }"
dpkg -L fonts-material-design-icons-iconfont \
  | grep -qx /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf \
  || fail "fonts-material-design-icons-iconfont has no MaterialIcons-Regular.ttf where the link points"

mkdir "$scratch/client" "$scratch/server"
dpkg-deb -x "$client" "$scratch/client"
dpkg-deb -x "$server" "$scratch/server"
for pair in "kelvra:$scratch/client" "kelvra-server:$scratch/server"; do
  name=${pair%%:*} root=${pair#*:}
  first=$(zcat "$root/usr/share/doc/$name/changelog.gz" | head -n 1)
  [[ $first == "kelvra ($version) "* ]] || fail "$name's changelog begins with '$first', not version $version"
done

# The manual pages name every command and option that --help prints.
manual() { zcat "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g'; }
page=$(manual "$scratch/server/usr/share/man/man1/kelvra-server.1.gz")
commands=$("$build/src/server/kelvra-server" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "kelvra-server --help lists no commands"
for command in $commands; do
  grep -q "^\.SS \"kelvra-server $command\"" <<<"$page" || fail "kelvra-server(1) lacks the command $command"
  for option in $("$build/src/server/kelvra-server" "$command" --help | grep -o '^  -[-a-z, ]*--[a-z-]*' | grep -o -- '--[a-z-]*'); do
    grep -q -- "$option" <<<"$page" || fail "kelvra-server(1) lacks $command $option"
  done
done
page=$(manual "$scratch/client/usr/share/man/man1/kelvra.1.gz")
for word in $("$build/src/client/kelvra" --help | grep -o -- '^  --[a-z-]*\|^  KELVRA_[A-Z_]*'); do
  grep -q -- "$word" <<<"$page" || fail "kelvra(1) lacks $word"
done

# --- lintian ----------------------------------------------------------------------
# No error and no warning; the few tags accepted are explained in the README.
# (Its note on standard error that it runs as root is no finding.)
out=$(lintian --fail-on error,warning --suppress-tags-from-file "$source/tests/install/lintian-accepted" \
      "$client" "$server" 2>"$scratch/lintian.err") || fail "lintian: $out $(cat "$scratch/lintian.err")"
[ -z "$out" ] || fail "lintian: $out"
echo "lintian: no error, no warning"

# --- dependencies -----------------------------------------------------------------
# Depends as package names, one a line, for each alternative.
depends_of() {  # depends_of DEB
  dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/:any//; s/ //g' | grep .
}
for deb in "$client" "$server"; do
  duplicates=$(depends_of "$deb" | sort | uniq -d)
  [ -z "$duplicates" ] || fail "$(basename "$deb") names $duplicates more than once: $(dpkg-deb -f "$deb" Depends)"
done
# The installed packages a package's Depends bring, recursively.
closure() {  # closure NAME...
  declare -A seen=()
  local queue=("$@") next
  while [ ${#queue[@]} -gt 0 ]; do
    next=${queue[0]}; queue=("${queue[@]:1}")
    [ -n "${seen[$next]:-}" ] && continue
    seen[$next]=1
    local deps
    deps=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$next" 2>/dev/null | tr ',|' '\n\n' \
           | sed 's/(.*)//; s/:any//; s/ //g' | grep . || true)
    # Virtual packages: whatever installed package provides them.
    [ -z "$deps" ] && ! dpkg-query -W "$next" >/dev/null 2>&1 \
      && deps=$(dpkg-query -W -f='${Package} ${Provides}\n' | awk -v v="$next" '$0 ~ "(^| |,)" v "( |,|$)" {print $1}')
    for d in $deps; do queue+=("$d"); done
  done
  printf '%s\n' "${!seen[@]}"
}
# The packages that own the given files (paths through /lib and /usr/lib alike).
owners() {
  local paths=() p
  while read -r p; do
    [ -n "$p" ] || continue
    p=$(realpath "$p")
    paths+=("$p" "${p/#\/usr\/lib\//\/lib/}")
  done
  [ ${#paths[@]} -gt 0 ] || return 0
  dpkg -S "${paths[@]}" 2>/dev/null | sed 's/: .*//; s/:[a-z0-9]*$//; s/, /\n/g' | sed 's/:[a-z0-9]*$//' | sort -u
}
# The shared objects a program loads: what ldd names and what it opens at run
# time (Qt's plugins, OpenSSL behind the TLS plugin), seen by the loader.
loaded() {  # loaded LOGFILE COMMAND...
  local log=$1; shift
  LD_DEBUG=files LD_DEBUG_OUTPUT=$log "$@" >/dev/null 2>&1 || true
  sed -n 's/.*calling init: \(\/.*\)/\1/p' "$log".* | sort -u
  rm -f "$log".*
}
needs() {  # needs DEB LABEL: stdin, shared object paths; each must come from the closure of DEB's Depends
  local deb=$1 label=$2 have missing
  have=$(closure $(depends_of "$deb"))
  missing=$(owners | grep -vxF -f <(printf '%s\n' "$have") || true)
  [ -z "$missing" ] || fail "$(basename "$deb") does not depend on $missing, which $label needs"
}
mkdir -m 700 "$scratch/home" "$scratch/runtime"
(cd "$scratch" && HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen \
   KELVRA_QUIT_AFTER_FIRST_PAINT=1 loaded "$scratch/ld-client" timeout 60 "$build/src/client/kelvra") \
  | grep -v "^$build/\|^$scratch/" >"$scratch/client-objects" || true
grep -q 'qt6/plugins/platforms/libqoffscreen.so' "$scratch/client-objects" \
  || fail "the client's plugins are not seen (LD_DEBUG): $(cat "$scratch/client-objects")"
{
  for elf in "$scratch/client/usr/bin/kelvra" "$scratch/client/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvra/kelvra_print.so"; do
    ldd "$elf" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p'
  done
  # A desktop run loads the X11 platform plugin where this one loads offscreen.
  echo /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/qt6/plugins/platforms/libqxcb.so
  cat "$scratch/client-objects"
} | needs "$client" kelvra
{
  ldd "$scratch/server/usr/bin/kelvra-server" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p'
  # Each engine's QtSql driver: SQLite in a file, PostgreSQL on a port that
  # answers nothing (the driver loads, then the connection fails).
  loaded "$scratch/ld-sqlite" "$build/src/server/kelvra-server" demo --db "$scratch/demo.db"
  PGCONNECT_TIMEOUT=5 loaded "$scratch/ld-psql" \
    "$build/src/server/kelvra-server" demo --db postgresql://kelvra@127.0.0.1:1/kelvra
} | tee "$scratch/server-objects" | needs "$server" kelvra-server
for driver in libqsqlite.so libqsqlpsql.so; do
  grep -q "sqldrivers/$driver" "$scratch/server-objects" || fail "kelvra-server did not load $driver"
done
[ "$(dpkg-deb -f "$server" Version)" = "$version" ] || fail "version"

# --- maintainer scripts -----------------------------------------------------------
dpkg-deb -e "$server" "$scratch/control"
grep -qx /etc/kelvra/server.conf "$scratch/control/conffiles" || fail "server.conf is not a conffile"
dpkg-deb -e "$client" "$scratch/client-control"
for f in postinst postrm prerm preinst triggers; do
  [ ! -e "$scratch/client-control/$f" ] || fail "the client package has a $f: $(cat "$scratch/client-control/$f")"
done

# --- the service units --------------------------------------------------------------
units=$scratch/server/usr/lib/systemd/system
grep -q '^ExecStart=/usr/bin/kelvra-server ' "$units/kelvra-server.service" \
  || fail "the packaged unit does not start /usr/bin/kelvra-server"
grep -qx 'ExecStart=/usr/libexec/kelvra-server/kelvra-server-backup /var/lib/kelvra/kelvra.db /var/lib/kelvra-backups 7' \
  "$units/kelvra-server-backup.service" || fail "the backup unit's ExecStart"
grep -qx 'OnCalendar=daily' "$units/kelvra-server-backup.timer" || fail "the backup timer is not daily"
# The exposure figure (0 sandboxed ... 10 exposed) of each service; 2.5 at
# most, "OK" in systemd's words.
for unit in kelvra-server.service kelvra-server-backup.service; do
  out=$(cd "$units" && systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || fail "systemd-analyze security $unit: $out"
  figure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$out")
  [ -n "$figure" ] || fail "no exposure figure for $unit: $out"
  awk -v f="$figure" 'BEGIN { exit !(f <= 2.5) }' || fail "$unit is exposed $figure (at most 2.5): $out"
  echo "$unit: exposure $figure"
done
echo "packages pass: $(basename "$client") $(basename "$server")"
