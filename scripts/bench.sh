#!/usr/bin/env bash
# The performance record: builds morvane, runs every benchmark side by side with its reference
# (openpyxl, lxml and bs4, Playwright, a bare WebKitGTK window) in one run, and prints one table.
# Each benchmark's full output stays in build/bench-report/. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
(cd bench/browser && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

out=build/bench-report
mkdir -p "$out"
run() {  # name, command...
  local name=$1; shift
  echo "running $name..." >&2
  scripts/with-test-env.sh "$@" > "$out/$name.txt" 2>&1 || echo "$name failed (see $out/$name.txt)" >&2
}
run workbook   build/bench/workbook/workbook_bench 100000 1000000
run html_parse build/bench/html_parse/bench_html_parse 5000 7
run browser    build/bench/browser/browser_bench 9
run grid_jobs  build/bench/grid_jobs/grid_jobs_bench 10 --playwright
run window     build/bench/window/window_bench 9

python3 - "$out" <<'PY'
import re, sys, pathlib
out = pathlib.Path(sys.argv[1])
text = lambda name: (out / f"{name}.txt").read_text(errors="replace") if (out / f"{name}.txt").exists() else ""
rows = []  # (measure, ours, reference, ratio as "how many times better ours is", goal)

for line in text("workbook").splitlines():
    m = re.match(r"\s*(\d+)\s+[\d.]+\s+[\d.]+\s+\|\s+([\d.]+)\s+([\d.]+)\s+\|\s+([\d.]+)\s+([\d.]+)\s+\|\s+([\d.]+)x", line)
    if m:
        rows.append((f"workbook read, {int(m[1]):,} rows (s; peak MiB)", f"{m[2]}; {m[3]}", f"openpyxl {m[4]}; {m[5]}",
                     f"{m[6]}x faster", ">= 20x"))

t = text("html_parse")
ours = re.search(r"parse_billing_rows \(Modest\)\s+([\d.]+)", t)
lxml = re.search(r"python3-lxml [\d.]+\s+([\d.]+)", t)
bs4 = re.search(r"python3-bs4 [^\n]*?\s([\d.]+)\s+[\d.]+\s+\w+\s*$", t, re.M)
if ours and lxml:
    rows.append(("grid page parse, median ms", ours[1], f"lxml {lxml[1]}", f"{float(lxml[1])/float(ours[1]):.1f}x faster", ">= 1x"))
if ours and bs4:
    rows.append(("grid page parse, median ms", ours[1], f"bs4 {bs4[1]}", f"{float(bs4[1])/float(ours[1]):.1f}x faster", ">= 20x"))

t = text("browser")
for what, goal in (("launch to ready page", "<= 0.9"), ("login", "<= 1.0")):
    a = re.search(rf"{what}\s+ours\s+median\s+([\d.]+)\s+min\s+([\d.]+)\s+max\s+([\d.]+)", t)
    b = re.search(rf"{what}\s+Playwright\s+median\s+([\d.]+)\s+min\s+([\d.]+)\s+max\s+([\d.]+)", t)
    if a and b:
        rows.append((f"Chrome {what}, median ms (min-max)", f"{a[1]} ({float(a[2]):.0f}-{float(a[3]):.0f})",
                     f"Playwright {b[1]} ({float(b[2]):.0f}-{float(b[3]):.0f})",
                     f"{float(a[1])/float(b[1]):.2f} of its time", goal))

t = text("grid_jobs")
for job in ("upload", "remove"):
    a = re.search(rf"^{job}_page\s+entries.*beyond pauses\s+([\d.]+) ms", t, re.M)
    b = re.search(rf"^playwright {job}\s+entries.*beyond pauses\s+([\d.]+) ms", t, re.M)
    if a and b:
        rows.append((f"{job} job overhead per entry beyond pauses, ms", a[1], f"Playwright {b[1]}",
                     f"{float(a[1])/float(b[1]):.2f} of its time", "< 100 ms and <= 1.0"))

t = text("window")
p = re.search(r"median start to first paint: app (\d+) ms, bare (\d+) ms \(ratio ([\d.]+)\)", t)
m = re.search(r"median idle memory .*?: app (\d+) KiB, bare (\d+) KiB \(ratio ([\d.]+)\)", t)
spread = lambda side: re.search(rf"start to first paint, {side}\s+\(ms\)\s+median\s+[\d.]+\s+min\s+([\d.]+)\s+max\s+([\d.]+)", t)
if p:
    a, b = spread("app"), spread("bare")
    ours = f"{p[1]} ({float(a[1]):.0f}-{float(a[2]):.0f})" if a else p[1]
    ref = f"bare WebKitGTK {p[2]} ({float(b[1]):.0f}-{float(b[2]):.0f})" if b else f"bare WebKitGTK {p[2]}"
    rows.append(("window start to first paint, median ms (min-max)", ours, ref, f"{p[3]} of its time", "<= 1.2"))
if m:
    rows.append(("window idle memory, median KiB", m[1], f"bare WebKitGTK {m[2]}", f"{m[3]} of its memory", "<= 1.3"))

head = ("measure", "morvane", "reference", "ratio", "goal")
widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(5)]
line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
loads = [f"{name} {m[1]} -> {m[2]}" for name in ("browser", "window")
         if (m := re.search(r"load average before ([\d. ]+), after ([\d. ]+)", text(name)))]
if loads:
    print("load average (1, 5, 15 min) before -> after: " + "; ".join(loads))
PY
