#!/usr/bin/env bash
# Glimmerwhisk next to the proxies it is compared with, all measured in one run on this machine and
# printed as one table: direct nginx, Glimmerwhisk (text-only rule on, run headless by
# glimmerwhisk_headless), tinyproxy (plain relay) and Privoxy blanking every IMG SRC. Pages, origin and
# peer configurations are those with which the peers' published figures were taken (see the *.in
# files and gen_pages.py here), with ports chosen at run time.
#
# A second table puts 100 MB through a CONNECT tunnel of each proxy against the same file fetched
# directly. Glimmerwhisk's row is glimmerwhisk_headless --current-browsers, which tunnels to port 443
# only, so the origin also listens on 127.0.0.77:443 (as root; otherwise that cell says why it is
# empty); tinyproxy is the same instance as above, Privoxy a second one without filters that allows
# CONNECT to any port (privoxy-tunnel.conf.in).
#
# A third table takes a 1 MB page that the origin sends gzip-compressed whatever the client asks for:
# requests per second at c=10 and time to first byte, direct (compressed bytes) and through each proxy;
# Glimmerwhisk runs --current-browsers --text-only, so it decodes the page and filters it.
#
# The memory rows of the first table are private memory (Private_Dirty of /proc/PID/smaps_rollup, summed
# over the proxy's processes), not resident size: at idle, after the small-page cells and after all cells,
# and per idle connection and per idle tunnel, from many of them held open at once by
# hold_connections.py before any request (1,000 to Glimmerwhisk, 200 in the short form; 150 to the peers,
# whose configurations cap their clients).
#
# The upload row of the first table POSTs one large file (1 GiB; 100 MiB in the short form) with
# curl to upload_sink.py, which answers only once it has read the whole body, directly and through
# each proxy: MB/s of the whole exchange.
#
# The https tables (https_tables.sh, in a network namespace of their own) put Glimmerwhisk filtering
# https (--filter-https) beside nginx over TLS fetched directly and mitmdump: a new TLS connection per
# request, one kept-alive connection per client thread, intercepted connections per second to a known
# host and to a new host each time, and private memory per idle intercepted connection. The client is
# https_load, built beside the driver.
#
#   bench/proxy/run_compare.sh [--short | --tunnel | --upload | --https]
#
# BUILD_DIR names the build folder holding bench/proxy/glimmerwhisk_headless and https_load (default:
# build). --short (CI): fewer requests and cells, a couple of minutes in all, the https tables in their
# short form (about a minute). The full form runs every page at concurrency 1, 10 and 100 with more
# requests; run it by hand. --tunnel: only the tunnel and gzip tables. --upload: only the upload row, full
# size. --https: only the https tables, full size.
#
# Figures are printed, never judged: the machine is shared and its speed varies from run to run. The
# cells of one row run back to back, so the ratio to direct compares like with like.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$repo/$build
driver=$build/bench/proxy/glimmerwhisk_headless
https_load=$build/bench/proxy/https_load

mode=${1:-}
# Cells as page:concurrency:requests. A cell ends after its requests or its time cap, whichever comes
# first; counts rather than a bare time limit, because a time limit drops the requests still under way
# when it strikes, which for a 1 MB page at c=100 through a slow proxy would be nearly all of them.
if [ "$mode" = --short ]; then
    cells="small.html:1:2000 small.html:10:4000 small.html:100:4000 image.bin:10:1500 large.html:1:100"
    cells+=" large.html:10:150 large.html:100:300"
    cell_cap_seconds=20
    cpu_requests=3000
    browser_cells="small.html:1:1000 small.html:10:2000 small.html:100:2000 gz/large.html:1:50 gz/large.html:10:100"
    browser_cells+=" gz/large.html:100:200"
else
    cells="small.html:1:5000 small.html:10:20000 small.html:100:20000 image.bin:1:2000 image.bin:10:5000"
    cells+=" image.bin:100:5000 large.html:1:300 large.html:10:500 large.html:100:1000"
    cell_cap_seconds=120
    cpu_requests=10000
    browser_cells="small.html:1:3000 small.html:10:10000 small.html:100:10000 gz/large.html:1:200"
    browser_cells+=" gz/large.html:10:300 gz/large.html:100:500"
fi
ttfb_runs=3
tunnel_runs=3
[ "$mode" = --short ] && tunnel_runs=1
tunnel_bytes=$((100 * 1024 * 1024))
upload_runs=3
upload_bytes=$((1024 * 1024 * 1024))
if [ "$mode" = --short ]; then
    upload_runs=1
    upload_bytes=$((100 * 1024 * 1024))
