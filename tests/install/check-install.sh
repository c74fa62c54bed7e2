#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks the installed files
# the way a distribution would: the desktop entry, the AppStream metainfo and
# the systemd units pass their validators, both programs print the project's
# version, the unit's command line starts the installed server, and the
# backup unit's command line backs it up and keeps the newest 7 copies.
#   check-install.sh BUILD_DIR VERSION   (KELVRA_TEST_CERTS: test certificates)
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$scratch"' EXIT
server=
prefix=$scratch/usr
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/kelvra bin/kelvra-server lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvra/kelvra_print.so \
         share/applications/de.kelvra.kelvra.desktop share/metainfo/de.kelvra.kelvra.metainfo.xml \
         share/icons/hicolor/scalable/apps/de.kelvra.kelvra.svg \
         share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/de.kelvra.kelvra.png \
         share/kelvra/assets/icons/{kelvra.jpeg,kelvra-window.png,kelvra_exam_logo.png,logo.png} \
         share/kelvra/assets/fonts/{Poppins-Regular.ttf,OFL.txt,MaterialIcons-Regular.ttf} \
         share/man/man1/{kelvra,kelvra-server}.1.gz share/doc/{kelvra,kelvra-server}/{copyright,changelog.gz} \
         share/doc/kelvra-server/README.md lib/systemd/system/kelvra-server.service etc/kelvra/server.conf \
         lib/systemd/system/kelvra-server-backup.{service,timer} libexec/kelvra-server/kelvra-server-backup; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

[ "$("$prefix/bin/kelvra" --version)" = "kelvra $version" ] || fail "kelvra --version: $("$prefix/bin/kelvra" --version)"
[ "$("$prefix/bin/kelvra-server" --version)" = "kelvra-server $version" ] || fail "kelvra-server --version"

# The installed client starts and finds its fonts in its own data folder
# (never the source tree's, which it no longer knows).
mkdir -m 700 "$scratch/home" "$scratch/runtime"
out=$(cd "$scratch" && HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_RUNTIME_DIR=$scratch/runtime \
      QT_QPA_PLATFORM=offscreen KELVRA_QUIT_AFTER_FIRST_PAINT=1 timeout 60 "$prefix/bin/kelvra" 2>&1) \
  || fail "the installed client did not start: $out"
grep -q '^painted ' <<<"$out" || fail "the installed client painted nothing: $out"
! grep -q 'fonts are missing' <<<"$out" || fail "the installed client: $out"

