#!/usr/bin/env bash
# Installs the build into a scratch prefix, then: a host built against it
# with find_package(Velmora 3) runs, the installed programs start from there
# without any library path set, one case per line below, and the Designer
# plugin (when built) lies in the plugin directory given as the third
# argument and finds the installed library.
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source_dir/consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/build" >/dev/null
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$scratch/data" TMPDIR="$scratch"
unset LD_LIBRARY_PATH
bin="$scratch/prefix/bin"
fail() { echo "FAIL: $*"; exit 1; }
# case NAME EXPECTED-EXIT-STATUS PATTERN-THE-OUTPUT-MUST-HOLD COMMAND...
case_() {
    local name=$1 want=$2 pattern=$3 got=0
    "${@:4}" >"$scratch/out" 2>&1 || got=$?
    [ "$got" = "$want" ] || fail "$name: exit status $got, not $want: $(cat "$scratch/out")"
    grep -q -- "$pattern" "$scratch/out" || fail "$name: output lacks \"$pattern\": $(cat "$scratch/out")"
    ! grep -q secret "$scratch/out" || fail "$name: shows the password: $(cat "$scratch/out")"
    [[ "$*" != *velmora-demo* ]] || ! grep -q -e XDG_RUNTIME_DIR -e propagateSizeHints "$scratch/out" \
        || fail "$name: shows Qt's notes: $(cat "$scratch/out")"
}
"$bin/velmora-server" --db "$scratch/first.sqlite" --seed sample -p 0 >"$scratch/server.log" 2>&1 &
for _ in $(seq 100); do grep -q serving "$scratch/server.log" && break; sleep 0.1; done
port=$(sed -n 's/.*serving http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$scratch/server.log")
[ -n "$port" ] || fail "the installed server did not start: $(cat "$scratch/server.log")"
case_ "host built against the package" 0 "consumer ok" "$scratch/build/consumer"
case_ "installed demo, screenshot of a load" 0 "screenshot written to $scratch/shot.png" "$bin/velmora-demo" --server "http://127.0.0.1:$port" --screenshot "$scratch/shot.png"
case_ "installed demo with its embedded server, default screenshot" 0 "$scratch/velmora-demo.png" env -u QT_QPA_PLATFORM DISPLAY= "$bin/velmora-demo"
case_ "screenshot of a failed load, password not shown" 1 "from http://alice@127.0.0.1:1 failed" "$bin/velmora-demo" --server "http://alice:secret@127.0.0.1:1" --screenshot "$scratch/failed.png"
case_ "second server on the same port" 1 "cannot listen on 127.0.0.1:$port: the port is in use" "$bin/velmora-server" --db "$scratch/second.sqlite" -p "$port"
for n in a b; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout "$scratch/$n.key" -out "$scratch/$n.crt" 2>/dev/null; done
case_ "TLS key of another certificate" 1 "key file $scratch/b.key does not match the certificate" "$bin/velmora-server" --db "$scratch/first.sqlite" -p 0 --tls-cert "$scratch/a.crt" --tls-key "$scratch/b.key"
case_ "installed demo over HTTPS with a certificate of its own" 0 "embedded server on https://127.0.0.1:" "$bin/velmora-demo" --tls --screenshot "$scratch/tls.png"
case_ "database in a missing directory" 1 "the directory $scratch/none does not exist" "$bin/velmora-server" --db "$scratch/none/x.sqlite" -p 0
test -s "$scratch/shot.png" -a -s "$scratch/velmora-demo.png" || fail "no screenshot written"
[ -z "${3:-}" ] || ldd "$scratch/prefix/$3/libvelmora_designer.so" | grep "libvelmora.so.3 => $scratch/prefix/" >/dev/null \
    || fail "no Designer plugin in $3 that finds the installed library"
echo "consumer ok"
