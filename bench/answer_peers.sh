#!/usr/bin/env bash
# Converts the same corpus of tutor replies with the two Python peers,
# latex2text (pylatexenc) and flatlatex, and prints their throughput in MB/s,
# then runs our ParseReply benchmark on the same file for comparison.
#
# bench/answer_peers.sh [CORPUS [BUILD_DIR]]: without CORPUS, one megabyte is
# written by the shared corpus script. Debian's own python3 runs the peers
# (the packages live in its dist-packages, not in another Python on PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-}
build=${2:-$root/build-answer}
py=/usr/bin/python3
if [ -z "$corpus" ]; then
  corpus=$(mktemp /tmp/tavrin-corpus.XXXXXX)
  trap 'rm -f "$corpus"' EXIT
  "$py" "$root/../shared/bench/mathcorpus.py" "$corpus" 1000000
fi

"$py" - "$corpus" <<'PY'
import sys, time
data = open(sys.argv[1], encoding="utf-8").read()
replies = data.split("\n\x1e\n")
size = sum(len(r.encode()) for r in replies)

def run(name, convert):
    failed = 0
    t0 = time.perf_counter()
    for r in replies:
        try:
            convert(r)
        except Exception:
            failed += 1
    dt = time.perf_counter() - t0
    print(f"{name:12s} {size / dt / 1e6:8.3f} MB/s  ({len(replies)} replies, {size} bytes, "
          f"{dt:.2f} s, {failed} failed)")

from pylatexenc.latex2text import LatexNodes2Text
l2t = LatexNodes2Text()
run("latex2text", l2t.latex_to_text)

import flatlatex
fl = flatlatex.converter()
run("flatlatex", fl.convert)
PY

if [ -x "$build/bench/answer_bench" ]; then
  TAVRIN_MATH_CORPUS="$corpus" "$build/bench/answer_bench" --benchmark_filter=ParseReply
fi
