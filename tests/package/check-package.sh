#!/usr/bin/env bash
# Installs Velmora, then: a host built against it with find_package(Velmora 3)
# runs, and the installed programs start without any library path set, one
# case per line below. By default from the build into a scratch prefix. With
# "debs": the Debian packages (scripts/packages.sh, built in BUILD-DIR) are
# checked against debs.txt and installed on this machine (as root; CI's is
# disposable), the server starts as its unit would start it, and the
# packages are purged again at the end, also on failure. A fourth argument
# names the Designer plugin's directory under the prefix, when it is built:
# the plugin must lie there and find the installed library.
set -euo pipefail
build_dir=$1 source_dir=$2 designer_dir=${4:-}
scratch=$(mktemp -d) packages=()
purge() { apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${packages[@]}" >/dev/null 2>&1; }
trap 'set +e; kill $(jobs -p) 2>/dev/null; [ ${#packages[@]} = 0 ] || purge; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
if [ "${3:-}" = debs ]; then
    [ "$(id -u)" = 0 ] && ! dpkg-query -W -f '${db:Status-Abbrev}\n' 'libvelmora*' 'velmora-*' 2>/dev/null | grep '^[^u]' >/dev/null \
        || { echo "SKIP: installs the Debian packages here: needs root and a machine without them"; exit 77; }
    timeout 1200 bash "$source_dir/../../scripts/packages.sh" "$build_dir" >"$scratch/debs" 2>"$scratch/log" || fail "packages: $(tail -n 20 "$scratch/log")"
    # Each package's file list, control files and unit, as debs.txt expects them.
    for deb in $(cat "$scratch/debs"); do packages+=("$(dpkg-deb -f "$deb" Package)")
        { dpkg-deb -c "$deb"; dpkg-deb --ctrl-tarfile "$deb" | tar -xO; dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards '*.service'; } >"$scratch/${packages[-1]}" 2>/dev/null || true; done
    sed -e '/^#/d' -e "s|LIB|usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)|; s|VERSION|$(dpkg-deb -f "$build_dir"/libvelmora3_*.deb Version)|" "$source_dir/debs.txt" \
        | while read -r package pattern; do grep -- "$pattern" "$scratch/$package" >/dev/null || fail "$package lacks \"$pattern\""; done
    timeout 600 apt-get -o DPkg::Lock::Timeout=300 install -y -qq $(cat "$scratch/debs") >"$scratch/log" 2>&1 || fail "install: $(cat "$scratch/log")"
    unit=/usr/lib/systemd/system/velmora-server.service
    ! command -v systemd-analyze >/dev/null || systemd-analyze verify $unit || fail "systemd-analyze verify $unit"
    # The server as the unit starts it, with the settings it reads, on any free port.
    set -a; . /etc/default/velmora-server; set +a; VELMORA_PORT=0 prefix=/usr
    eval "server=(setpriv --reuid=velmora --regid=velmora --clear-groups $(sed -n 's/^ExecStart=//p' $unit))"
else
    prefix=$scratch/prefix server=("$scratch/prefix/bin/velmora-server" --db "$scratch/first.sqlite" -p 0)
    cmake --install "$build_dir" --prefix "$prefix" >/dev/null
fi
timeout 300 cmake -S "$source_dir/consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "the consumer does not configure"
timeout 300 cmake --build "$scratch/build" >/dev/null || fail "the consumer does not build"
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$scratch/data" TMPDIR="$scratch"
unset LD_LIBRARY_PATH
bin="$prefix/bin"
# case NAME EXPECTED-EXIT-STATUS PATTERN-THE-OUTPUT-MUST-HOLD COMMAND...
# Each case ends within a minute (they take seconds), or fails as such.
case_() {
    local name=$1 want=$2 pattern=$3 got=0
    timeout -k 5 60 "${@:4}" >"$scratch/out" 2>&1 || got=$?
    [ "$got" != 124 ] && [ "$got" != 137 ] || fail "$name: did not end within 60 s: $(cat "$scratch/out")"
    [ "$got" = "$want" ] || fail "$name: exit status $got, not $want: $(cat "$scratch/out")"
    grep -q -- "$pattern" "$scratch/out" || fail "$name: output lacks \"$pattern\": $(cat "$scratch/out")"
    ! grep -q secret "$scratch/out" || fail "$name: shows the password: $(cat "$scratch/out")"
    [[ "$*" != *velmora-demo* ]] || ! grep -q -e XDG_RUNTIME_DIR -e propagateSizeHints "$scratch/out" || fail "$name: shows Qt's notes: $(cat "$scratch/out")"
}
# SIGTERM lets the server finish what it serves: within 10 s, or it is a fault.
stop_server() {
    kill $(jobs -p) 2>/dev/null
    for _ in $(seq 100); do [ -n "$(jobs -rp)" ] || break; sleep 0.1; done
    [ -z "$(jobs -rp)" ] || { kill -9 $(jobs -p); fail "the installed server did not stop within 10 s of SIGTERM"; }
    wait
}
"${server[@]}" --seed sample >"$scratch/server.log" 2>&1 &
for _ in $(seq 100); do port=$(sed -n 's/.*serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$scratch/server.log"); [ -z "$port" ] || break; sleep 0.1; done
[ -n "$port" ] || fail "the installed server did not start: $(cat "$scratch/server.log")"
case_ "host built against the package" 0 "consumer ok" "$scratch/build/consumer"
case_ "installed demo, screenshot of a load" 0 "screenshot written to $scratch/shot.png" "$bin/velmora-demo" --server "http://127.0.0.1:$port" --screenshot "$scratch/shot.png"
case_ "installed demo with its embedded server, default screenshot" 0 "screenshot written to $scratch/velmora-demo.png" env -u QT_QPA_PLATFORM DISPLAY= "$bin/velmora-demo"
case_ "screenshot of a failed load, password not shown" 1 "from http://alice:\*\*\*@127.0.0.1:1 failed" "$bin/velmora-demo" --server "http://alice:secret@127.0.0.1:1" --screenshot "$scratch/failed.png"
case_ "second server on the same port, exit status 1" 1 "cannot listen on 127.0.0.1:$port: the port is in use" "$bin/velmora-server" --db "$scratch/second.sqlite" -p "$port"
for n in a b; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout "$scratch/$n.key" -out "$scratch/$n.crt" 2>/dev/null; done
case_ "TLS key of another certificate" 1 "key file $scratch/b.key does not match the certificate" "$bin/velmora-server" --db "$scratch/first.sqlite" -p 0 --tls-cert "$scratch/a.crt" --tls-key "$scratch/b.key"
case_ "installed demo over HTTPS with a certificate of its own" 0 "embedded server on https://127.0.0.1:" "$bin/velmora-demo" --tls --screenshot "$scratch/tls.png"
[ "$prefix" = /usr ] && libs='(/usr)?/lib' || libs="$prefix/lib"
[ -z "$designer_dir" ] || ldd "$prefix/$designer_dir/libvelmora_designer.so" | grep -E "libvelmora.so.3 => $libs" >/dev/null \
    || fail "no Designer plugin in $designer_dir that finds the installed library"
# What the purge must take away: the packages, the system user and the database.
[ ${#packages[@]} = 0 ] || { stop_server; purge; packages=(); ! getent passwd velmora >/dev/null && [ ! -e /var/lib/velmora-server ] || fail "the purge left velmora's user or data"; }
echo "consumer ok"
