#!/usr/bin/env bash
# 1,000 letters to one PDF with the DejaVu font: our writer beside reportlab, side by side in one
# run; prints both medians and the ratio. Needs the built bench_listy_druk and python3-reportlab.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
KATALOG=${1:-build}
POWTORZENIA=${POWTORZENIA:-7}
nasz=$("$KATALOG/bench_listy_druk" --benchmark_filter=BM_Pdf1000Listow \
  --benchmark_repetitions="$POWTORZENIA" --benchmark_report_aggregates_only=true \
  --benchmark_format=json | /usr/bin/python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print("%.1f" % b["real_time"])')
obcy=$(/usr/bin/python3 bench/listy_reportlab.py "$POWTORZENIA")
echo "1000 listów do PDF (mediana z $POWTORZENIA): nasz $nasz ms, reportlab $obcy ms"
/usr/bin/python3 -c "print('stosunek: %.1fx' % ($obcy / $nasz))"
