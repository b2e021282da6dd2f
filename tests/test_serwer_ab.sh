#!/usr/bin/env bash
# Load check of the panel server: ab with 50 concurrent connections on GET /api/konto must
# finish every request without a failure. Usage: test_serwer_ab.sh path/to/start
set -euo pipefail
start=$1
command -v ab >/dev/null 2>&1 || { echo "ab (apache2-utils) is missing"; exit 77; }
kat=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
LOCALAPPDATA="$kat" "$start" "$port" --bez-przegladarki >"$kat/out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true; rm -rf "$kat"' EXIT
for _ in $(seq 100); do grep -q "działa" "$kat/out" && break; sleep 0.1; done
grep -q "działa" "$kat/out" || { echo "the server did not start:"; cat "$kat/out"; exit 1; }
ab -n 3000 -c 50 "http://127.0.0.1:$port/api/konto" >"$kat/ab" 2>&1 || { cat "$kat/ab"; exit 1; }
grep -E "Complete requests|Failed requests|Requests per second" "$kat/ab"
grep -Eq "^Complete requests: +3000$" "$kat/ab"
grep -Eq "^Failed requests: +0$" "$kat/ab"
