#!/usr/bin/env bash
# The https tables of run_compare.sh, which runs this inside a network namespace of its own (unshare
# --net, or --user --net when not root): there nginx may listen on port 443 of every loopback address,
# where Glimmerwhisk intercepts (CONNECT to port 443 only), and 127.0.x.y reaches it without colliding
# with anything outside. Not meant to be run by hand.
#
#   https_tables.sh ROOT DRIVER LOAD_CLIENT short|full MAX_SECONDS [userns]
#
# ROOT is run_compare.sh's temporary folder: every process started here is added to ROOT/run/pids, which
# its guard kills whatever happens to this script. The origin's certificate comes from a root made now,
# given to Glimmerwhisk as SSL_CERT_FILE and to mitmdump as ssl_verify_upstream_trusted_ca, so both
# check the origin as they would on the web; Glimmerwhisk's own authority is made fresh in a home of its
# own in the run folder, and mitmdump's in a confdir there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$1
driver=$2
load=$3
size=$4
max_seconds=$5
userns=${6:-}

run=$root/https
mkdir -p "$run/pki" "$run/www" "$run/nginx-tmp" "$run/gw-home" "$run/mitm-home" "$run/mitm"
# nginx's worker runs as nobody when the master is really root: it reads the pages.
chmod 755 "$run" "$run/www"
: >"$run/pids"

# track PID / untrack PID: a process of this script joins or leaves the list that run_compare.sh's guard
# kills, and this script's own. A process leaves once it has ended, before its id can be given to another.
track() {
    echo "$1" >>"$run/pids"
    echo "$1" >>"$root/run/pids"
}
untrack() {
    local list
    for list in "$run/pids" "$root/run/pids"; do
        grep -vx -e "$1" "$list" >"$list.new" || true
        mv "$list.new" "$list"
    done
}

# stop PID: each server here ends at once on TERM; one that does not is killed.
stop() {
    if kill -TERM "$1" 2>/dev/null; then
        for _ in $(seq 1 50); do
            kill -0 "$1" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$1" 2>/dev/null || true
    fi
    wait "$1" 2>/dev/null || true
    untrack "$1"
}

cleanup() {
    local p listed
    mapfile -t listed <"$run/pids"
    for p in "${listed[@]}"; do
        [ "$p" = $$ ] || stop "$p"
    done
    untrack $$
}
echo $$ >>"$root/run/pids"
echo $$ >>"$run/pids"
trap cleanup EXIT
trap 'exit 130' INT TERM

ip link set lo up

# A cell ends after its requests or after its time cap, whichever comes first; the client starts no
# request after the cap but finishes those under way, so a slow path is measured on fewer requests rather
# than cut off.
if [ "$size" = short ]; then
    cap=3
    n_small=1000 n_large=60 n_keep_small=3000 n_keep_large=100 n_known=400 n_new=200
else
    cap=30
    n_small=10000 n_large=500 n_keep_small=30000 n_keep_large=1000 n_known=3000 n_new=1000