fi
# Everything this script starts is killed after this long, even when the script itself is killed.
max_seconds=1800
# The full form's https tables come after everything else and may take up to a quarter of an hour.
[ -n "$mode" ] || max_seconds=2700

for tool in nginx ab curl python3; do
    command -v "$tool" >/dev/null || { echo "run_compare.sh: $tool is not installed (scripts/deps.sh test)"; exit 1; }
done

# Idle connections held open for the memory rows: 1,000 at once (200 in the short form) to Glimmerwhisk,
# fewer to the peers, whose configurations cap their clients (tinyproxy MaxClients 200, Privoxy
# max-client-connections 256). Each needs a descriptor in the client and one or two in the proxy, which
# inherits this limit.
hold_count=1000
[ "$mode" = --short ] && hold_count=200
peer_hold_count=$((hold_count < 150 ? hold_count : 150))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((3 * hold_count + 256)) ]; then
    ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fi

root=$(mktemp -d /tmp/glimmerwhisk-bench-XXXXXX)
# nginx's worker and tinyproxy run as nobody when started as root: they must read the pages and
# write their logs.
chmod 755 "$root"
mkdir -p "$root/run/nginx-tmp" "$root/conf" "$root/conf-tunnel" "$root/www"
chmod 1777 "$root/run"
: >"$root/run/pids"

# Kills every server of this run once the script has ended, however it ended (also by SIGKILL), or
# after max_seconds.
(
    trap '' INT TERM
    for ((i = 0; i < max_seconds; i++)); do
        kill -0 $$ 2>/dev/null || break
        sleep 1
    done
    # TERM first: nginx's master, killed outright, would leave its worker behind. After a normal end the
    # list is gone with the folder.
    if [ -s "$root/run/pids" ]; then
        xargs -r kill -TERM <"$root/run/pids" 2>/dev/null || true
        sleep 2
        xargs -r kill -KILL <"$root/run/pids" 2>/dev/null || true
    fi
    rm -rf "$root"
) >/dev/null 2>&1 &
guard=$!