out=$(desktop-file-validate "$prefix/share/applications/de.kelvra.kelvra.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Categories=Office;Calendar;' "$prefix/share/applications/de.kelvra.kelvra.desktop" || fail "categories"

out=$(appstreamcli validate --no-net "$prefix/share/metainfo/de.kelvra.kelvra.metainfo.xml" 2>&1) || fail "appstreamcli: $out"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/de.kelvra.kelvra.metainfo.xml" || fail "metainfo release"

# The icon font is the system's (fonts-material-design-icons-iconfont).
[ -L "$prefix/share/kelvra/assets/fonts/MaterialIcons-Regular.ttf" ] || fail "the icon font is not a link to the system's"

unit=$prefix/lib/systemd/system/kelvra-server.service
# verify needs no running systemd; it checks every setting and that ExecStart's program exists.
for u in "$unit" "$prefix"/lib/systemd/system/kelvra-server-backup.{service,timer}; do
  out=$(systemd-analyze verify --man=no "$u" 2>&1) || fail "systemd-analyze verify $(basename "$u"): $out"
  [ -z "$out" ] || fail "systemd-analyze verify $(basename "$u"): $out"
done
grep -q "^ExecStart=$prefix/bin/kelvra-server " "$unit" || fail "ExecStart does not name the installed server"
grep -q "^EnvironmentFile=$prefix/etc/kelvra/server.conf$" "$unit" || fail "EnvironmentFile"

# The unit's command line, as systemd would expand it, starts the server:
# the listen address from server.conf, the certificate from the credentials.
mkdir "$scratch/credentials" "$scratch/state"
cp "$KELVRA_TEST_CERTS/server.crt" "$KELVRA_TEST_CERTS/server.key" "$scratch/credentials/"
listen=$(sed -n 's/^KELVRA_LISTEN=//p' "$prefix/etc/kelvra/server.conf")
[ -n "$listen" ] || fail "server.conf sets no KELVRA_LISTEN"
command=$(sed -n 's/^ExecStart=//p' "$unit")
command=${command//'${KELVRA_LISTEN}'/127.0.0.1:0}
grep -q '^KELVRA_TRUSTED_PROXIES=' "$prefix/etc/kelvra/server.conf" || fail "server.conf sets no KELVRA_TRUSTED_PROXIES"
command=${command//'${KELVRA_TRUSTED_PROXIES}'/$(sed -n 's/^KELVRA_TRUSTED_PROXIES=//p' "$prefix/etc/kelvra/server.conf")}
command=${command//'${CREDENTIALS_DIRECTORY}'/$scratch/credentials}
command=${command//\/var\/lib\/kelvra/$scratch/state}
$command >"$scratch/out" 2>"$scratch/err" &
server=$!
for _ in $(seq 100); do
  grep -q '^listening on https://' "$scratch/out" && break
  kill -0 $server 2>/dev/null || fail "the unit's command line failed: $(cat "$scratch/err")"
  sleep 0.2
done
grep -q '^listening on https://' "$scratch/out" || fail "the unit's command line does not listen"
grep -q "version $version" "$scratch/err" || fail "the server does not log its version"
[ -f "$scratch/state/kelvra.db" ] || fail "no database in the state folder"

# The daily backup, as the backup unit runs it, while the server serves: a
# checked copy named by the time, the newest 7 kept, other files untouched.
backup=$(sed -n 's/^ExecStart=//p' "$prefix/lib/systemd/system/kelvra-server-backup.service")
[ "$backup" = "$prefix/libexec/kelvra-server/kelvra-server-backup /var/lib/kelvra/kelvra.db /var/lib/kelvra-backups 7" ] \
  || fail "the backup unit runs $backup"
mkdir "$scratch/backups"
for day in 01 02 03 04 05 06 07 08; do
  echo old >"$scratch/backups/kelvra-202601${day}T030000Z.db"
done
echo mine >"$scratch/backups/notes.txt"
backup=${backup//\/var\/lib\/kelvra-backups/$scratch/backups}
backup=${backup//\/var\/lib\/kelvra/$scratch/state}
out=$($backup 2>&1) || fail "the backup failed: $out"
copies=$(cd "$scratch/backups" && ls kelvra-*.db)
[ "$(wc -l <<<"$copies")" = 7 ] || fail "the backup keeps $(wc -l <<<"$copies") copies, not 7: $copies"
newest=$(tail -n 1 <<<"$copies")
[[ $newest == kelvra-$(date -u +%Y)*Z.db ]] || fail "the new copy is not the newest: $copies"
"$prefix/bin/kelvra-server" restore --from "$scratch/backups/$newest" --db "$scratch/restored.db" >/dev/null \
  || fail "the new copy does not restore"
[ ! -e "$scratch/backups/kelvra-20260101T030000Z.db" ] && [ ! -e "$scratch/backups/kelvra-20260102T030000Z.db" ] && [ -e "$scratch/backups/kelvra-20260103T030000Z.db" ] \
  || fail "the backup removed the wrong copies: $copies"
[ "$(cat "$scratch/backups/notes.txt")" = mine ] || fail "the backup touched another file"
# Without a database it fails and removes nothing.
if out=$("$prefix/libexec/kelvra-server/kelvra-server-backup" "$scratch/none.db" "$scratch/backups" 2 2>&1); then
  fail "a backup of a missing database succeeded: $out"
fi
[ "$(cd "$scratch/backups" && ls kelvra-*.db | wc -l)" = 7 ] || fail "a failed backup removed copies"
out=$("$prefix/libexec/kelvra-server/kelvra-server-backup" "$scratch/state/kelvra.db" "$scratch/backups" 0 2>&1) \
  && fail "KEEP 0 was taken: $out"

kill -TERM $server && wait $server || fail "the server did not stop cleanly"
server=
echo "installed files pass"