fi
concurrency=10
held=100
# Addresses for the new-host cells, each one named in the origin's certificate.
new_hosts=1000

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() { # PORT [TRIES of 0.05 s]
    for _ in $(seq 1 "${2:-200}"); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

start() { # NAME COMMAND...: pid in $started
    local name=$1
    shift
    "$@" >"$run/$name.out" 2>&1 &
    started=$!
    track "$started"
}

# The test authority and the origin's certificate: ECDSA P-256, valid for two days, naming 127.0.0.1
# and every address of the new-host cells.
make_pki() {
    local pki=$run/pki i
    {
        echo "[req]"
        echo "distinguished_name = dn"
        echo "prompt = no"
        echo "[dn]"
        echo "CN = glimmerwhisk benchmark root"
        echo "[root_ext]"
        echo "basicConstraints = critical, CA:TRUE"
        echo "keyUsage = critical, keyCertSign, cRLSign"
        echo "subjectKeyIdentifier = hash"
        echo "[origin_ext]"
        echo "basicConstraints = critical, CA:FALSE"
        echo "keyUsage = critical, digitalSignature"
        echo "extendedKeyUsage = serverAuth"
        echo "subjectKeyIdentifier = hash"
        echo "authorityKeyIdentifier = keyid"
        echo "subjectAltName = @alt"
        echo "[alt]"
        echo "DNS.1 = localhost"
        echo "IP.1 = 127.0.0.1"
        i=2
        while read -r address; do
            echo "IP.$i = $address"
            i=$((i + 1))
        done <"$run/new-hosts"
    } >"$pki/openssl.cnf"
    openssl req -x509 -config "$pki/openssl.cnf" -extensions root_ext -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
        -nodes -keyout "$pki/root.key" -out "$pki/root.crt" -days 2 2>/dev/null
    openssl req -new -config "$pki/openssl.cnf" -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$pki/origin.key" -out "$pki/origin.csr" -subj "/CN=127.0.0.1" 2>/dev/null
    openssl x509 -req -in "$pki/origin.csr" -CA "$pki/root.crt" -CAkey "$pki/root.key" -set_serial 2 -days 2 \
        -extfile "$pki/openssl.cnf" -extensions origin_ext -out "$pki/origin.crt" 2>/dev/null
}

for ((i = 0; i < new_hosts; i++)); do
    echo "127.0.$((1 + i / 250)).$((1 + i % 250))"
done >"$run/new-hosts"
make_pki
python3 "$here/gen_pages.py" "$run/www" >/dev/null

user_line=""
[ -z "$userns" ] || user_line="user root root;" # nobody has no id inside a user namespace of one user
sed -e "s#@RUN@#$run#g" -e "s#@USER@#$user_line#" "$here/nginx-https.conf.in" >"$run/nginx.conf"
start nginx nginx -p "$run" -e "$run/nginx-error.log" -c "$run/nginx.conf"
if ! wait_port 443; then
    echo "https tables: nginx did not start:"
    cat "$run/nginx-error.log"
    exit 1
fi

# The paths: direct, Glimmerwhisk and mitmdump; a port for each proxy that runs, else why not.
names=(direct Glimmerwhisk mitmdump)
ports=("" "" "")
notes=("" "" "")

# start_glimmerwhisk NAME: Glimmerwhisk filtering https as the first table runs it (text-only rule on);
# its port in $gw_port, pid in $started; empty port and a note when it did not start.
start_glimmerwhisk() {
    gw_port=$(free_port)
    start "$1" env -u XDG_DATA_HOME HOME="$run/gw-home" SSL_CERT_FILE="$run/pki/root.crt" \
        "$driver" --port "$gw_port" --filter-https --text-only --max-seconds "$max_seconds"
    wait_port "$gw_port" || { gw_port=""; notes[1]="did not start: $(tail -n 3 "$run/$1.out" | tr '\n' ' ')"; }
}

# start_mitmdump NAME: likewise; quiet, so that no flow is printed.
start_mitmdump() {
    mitm_port=$(free_port)
    start "$1" env HOME="$run/mitm-home" mitmdump -q --listen-host 127.0.0.1 --listen-port "$mitm_port" \
        --set confdir="$run/mitm" --set ssl_verify_upstream_trusted_ca="$run/pki/root.crt"
    wait_port "$mitm_port" 600 || { mitm_port=""; notes[2]="did not start: $(tail -n 3 "$run/$1.out" | tr '\n' ' ')"; }
}

if [ -x "$driver" ]; then
    start_glimmerwhisk glimmerwhisk
    ports[1]=$gw_port
else
    notes[1]="not built ($driver)"
fi
if command -v mitmdump >/dev/null; then
    start_mitmdump mitmdump
    ports[2]=$mitm_port
else
    notes[2]="not installed (scripts/deps.sh test)"
fi

runs() { [ "$1" = 0 ] || [ -n "${ports[$1]}" ]; }

# load INDEX ARGS...: the client, direct or through proxy INDEX; its summary line in $run/load.out, its
# failures added to $run/load.err. The client ends itself after its own time limits.
load() {
    local i=$1 pid
    shift
    local proxy=()
    [ "$i" = 0 ] || proxy=(--proxy "127.0.0.1:${ports[$i]}")
    "$load" "${proxy[@]}" --max-seconds "$cap" "$@" >"$run/load.out" 2>>"$run/load.err" &
    pid=$!
    track "$pid"
    wait "$pid" || true
    untrack "$pid"
}

declare -A result

# measure KEY INDEX ARGS...: "rps failed connections" of one cell into result[KEY,INDEX].
measure() {
    local key=$1 i=$2
    shift 2
    load "$i" "$@"
    result[$key,$i]=$(awk '{ for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1]] = kv[2] } }
        END { if (v["rps"] == "") print "- ? 0"; else print v["rps"], v["failed"], v["connections"] }' "$run/load.out")
}

# Warm-up: one request through each path, so that no cell pays for loading an authority or the first
# leaf of 127.0.0.1.
for i in 0 1 2; do
    runs "$i" && load "$i" --host 127.0.0.1 --path /small.html -n 1
done

rows_a=("small.html:$n_small" "large.html:$n_large")
rows_b=("small.html:$n_keep_small" "large.html:$n_keep_large")
for row in "${rows_a[@]}"; do
    IFS=: read -r page n <<<"$row"
    for i in 0 1 2; do
        runs "$i" && measure "new,$page" "$i" --host 127.0.0.1 --path "/$page" -n "$n" -c "$concurrency"
    done
done
for row in "${rows_b[@]}"; do
    IFS=: read -r page n <<<"$row"
    for i in 0 1 2; do
        runs "$i" && measure "keep,$page" "$i" --host 127.0.0.1 --path "/$page" -n "$n" -c "$concurrency" --keep-alive
    done
done
for i in 1 2; do
    runs "$i" || continue
    measure known "$i" --host 127.0.0.1 --path /small.html -n "$n_known" -c "$concurrency"
    measure fresh "$i" --hosts-file "$run/new-hosts" --path /small.html -n "$n_new" -c "$concurrency"
done

# Private memory per idle intercepted connection: a proxy started for this alone, one connection made
# and closed (the authority, the first leaf and the first thread are paid for), then $held connections
# that each had one response and stay open.
private_dirty_kib() { awk '/^Private_Dirty:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null; }

# held_memory INDEX PID PORT: into memory[INDEX], "KiB-per-connection before-KiB after-KiB opened" or "-".
held_memory() {
    local i=$1 pid=$2 port=$3 before after opened client
    memory[i]="-"
    ports[i]=$port
    load "$i" --host 127.0.0.1 --path /small.html -n 1
    sleep 0.5
    before=$(private_dirty_kib "$pid")
    rm -f "$run/hold"
    "$load" --proxy "127.0.0.1:$port" --host 127.0.0.1 --path /small.html -n "$held" -c "$concurrency" \
        --hold "$run/hold" --max-seconds 60 >/dev/null 2>>"$run/load.err" &
    client=$!
    track "$client"
    for _ in $(seq 1 1200); do
        [ -s "$run/hold" ] && break
        kill -0 "$client" 2>/dev/null || break
        sleep 0.05
    done
    opened=$(cat "$run/hold" 2>/dev/null || echo 0)
    # The proxy may still be finishing its side of the last responses.
    sleep 0.5
    after=$(private_dirty_kib "$pid")
    rm -f "$run/hold"
    wait "$client" 2>/dev/null || true
    untrack "$client"
    if [ -n "$before" ] && [ -n "$after" ] && [ "${opened:-0}" -gt 0 ]; then
        memory[i]=$(awk -v b="$before" -v a="$after" -v n="$opened" 'BEGIN { printf "%.1f %d %d %d", (a - b) / n, b, a, n }')
    fi
}

memory=("" "" "")
if [ -n "${ports[1]}" ]; then
    start_glimmerwhisk glimmerwhisk-memory
    [ -z "$gw_port" ] || held_memory 1 "$started" "$gw_port"
    stop "$started"
fi
# mitmdump opens a few intercepted connections a second on a shared machine: its cell would take most of
# the short form's minute.
if [ -n "${ports[2]}" ] && [ "$size" = short ]; then
    memory[2]="full form only"
elif [ -n "${ports[2]}" ]; then
    start_mitmdump mitmdump-memory
    [ -z "$mitm_port" ] || held_memory 2 "$started" "$mitm_port"
    stop "$started"
fi

# The tables.
rate() { # KEY INDEX: "123/s" with its failures; a kept-alive cell also when the server closed connections
    local v=${result[$1,$2]:-}
    [ -n "$v" ] || { echo "-"; return; }
    local rps failed connections text
    read -r rps failed connections <<<"$v"
    text=$(awk -v r="$rps" 'BEGIN { if (r == "-") print "-"; else printf "%.0f/s", r }')
    [ "$failed" = 0 ] || text+=" ($failed failed)"
    [[ $1 != keep,* ]] || [ "$connections" -le "$concurrency" ] || text+=" ($connections conn.)"
    echo "$text"
}

ratio() { # KEY INDEX KEY2 INDEX2: rate of the first over the second, "x0.42"
    local a=${result[$1,$2]:-} b=${result[$3,$4]:-}
    awk -v a="${a%% *}" -v b="${b%% *}" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "x%.2f", a / b; else print "-" }'
}

# page_rows KIND INDEX INDEX2: a row per page; the last column is the ratio of INDEX to INDEX2.
page_rows() {
    local kind=$1 page label
    for page in small.html large.html; do
        label=$page
        [ "$page" = large.html ] && label="large.html (1 MB)"
        line "$label" "$(rate "$kind,$page" 0)" "$(rate "$kind,$page" 1)" "$(rate "$kind,$page" 2)" \
            "$(ratio "$kind,$page" 1 "$kind,$page" 0)" "$(ratio "$kind,$page" "$2" "$kind,$page" "$3")"
    done
}

line() { printf "| %-22s | %-18s | %-18s | %-18s | %-22s | %-22s |\n" "$@"; }
rule() {
    printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------" "--------------------" "--------------------" \
        "--------------------" "------------------------" "------------------------"
}
line_c() { printf "| %-22s | %-18s | %-18s | %-22s | %-22s |\n" "$@"; }
rule_c() {
    printf '|%s|%s|%s|%s|%s|\n' "------------------------" "--------------------" "--------------------" \
        "------------------------" "------------------------"
}

size_text="full"
[ "$size" = short ] && size_text="short"
mitm_version="mitmdump"
command -v mitmdump >/dev/null &&
    mitm_version="mitmdump $(mitmdump --version 2>/dev/null | awk '/^Mitmproxy:/ { print $2 }') -q"
echo
echo "https ($size_text run; $(nproc) cores shared by client, nginx and proxy): nginx over TLS on port 443 as the"
echo "origin (ECDSA P-256 certificate from a root made for the run); https_load (OpenSSL) as the client, c=$concurrency."
echo "Glimmerwhisk: glimmerwhisk_headless --filter-https --text-only. $mitm_version. Both proxies check the"
echo "origin's certificate; the client checks none, on every row alike: it measures speed. No TLS session is"
echo "resumed anywhere, so a new connection is a whole handshake on each side of a proxy. A cell is N requests"
echo "or ${cap} s, whichever ends first; every response is checked whole (status 200, every body byte its length"
echo "or chunks announce). One run, requests/s; x is the ratio of two cells of the same row."
echo
echo "(a) A new TLS connection for every request (Connection: close), N=$n_small small, $n_large large:"
echo
line "" "direct nginx" "Glimmerwhisk" "mitmdump" "Glimmerwhisk/direct" "Glimmerwhisk/mitmdump"
rule
page_rows new 1 2
echo
echo "Published anchor, quoted and not measured here: mitmproxy's own benchmark gives 47-55 intercepted"
echo "HTTP/1 requests per second (mitmproxy issue 4451)."
echo
echo "(b) One kept-alive connection per client thread (HTTP/1.1), N=$n_keep_small small, $n_keep_large large:"
echo
line "" "direct nginx" "Glimmerwhisk" "mitmdump" "Glimmerwhisk/direct" "mitmdump/direct"
rule
page_rows keep 2 0
for key in "${!result[@]}"; do
    [[ $key == keep,* ]] || continue
    read -r _ _ connections <<<"${result[$key]}"
    if [ "${connections:-0}" -gt "$concurrency" ]; then
        echo "(conn.: connections opened in all, as the server side closed kept ones; $concurrency when none was)"
        break
    fi
done
echo
echo "(c) Intercepted connections per second, a new one for each small.html request (two handshakes each):"
echo "to one known host, whose leaf is made once, N=$n_known; to a new address 127.0.x.y each time, whose"
echo "leaf is made then, N=$n_new (all reach the one nginx; its certificate names every one of them):"
echo
line_c "" "Glimmerwhisk" "mitmdump" "Glimmerwhisk new/known" "mitmdump new/known"
rule_c
line_c "known host 127.0.0.1" "$(rate known 1)" "$(rate known 2)" "" ""
line_c "new host each" "$(rate fresh 1)" "$(rate fresh 2)" "$(ratio fresh 1 known 1)" "$(ratio fresh 2 known 2)"
echo
echo "(d) Private memory (Private_Dirty of /proc/PID/smaps_rollup) per open intercepted connection: a fresh"
echo "proxy, $held kept-alive connections that each completed one small.html request and stay open idle:"
echo
memory_cell() {
    if [ -z "${memory[$1]}" ] || [ "${memory[$1]}" = - ] || [ "${memory[$1]}" = "full form only" ]; then
        echo "${memory[$1]:--}"
        return
    fi
    local per before after opened
    read -r per before after opened <<<"${memory[$1]}"
    echo "$per KiB/connection ($before -> $after KiB, $opened open)"
}
echo "Glimmerwhisk: $(memory_cell 1)"
echo "mitmdump:     $(memory_cell 2)"
for i in 1 2; do
    [ -z "${notes[$i]}" ] || echo "${names[$i]}: ${notes[$i]}"
done
if [ -s "$run/load.err" ]; then
    echo
    echo "Failures reported by the client (the first ones of each cell):"
    sort "$run/load.err" | uniq -c | sort -rn | head -n 20
fi
