#!/usr/bin/env bash
# Start-up cost of the tavrin program: `tavrin version` against /bin/true,
# measured with hyperfine. Usage: bench/startup.sh [path to tavrin]
set -euo pipefail
cd "$(dirname "$0")/.."
tavrin=${1:-build/tavrin}
if ! command -v hyperfine >/dev/null; then
  echo "startup: hyperfine is not installed (apt-get install hyperfine)" >&2
  exit 1
fi
# Settings from an empty folder, so the user's own file plays no part.
settings=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-startup.XXXXXX")
trap 'rm -rf "$settings"' EXIT
export XDG_CONFIG_HOME="$settings"

hyperfine -N --warmup 20 --export-json "$settings/result.json" \
  "$tavrin version" '/bin/true'
python3 - "$settings/result.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tavrin = next(r for c, r in runs.items() if c.endswith(" version"))
true = runs["/bin/true"]
gap = (tavrin["median"] - true["median"]) * 1e3
print(f"median: tavrin version {tavrin['median']*1e3:.2f} ms, /bin/true {true['median']*1e3:.2f} ms, "
      f"difference {gap:.2f} ms (aim: at most 3 ms)")
print(f"fastest: tavrin version {tavrin['min']*1e3:.2f} ms, /bin/true {true['min']*1e3:.2f} ms")
PY