cleanup() {
    local p
    while read -r p; do kill -TERM "$p" 2>/dev/null || true; done <"$root/run/pids"
    for _ in $(seq 1 50); do
        local alive=0
        while read -r p; do kill -0 "$p" 2>/dev/null && alive=1; done <"$root/run/pids"
        [ $alive = 0 ] && break
        sleep 0.1
    done
    while read -r p; do kill -KILL "$p" 2>/dev/null || true; done <"$root/run/pids"
    kill "$guard" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
    for _ in $(seq 1 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# start NAME COMMAND...: runs a server in the background; its pid goes to $started.
start() {
    local name=$1
    shift
    "$@" >"$root/run/$name.out" 2>&1 &
    started=$!
    echo "$started" >>"$root/run/pids"
}

fill() {
    sed -e "s#@ROOT@#$root#g" -e "s#@NGINX_PORT@#${nginx_port:-}#g" -e "s#@TUNNEL_LISTEN@#${tunnel_listen:-}#g" -e "s#@TINYPROXY_PORT@#${tiny_port:-}#g" \
        -e "s#@PRIVOXY_PORT@#${privoxy_port:-}#g" -e "s#@PRIVOXY_TUNNEL_PORT@#${privoxy_tunnel_port:-}#g" \
        "$1" >"$2"
}

# https_tables SIZE: the https tables, short or full, inside a network namespace of their own: a plain
# one as root, else one in a user namespace where this user counts as root; when neither can be made,
# why the tables are empty.
https_tables() {
    local tool ns=(unshare --net) userns=()
    for tool in openssl unshare ip; do
        command -v "$tool" >/dev/null || { echo; echo "https tables: $tool is not installed (scripts/deps.sh test)"; return 0; }
    done
    [ -x "$https_load" ] || { echo; echo "https tables: the client is not built ($https_load)"; return 0; }
    if [ "$(id -u)" != 0 ]; then
        ns=(unshare --user --map-root-user --net)
        userns=(userns)
    fi
    local why
    if ! why=$("${ns[@]}" true 2>&1); then
        echo
        echo "https tables: empty: nginx must listen on port 443 of many loopback addresses, which needs a"
        echo "network namespace of its own, and '${ns[*]}' failed here: $why"
        return 0
    fi
    # In the background: a signal to this script is handled during wait, not only after the tables.
    "${ns[@]}" bash "$here/https_tables.sh" "$root" "$driver" "$https_load" "$1" "$max_seconds" "${userns[@]}" &
    wait $! || echo "https tables: ended early (exit status $?); see above"
}

if [ "$mode" = --https ]; then
    https_tables full
    exit 0
fi

python3 "$here/gen_pages.py" "$root/www" >/dev/null
head -c "$tunnel_bytes" /dev/urandom >"$root/www/tunnel.bin"
gzip -k -9 "$root/www/large.html"
# Its contents do not matter, only that every byte arrives: a sparse file costs no disk.
truncate -s "$upload_bytes" "$root/upload.bin"

# The origin.
nginx_port=$(free_port)
tunnel_host=127.0.0.77
tunnel_listen=""
[ "$(id -u)" = 0 ] && tunnel_listen="listen $tunnel_host:443;"
fill "$here/nginx.conf.in" "$root/nginx.conf"
start nginx nginx -p "$root" -e "$root/run/nginx-error.log" -c "$root/nginx.conf"
wait_port "$nginx_port" || { echo "nginx did not start:"; cat "$root/run/nginx-error.log"; exit 1; }

# The proxies: name, port and pid of each one that runs; "" for one that cannot run here.
names=(direct Glimmerwhisk tinyproxy "Privoxy filtering")
ports=("" "" "" "")
pids=("" "" "" "")
notes=("" "" "" "")

if [ -x "$driver" ]; then
    port=$(free_port)
    start glimmerwhisk "$driver" --port "$port" --text-only --max-seconds "$max_seconds"
    if wait_port "$port"; then ports[1]=$port; pids[1]=$started; else notes[1]="did not start"; fi
else
    notes[1]="not built ($driver)"
fi

if command -v tinyproxy >/dev/null; then
    tiny_port=$(free_port)
    fill "$here/tinyproxy.conf.in" "$root/tinyproxy.conf"
    start tinyproxy tinyproxy -d -c "$root/tinyproxy.conf"
    if wait_port "$tiny_port"; then ports[2]=$tiny_port; pids[2]=$started; else notes[2]="did not start"; fi
else
    notes[2]="not installed"
fi

if command -v privoxy >/dev/null; then
    privoxy_port=$(free_port)
    cp "$here/filter.action" "$here/blank-img.filter" "$root/conf/"
    fill "$here/privoxy-filter.conf.in" "$root/conf/config"
    start privoxy privoxy --no-daemon "$root/conf/config"
    if wait_port "$privoxy_port"; then ports[3]=$privoxy_port; pids[3]=$started; else notes[3]="did not start"; fi
else
    notes[3]="not installed"
fi

origin=http://127.0.0.1:$nginx_port

# private_kb PID: Private_Dirty in KiB (the pages the process wrote; its clean library pages are shared
# with the rest of the desktop), summed over PID and its descendants, so that a proxy that forks a
# process per client is counted whole; "-" when PID is gone.
private_kb() {
    local total=0 p kb
    for p in $(process_tree "$1"); do
        kb=$(awk '/^Private_Dirty:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null) || kb=""
        total=$((total + ${kb:-0}))
    done
    if kill -0 "$1" 2>/dev/null; then echo "$total"; else echo "-"; fi
}

process_tree() {
    local c
    echo "$1"
    for c in $(cat "/proc/$1"/task/*/children 2>/dev/null); do process_tree "$c"; done
}

# idle_cost PID PORT COUNT [HOST:PORT]: KiB of private memory per idle connection: COUNT connections held
# open at once by hold_connections.py (plain: accepted, nothing sent; with HOST:PORT: CONNECT answered
# 200, nothing more), (with them open - before) / COUNT; "-" when they could not all be held.
idle_cost() {
    local pid=$1 port=$2 n=$3 target=${4:-} before with i q holder
    before=$(private_kb "$pid")
    start hold python3 "$here/hold_connections.py" "$port" "$n" "$target" 60
    holder=$started
    for ((i = 0; i < 600; i++)); do
        grep -q -e '^held' -e '^failed' "$root/run/hold.out" 2>/dev/null && break
        sleep 0.1
    done
    if grep -q '^held' "$root/run/hold.out" 2>/dev/null; then
        # A plain connection counts once the proxy has accepted it: the listener's queue is empty.
        for ((i = 0; i < 100; i++)); do
            q=$(ss -Hltn "sport = :$port" 2>/dev/null | awk '{ print $2 }')
            [ "${q:-0}" = 0 ] && break
            sleep 0.1
        done
        # Then the proxy's threads or processes reach their first receive.
        sleep 1
        with=$(private_kb "$pid")
        awk -v a="$with" -v b="$before" -v n="$n" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.1f\n", (a - b) / n }'
    else
        echo "-"
        sed 's/^/    /' "$root/run/hold.out" >&2
    fi
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    # The proxy closes its side and its threads or processes end before the next figure.
    sleep 1
}

sink_port=$(free_port)
start upload-sink python3 "$here/upload_sink.py" "$sink_port"
wait_port "$sink_port" || { echo "upload_sink.py did not start:"; cat "$root/run/upload-sink.out"; exit 1; }

# The tunnel table's own proxies: direct, Glimmerwhisk for current browsers, tinyproxy (above), Privoxy
# without filters.
tunnel_names=(direct "Glimmerwhisk" tinyproxy Privoxy)
tunnel_ports=("" "" "${ports[2]}" "")
tunnel_pids=("" "" "${pids[2]}" "")
tunnel_notes=("" "" "${notes[2]}" "")
if [ -z "$tunnel_listen" ]; then
    tunnel_notes[1]="needs port 443 for its origin (run as root)"
elif [ -x "$driver" ]; then
    port=$(free_port)
    start glimmerwhisk-tunnel "$driver" --port "$port" --current-browsers --max-seconds "$max_seconds"
    if wait_port "$port"; then tunnel_ports[1]=$port; tunnel_pids[1]=$started; else tunnel_notes[1]="did not start"; fi
else
    tunnel_notes[1]="not built ($driver)"
fi
tunnel_origin=$origin
[ -z "$tunnel_listen" ] || tunnel_origin=http://$tunnel_host:443
if command -v privoxy >/dev/null; then
    privoxy_tunnel_port=$(free_port)
    cp "$here/tunnel.action" "$root/conf-tunnel/"
    fill "$here/privoxy-tunnel.conf.in" "$root/conf-tunnel/config"
    start privoxy-tunnel privoxy --no-daemon "$root/conf-tunnel/config"
    if wait_port "$privoxy_tunnel_port"; then
        tunnel_ports[3]=$privoxy_tunnel_port
        tunnel_pids[3]=$started
    else
        tunnel_notes[3]="did not start"
    fi
else
    tunnel_notes[3]="not installed"
fi

# The memory rows that come before any request: each proxy at idle, then idle connections held open,
# plain ones to the proxies of the first table, tunnels to those of the tunnel table (tinyproxy is the
# same instance). Only in the full and short forms.
declare -A result
if [ -z "$mode" ] || [ "$mode" = --short ]; then
    # wait_port's probes started and ended a connection each: their threads end after two seconds.
    sleep 2.5
    for i in 1 2 3; do
        [ -z "${pids[$i]}" ] || result[private_idle,$i]=$(private_kb "${pids[$i]}")
    done
    for i in 1 2 3; do
        [ -n "${ports[$i]}" ] || continue
        n=$peer_hold_count
        [ "$i" = 1 ] && n=$hold_count
        result[per_plain,$i]="$(idle_cost "${pids[$i]}" "${ports[$i]}" "$n") $n"
    done
    for i in 1 2 3; do
        [ -n "${tunnel_ports[$i]}" ] || continue
        n=$peer_hold_count
        [ "$i" = 1 ] && n=$hold_count
        result[per_tunnel,$i]="$(idle_cost "${tunnel_pids[$i]}" "${tunnel_ports[$i]}" "$n" "${tunnel_origin#http://}") $n"
    done
fi

# tunnel_mb_s INDEX: MB/s of one 100 MB download, through a CONNECT tunnel unless INDEX is 0 (direct);
# "-" when the transfer failed or came out short.
tunnel_mb_s() {
    local args=(-s -o /dev/null --max-time 300 -w '%{size_download} %{speed_download}')
    [ "$1" = 0 ] || args+=(--proxytunnel -x "127.0.0.1:${tunnel_ports[$1]}")
    # A failed connect (curl's own exit status) is a failed run, not the end of the script.
    { curl "${args[@]}" "$tunnel_origin/tunnel.bin" || true; } | awk -v want="$tunnel_bytes" \
        '{ if ($1 == want) printf "%.0f", $2 / 1e6; else print "-" } END { if (NR == 0) print "-" }'
}

# The runs of the four paths alternate, so that a change in the machine's speed touches them alike.
declare -A tunnel_samples
[ "$mode" = --upload ] && tunnel_runs=0
for _ in $(seq 1 "$tunnel_runs"); do
    for i in 0 1 2 3; do
        [ "$i" = 0 ] || [ -n "${tunnel_ports[$i]}" ] || continue
        tunnel_samples[$i]+="$(tunnel_mb_s "$i") "
    done
done

# tunnel_median INDEX: the median of the runs that succeeded.
tunnel_median() {
    tr ' ' '\n' <<<"${tunnel_samples[$1]:-}" | grep -v -e '^$' -e '^-$' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR > 0) print v[int((NR + 1) / 2)]; else print "-" }'
}

print_tunnel_table() {
    local direct i mb text
    direct=$(tunnel_median 0)
    echo
    echo "CONNECT tunnel: $((tunnel_bytes / 1024 / 1024)) MB from nginx on loopback, curl --proxytunnel; median of $tunnel_runs, MB/s, x ratio to direct."
    echo
    printf '| %-22s | %-22s | %-22s | %-22s |\n' "${tunnel_names[@]}"
    printf '|%s|%s|%s|%s|\n' "------------------------" "------------------------" "------------------------" \
        "------------------------"
    local cells=()
    for i in 0 1 2 3; do
        if [ -z "${tunnel_samples[$i]:-}" ]; then cells+=("-"); continue; fi
        mb=$(tunnel_median "$i")
        text="$mb MB/s"
        [ "$i" = 0 ] || text+=$(awk -v a="$mb" -v b="$direct" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf " x%.2f", a / b }')
        [[ " ${tunnel_samples[$i]}" != *" - "* ]] || text+=" (failed runs)"
        cells+=("$text")
    done
    printf '| %-22s | %-22s | %-22s | %-22s |\n' "${cells[@]}"
    for i in 1 2 3; do
        [ -z "${tunnel_notes[$i]}" ] || echo "${tunnel_names[$i]}: ${tunnel_notes[$i]}"
    done
}

# The gzip table: the tunnel table's tinyproxy and Privoxy are plain relays, so the filtering Privoxy of
# the first table stands beside Glimmerwhisk here, which runs a second instance for current browsers.
gzip_names=(direct "Glimmerwhisk" tinyproxy "Privoxy filtering")
gzip_ports=("" "" "${ports[2]}" "${ports[3]}")
gzip_requests=200
[ "$mode" = --short ] && gzip_requests=50
if [ -x "$driver" ]; then
    port=$(free_port)
    start glimmerwhisk-gzip "$driver" --port "$port" --current-browsers --text-only --max-seconds "$max_seconds"
    wait_port "$port" && gzip_ports[1]=$port
fi

# gzip_cell INDEX: "req/s, first byte ms" for the gzip-compressed 1 MB page.
gzip_cell() {
    local proxy=() rps ttfb
    [ "$1" = 0 ] || proxy=(-X "127.0.0.1:${gzip_ports[$1]}")
    [ "$1" = 0 ] || [ -n "${gzip_ports[$1]}" ] || { echo "-"; return; }
    rps=$(ab -q -r -n "$gzip_requests" -c 10 "${proxy[@]}" "$origin/gz/large.html" 2>/dev/null |
        awk '/^Requests per second/ { printf "%.0f", $4 }')
    local curl_proxy=()
    [ "$1" = 0 ] || curl_proxy=(-x "127.0.0.1:${gzip_ports[$1]}")
    ttfb=$(for _ in 1 2 3; do
        curl -s -o /dev/null --max-time 60 -w '%{time_starttransfer}\n' "${curl_proxy[@]}" "$origin/gz/large.html"
    done | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", v[2] * 1000 }')
    echo "${rps:--}/s, first byte ${ttfb} ms"
}

print_gzip_table() {
    local i cells=()
    for i in 0 1 2 3; do cells+=("$(gzip_cell "$i")"); done
    echo
    echo "gzip-compressed 1 MB page (large.html, sent gzip whatever is asked): ab -n $gzip_requests -c 10 req/s; curl time to first byte, median of 3."
    echo
    printf '| %-30s | %-30s | %-30s | %-30s |\n' "${gzip_names[@]}"
    printf '|%s|%s|%s|%s|\n' "--------------------------------" "--------------------------------" \
        "--------------------------------" "--------------------------------"
    printf '| %-30s | %-30s | %-30s | %-30s |\n' "${cells[@]}"
}

if [ "$mode" = --tunnel ]; then
    print_tunnel_table
    print_gzip_table
    exit 0
fi

# runs INDEX: true when target INDEX (0 is direct) can be measured.
runs() { [ "$1" = 0 ] || [ -n "${ports[$1]}" ]; }

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# upload_mb_s INDEX: MB/s of one POST of the upload file to the sink; "-" when the sink did not get
# every byte. The sink answers with the count it received, after the last one.
upload_mb_s() {
    local args=(-s --http1.0 --max-time 600 -X POST -T "$root/upload.bin" -H 'Content-Type: application/octet-stream'
        -w ' %{time_total}')
    [ "$1" = 0 ] || args+=(-x "127.0.0.1:${ports[$1]}")
    curl "${args[@]}" "http://127.0.0.1:$sink_port/upload" | awk -v want="$upload_bytes" \
        '{ if ($1 == want && $2 > 0) printf "%.0f", want / $2 / 1e6; else print "-" }'
}

declare -A upload_samples
for _ in $(seq 1 "$upload_runs"); do
    for i in 0 1 2 3; do
        runs "$i" || continue
        upload_samples[$i]+="$(upload_mb_s "$i") "
    done
done

# upload_cell INDEX: the median MB/s of the runs that succeeded, with the ratio to direct.
upload_cell() {
    [ -n "${upload_samples[$1]:-}" ] || { echo "-"; return; }
    local mb text
    mb=$(tr ' ' '\n' <<<"${upload_samples[$1]}" | grep -v -e '^$' -e '^-$' | median)
    text="${mb:--} MB/s"
    if [ "$1" != 0 ]; then
        local direct
        direct=$(tr ' ' '\n' <<<"${upload_samples[0]}" | grep -v -e '^$' -e '^-$' | median)
        text+=$(awk -v a="$mb" -v b="$direct" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf " x%.2f", a / b }')
    fi
    [[ " ${upload_samples[$1]}" != *" - "* ]] || text+=" (failed runs)"
    echo "$text"
}
upload_row="POST $((upload_bytes / 1024 / 1024)) MiB upload"

if [ "$mode" = --upload ]; then
    echo
    echo "Upload: curl -T, median of $upload_runs, MB/s, x ratio to direct."
    echo
    printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "" "${names[@]}"
    printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "$upload_row" "$(upload_cell 0)" "$(upload_cell 1)" \
        "$(upload_cell 2)" "$(upload_cell 3)"
    exit 0
fi

# ab_cell INDEX PAGE C N: "req/s p99-ms failed" for one cell.
ab_cell() { ab_port_cell "${ports[$1]}" "$2" "$3" "$4"; }

# ab_port_cell PORT PAGE C N: the same through the proxy on PORT, or direct when PORT is empty.
ab_port_cell() {
    local args=(-q -r -t "$cell_cap_seconds" -n "$4" -c "$3")
    [ -z "$1" ] || args+=(-X "127.0.0.1:$1")
    local out
    out=$(ab "${args[@]}" "$origin/$2" 2>&1) || true
    awk '/^Requests per second:/ { rps = $4 }
         /^Failed requests:/ { failed = $3 }
         /^Non-2xx responses:/ { failed += $3 }
         $1 == "99%" { p99 = $2 }
         END { printf "%s %s %s\n", rps == "" ? "-" : rps, p99 == "" ? "-" : p99, failed == "" ? "?" : failed }' <<<"$out"
}

cpu_ticks() {
    local s
    s=$(cat "/proc/$1/stat") || { echo 0; return; }
    s=${s##*) }
    # shellcheck disable=SC2086
    set -- $s
    echo $((${12} + ${13}))
}


ttfb_ms() {
    local args=(-s -o /dev/null --http1.0 --max-time 60 -w '%{time_starttransfer}')
    [ "$1" = 0 ] || args+=(-x "127.0.0.1:${ports[$1]}")
    curl "${args[@]}" "$origin/slow/large.html" | awk '{ printf "%.1f", $1 * 1000 }'
}

rows=()
hz=$(getconf CLK_TCK)

# Warm-up: one request through each path, so that no cell pays for a first connection.
for i in 0 1 2 3; do
    runs "$i" || continue
    if [ "$i" = 0 ]; then curl -s -o /dev/null --http1.0 "$origin/small.html" || true
    else curl -s -o /dev/null --http1.0 -x "127.0.0.1:${ports[$i]}" "$origin/small.html" || true; fi
done

last_page=""
for cell in $cells; do
    IFS=: read -r page c n <<<"$cell"
    if [ "$last_page" = small.html ] && [ "$page" != small.html ]; then
        for i in 1 2 3; do runs "$i" && result[private_small,$i]=$(private_kb "${pids[$i]}"); done
    fi
    last_page=$page
    row="$page c=$c n=$n"
    rows+=("$row")
    for i in 0 1 2 3; do
        runs "$i" || continue
        read -r rps p99 failed < <(ab_cell "$i" "$page" "$c" "$n")
        result[$row,$i]="$rps $p99 $failed"
    done
done

# CPU per 10,000 small requests, each proxy measured alone at concurrency 10.
for i in 1 2 3; do
    runs "$i" || continue
    before=$(cpu_ticks "${pids[$i]}")
    ab -q -r -n "$cpu_requests" -c 10 -X "127.0.0.1:${ports[$i]}" "$origin/small.html" >/dev/null 2>&1 || true
    after=$(cpu_ticks "${pids[$i]}")
    result[cpu,$i]=$(awk -v t=$((after - before)) -v hz="$hz" -v n="$cpu_requests" \
        'BEGIN { printf "%.2f", t / hz * 10000 / n }')
done

# Time to first byte of the 1 MB page that nginx sends at 1 MB/s: a proxy that streams passes the
# first bytes on at once, one that holds the page back shows about a second.
for i in 0 1 2 3; do
    runs "$i" || continue
    samples=""
    for _ in $(seq 1 "$ttfb_runs"); do samples+="$(ttfb_ms "$i") "; done
    result[ttfb,$i]=$(median <<<"$samples")
done

for i in 1 2 3; do
    runs "$i" && result[private_all,$i]=$(private_kb "${pids[$i]}")
    if [ -n "${pids[$i]}" ] && ! kill -0 "${pids[$i]}" 2>/dev/null; then notes[$i]="died during the run"; fi
done

# The browsers' mode beside the plain mode: the gzip table's instance (--current-browsers --text-only)
# and the first table's (--text-only), one cell after the other. small.html has its head rewritten.
# gz/large.html comes gzip-compressed, which the browsers' mode decodes and filters; the plain mode would
# pass it on compressed and unfiltered (185 KB, no filter run), so its cell is large.html, the same markup
# uncompressed, filtered as the browsers' mode filters the decoded page.
browser_rows=()
if [ -n "${ports[1]}" ] && [ -n "${gzip_ports[1]}" ]; then
    for cell in $browser_cells; do
        IFS=: read -r page c n <<<"$cell"
        row="$page c=$c n=$n"
        browser_rows+=("$row")
        read -r rps p99 failed < <(ab_port_cell "${ports[1]}" "${page#gz/}" "$c" "$n")
        result[plain,$row]="$rps $p99 $failed"
        read -r rps p99 failed < <(ab_port_cell "${gzip_ports[1]}" "$page" "$c" "$n")
        result[browsers,$row]="$rps $p99 $failed"
    done
fi

# The table.
cell_text() { # ROW INDEX
    local v=${result[$1,$2]:-}
    [ -n "$v" ] || { echo "-"; return; }
    local rps p99 failed
    read -r rps p99 failed <<<"$v"
    local text
    text=$(awk -v r="$rps" 'BEGIN { printf (r == "-" ? "-" : "%.0f/s"), r }')
    text+=" p99 ${p99}ms"
    if [ "$2" != 0 ]; then
        local direct=${result[$1,0]%% *}
        text+=$(awk -v a="$rps" -v b="$direct" 'BEGIN { if (b + 0 > 0 && a + 0 > 0) printf " x%.2f", a / b }')
    fi
    [ "$failed" = 0 ] || text+=" ($failed failed)"
    echo "$text"
}

mode_text="full"
[ "$mode" = --short ] && mode_text="short"
echo
echo "Proxy comparison ($mode_text run; ab -r, HTTP/1.0; $(nproc) cores shared by ab, nginx and the proxy)"
echo "Cells: requests/s, p99 latency, x ratio to direct nginx in the same row."
echo
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "" "${names[@]}"
printf '|%s|%s|%s|%s|%s|\n' "-----------------------------" "----------------------------" \
    "----------------------------" "----------------------------" "----------------------------"
for row in "${rows[@]}"; do
    printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "$row" "$(cell_text "$row" 0)" \
        "$(cell_text "$row" 1)" "$(cell_text "$row" 2)" "$(cell_text "$row" 3)"
done
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "$upload_row" "$(upload_cell 0)" "$(upload_cell 1)" \
    "$(upload_cell 2)" "$(upload_cell 3)"
# mode_cell KEY ROW: "req/s p99" of one mode's cell.
mode_cell() {
    local rps p99 failed
    read -r rps p99 failed <<<"${result[$1,$2]:-- - ?}"
    awk -v r="$rps" -v p="$p99" -v f="$failed" 'BEGIN { printf (r == "-" ? "-" : "%.0f/s"), r; printf " p99 %sms", p
        if (f != "0") printf " (%s failed)", f }'
}
for row in "${browser_rows[@]}"; do
    page_note=""
    [[ $row != gz/* ]] || page_note=$(awk '{ sub(/^gz\//, "", $1); print $1 }' <<<"$row")
    ratio=$(awk -v a="${result[browsers,$row]%% *}" -v b="${result[plain,$row]%% *}" \
        'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "browsers/plain x%.2f", a / b; else printf "-" }')
    printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "browsers' ${row% n=*}" "-" \
        "$(mode_cell browsers "$row")" "plain${page_note:+ $page_note} $(mode_cell plain "$row")" "$ratio"
done
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "CPU s / 10,000 small" "-" \
    "${result[cpu,1]:--}" "${result[cpu,2]:--}" "${result[cpu,3]:--}"
ttfb_cell() {
    local v=${result[ttfb,$1]:-}
    [ -n "$v" ] || { echo "-"; return; }
    if [ "$1" = 0 ] || [ -z "${result[ttfb,0]:-}" ]; then echo "${v} ms"; return; fi
    awk -v a="$v" -v b="${result[ttfb,0]}" 'BEGIN { printf "%s ms (%+.1f ms)", a, a - b }'
}
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "first byte, slow 1 MB" "$(ttfb_cell 0)" \
    "$(ttfb_cell 1)" "$(ttfb_cell 2)" "$(ttfb_cell 3)"
mib() { awk -v k="$1" 'BEGIN { if (k == "" || k == "-") printf "?"; else printf "%.1f", k / 1024 }'; }
private_cell() {
    [ -n "${result[private_all,$1]:-}" ] || { echo "-"; return; }
    echo "$(mib "${result[private_idle,$1]:-}") -> $(mib "${result[private_small,$1]:-}") -> $(mib "${result[private_all,$1]}") MiB"
}
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "private idle->small->all" "-" \
    "$(private_cell 1)" "$(private_cell 2)" "$(private_cell 3)"
# per_cell KEY INDEX: "KiB each (n=COUNT)".
per_cell() {
    local v=${result[$1,$2]:-}
    [ -n "$v" ] || { echo "-"; return; }
    local kib n
    read -r kib n <<<"$v"
    [ "$kib" = - ] && { echo "- (n=$n, not all held)"; return; }
    echo "$kib KiB (n=$n)"
}
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "private / idle connection" "-" \
    "$(per_cell per_plain 1)" "$(per_cell per_plain 2)" "$(per_cell per_plain 3)"
printf '| %-27s | %-26s | %-26s | %-26s | %-26s |\n' "private / idle tunnel" "-" \
    "$(per_cell per_tunnel 1)" "$(per_cell per_tunnel 2)" "$(per_cell per_tunnel 3)"
echo
echo "CPU: user+system seconds of the proxy process for $cpu_requests small.html requests at c=10, scaled to 10,000."
echo "Private: Private_Dirty of /proc/PID/smaps_rollup (pages the proxy wrote; shared library pages left out), summed"
echo "  over the proxy's process and its child processes if any (a proxy that forks per client is counted whole); MiB at idle"
echo "  (started, no request yet), after the small-page cells, after every cell (large.html at c=100 included)."
echo "Private / idle connection, tunnel: (private with COUNT held open - before) / COUNT, measured before any request;"
echo "  a connection accepted with nothing sent, a tunnel answered 200 with nothing sent (hold_connections.py);"
echo "  n=$hold_count for Glimmerwhisk, $peer_hold_count for the peers, whose configurations cap their clients at 200 and 256."
echo "  The tunnel row is the tunnel table's instances (Glimmerwhisk --current-browsers, tinyproxy, Privoxy without filters)."
if [ ${#browser_rows[@]} -gt 0 ]; then
    echo "browsers' rows: Glimmerwhisk --current-browsers --text-only (the gzip table's instance) in its column, the same"
    echo "  cell through the plain mode (--text-only, this table's instance) run just before it in the next column, and"
    echo "  their ratio in the last: these rows' columns are not the peers. small.html has its head rewritten;"
    echo "  gz/large.html comes gzip-compressed and the browsers' mode decodes and filters it; the plain mode would pass it"
    echo "  on compressed and unfiltered, so its cell is large.html, the same markup uncompressed and filtered."
fi
echo "Upload: one POST of $((upload_bytes / 1024 / 1024)) MiB with curl -T to upload_sink.py; median of $upload_runs, MB/s, x ratio to direct."
for i in 1 2 3; do
    [ -z "${notes[$i]}" ] || echo "${names[$i]}: ${notes[$i]}"
done
print_tunnel_table
print_gzip_table
https_tables "$mode_text"
