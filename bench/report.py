#!/usr/bin/python3
"""Writes performance.md and bench-lines.svg from the results that
bench/harness.py saved, and from nothing else.

Usage: bench/report.py RESULTS DATA DOC
"""
import json
import math
import os
import sys

RESULTS, DATA, DOC = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the one-liners' text and the series limits)

PEERS = ["bare", "cat", "cp", "mawk", "gawk", "perl", "python"]
LABEL = {"lexicut": "lexicut", "bare": "bare split", "cat": "cat", "cp": "cp", "mawk": "mawk", "gawk": "gawk",
         "perl": "perl", "python": "python", "true": "/bin/true"}


def load(name):
    path = os.path.join(RESULTS, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return None if n == 0 else xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def ms(x):
    if x is None:
        return "–"
    x *= 1000
    return "%.0f" % x if x >= 100 else "%.1f" % x


def ratio_text(r):
    return "–" if r is None else "%.3f" % r if r < 10 else "%.1f" % r


class Runs:
    """The runs of one stage, by input and command, and their per-round ratios."""

    def __init__(self, runs, input_key="input"):
        self.by = {}
        for r in runs:
            self.by.setdefault((r.get(input_key), r["command"]), {})[r["round"]] = r

    def has(self, inp, cmd):
        return (inp, cmd) in self.by

    def walls(self, inp, cmd):
        return [r["wall"] for r in self.by.get((inp, cmd), {}).values()]

    def median(self, inp, cmd, field="wall"):
        return median([r[field] for r in self.by.get((inp, cmd), {}).values()])

    def spread(self, inp, cmd):
        w = self.walls(inp, cmd)
        return "%s (%s–%s)" % (ms(median(w)), ms(min(w)), ms(max(w))) if w else "–"

    def ratios(self, inp, a, b):
        ra, rb = self.by.get((inp, a), {}), self.by.get((inp, b), {})
        return [ra[k]["wall"] / rb[k]["wall"] for k in ra if k in rb]

    def ratio(self, inp, a, b):
        return median(self.ratios(inp, a, b))

    def ratio_spread(self, inp, a, b):
        rs = self.ratios(inp, a, b)
        return "%s (%s–%s)" % (ratio_text(median(rs)), ratio_text(min(rs)), ratio_text(max(rs))) if rs else "–"

    def same(self, inp, cmd):
        rs = list(self.by.get((inp, cmd), {}).values())
        if not rs:
            return "–"
        bad = sum(1 for r in rs if not r["same"])
        return "yes" if bad == 0 else "**no** (%d of %d)" % (bad, len(rs))

    def all_same(self):
        return all(r["same"] for d in self.by.values() for r in d.values())


def minutes(s):
    s = int(round(s))
    return "%d min %d s" % (s // 60, s % 60) if s >= 60 else "%d s" % s


def table(head, rows, align=None):
    align = align or ["---"] + ["---:"] * (len(head) - 1)
    out = ["| " + " | ".join(head) + " |", "|" + "|".join(align) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def num(n):
    return "{:,}".format(n)


# ---- the chart ----------------------------------------------------------------

COLOURS = {"lexicut": "#d62728", "bare": "#1f77b4", "cat": "#7f7f7f", "cp": "#bcbd22", "mawk": "#2ca02c",
           "gawk": "#9467bd", "perl": "#8c564b", "python": "#e377c2"}


def chart(series_runs, series, path):
    width, height, left, right, top, bottom = 960, 560, 80, 170, 40, 60
    points = {}
    for cmd in COLOURS:
        for order in ("sorted", "shuffled"):
            pts = [(p["lines"], series_runs.median(p[order], cmd)) for p in series if series_runs.has(p[order], cmd)]
            if pts:
                points[(cmd, order)] = pts
    xs = [x for pts in points.values() for x, _ in pts]
    ys = [y * 1000 for pts in points.values() for _, y in pts]
    x0, x1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))

    def px(x):
        return left + (math.log10(x) - x0) / (x1 - x0) * (width - left - right)

    def py(y):
        return height - bottom - (math.log10(y) - y0) / (y1 - y0) * (height - top - bottom)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="sans-serif" font-size="13">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="24" font-size="15">Wall time against lines (medians; solid: sorted, dashed: shuffled)</text>' % left]
    for e in range(x0, x1 + 1):
        x = px(10 ** e)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (x, top, x, height - bottom))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (x, height - bottom + 20, num(10 ** e)))
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y, width - right, y))
        label = ("%g" % 10 ** e) if e < 0 else num(10 ** e)
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (left - 6, y + 4, label))
    out.append('<text x="%d" y="%d" text-anchor="middle">lines</text>' % ((left + width - right) // 2, height - 15))
    out.append('<text x="20" y="%d" transform="rotate(-90 20 %d)" text-anchor="middle">ms</text>' % (height // 2, height // 2))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>' % (left, top, width - left - right, height - top - bottom))
    for (cmd, order), pts in sorted(points.items()):
        dash = ' stroke-dasharray="6 4"' if order == "shuffled" else ""
        d = " ".join("%.1f,%.1f" % (px(x), py(y * 1000)) for x, y in pts)
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"%s/>' % (d, COLOURS[cmd], dash))
        for x, y in pts:
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>' % (px(x), py(y * 1000), COLOURS[cmd]))
    ly = top + 10
    for cmd in COLOURS:
        if not any(k[0] == cmd for k in points):
            continue
        lx = width - right + 15
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>' % (lx, ly, lx + 30, ly, COLOURS[cmd]))
        out.append('<text x="%d" y="%d">%s</text>' % (lx + 38, ly + 4, LABEL[cmd]))
        ly += 22
    out.append("</svg>")
    with open(path + ".new", "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(path + ".new", path)


# ---- the page ----------------------------------------------------------------

def main():
    with open(os.path.join(DATA, "inputs.json")) as f:
        meta = json.load(f)
    inputs, series = meta["inputs"], meta["series"]
    t, s, lp, tr, pr, hf, dt = (load(n) for n in ("time", "series", "loop", "trace", "profile", "hyperfine", "data"))
    if t is None:
        sys.exit("bench/report.py: no results of the time stage in " + RESULTS)
    T = Runs(t["runs"])
    S = Runs(s["runs"]) if s else None
    L = Runs(lp["runs"], input_key=None) if lp else None
    traces = tr["traces"] if tr else {}
    os.makedirs(DOC, exist_ok=True)
    main_in = [n for n in harness.MAIN if n in inputs]
    page = []
    w = page.append

    w("# Performance\n")
    w("This page is written by `bench/report.py` from the results that `bench/harness.py` saved in one run of "
      "`bench/run.sh`; nothing here is pasted by hand. To measure again, from the top of the source tree:\n")
    w("    bench/run.sh\n")
    w("or some stages alone (`bench/run.sh time report`); `BENCH_QUICK=1 bench/run.sh` tries it all on small inputs "
      "in a few minutes.\n")

    # -- method
    m = t["machine"]
    stage_times = ", ".join("%s %s" % (n, minutes(x["stage_seconds"])) for n, x in
                            (("data", dt), ("time", t), ("series", s), ("loop", lp), ("trace", tr), ("profile", pr), ("hyperfine", hf)) if x)
    w("## How it was measured\n")
    w("- Machine: %s, %d cores, Linux %s, %s file system; load average (1, 5, 15 min) %s before the timed rounds "
      "and %s after them (other work shares the machine)." % (
          m["cpu"], m["cores"], m["kernel"], m["fs"], " ".join("%.2f" % x for x in t["load_before"]),
          " ".join("%.2f" % x for x in t["load_after"])))
    w("- Date: %s. Tool: %s, built Release (`-O3`, with line tables for the profile)." % (t["date"], t["commit"]))
    w("- Rounds: %d per command and dictionary, %d for the sizes of the series. In each round the commands take "
      "turns on one dictionary (the first moves on by one every round), each into a fresh empty folder, so a ratio "
      "compares two runs a few milliseconds apart." % (t["rounds"], s["rounds"] if s else 0))
    w("- Wall times are medians with the fastest and the slowest run in brackets, in ms, taken around the start and "
      "the end of the process. A ratio is the median of the per-round ratios of two runs of one round (min–max in "
      "brackets). User and system time and peak resident memory come from `/usr/bin/time`, system calls from "
      "`strace -f`, instructions from callgrind.")
    w("- Every ABC set of every timed run is compared byte for byte with the one the split without promises "
      "made of the same input (file names and bytes); `cat` and `cp` with the input itself.")
    w("- The stages took: %s.\n" % stage_times)

    # -- targets
    def loop_ratio(a, b):
        return L.ratio(None, a, b) if L else None

    def t_ratio(inp, b):
        return T.ratio(inp, "lexicut", b) if T.has(inp, "lexicut") and T.has(inp, b) else None

    lines_150k = inputs.get("bg-150k-shuf", {}).get("lines")
    tr150 = traces.get("lexicut bg-150k-shuf")
    calls150 = tr150["calls"] / lines_150k if tr150 and lines_150k else None
    tool_traces = {k.split(" ", 1)[1]: v for k, v in traces.items() if k.startswith("lexicut ")}
    most_open = max((v["most_open"] for v in tool_traces.values()), default=None)
    reads_open = sum(v["reads_open"] for v in tool_traces.values()) if tool_traces else None
    reads = sum(v["reads"] for v in tool_traces.values()) if tool_traces else None
    rss = max(((v["rss_kib"], k) for k, v in tool_traces.items()), default=None)
    every_same = T.all_same() and (Runs(t["again"]).all_same() if t.get("again") else True) and (S.all_same() if S else True) and (L.all_same() if L else True)

    def row(text, value, limit, shown=None):
        met = "–" if value is None else "yes" if value <= limit else "**no**"
        return [text, shown if shown is not None else ratio_text(value), met]

    bg4_lines = inputs.get("bg4", {}).get("lines", 0)
    rows = [
        row("1,000 runs of en-50 from a shell loop: lexicut ≤ 0.8 × the awk one-liner's loop (mawk)", loop_ratio("lexicut", "mawk"), 0.8),
        row("the same: lexicut ≤ 1.2 × the loop running `/bin/true`", loop_ratio("lexicut", "true"), 1.2),
        row("the same, beyond: ≤ 1.0 × the `/bin/true` loop", loop_ratio("lexicut", "true"), 1.0),
        row("bg4 (%s lines, sorted): lexicut ≤ 1.3 × cat" % num(bg4_lines), t_ratio("bg4", "cat"), 1.3),
        row("bg4: lexicut ≤ 1.1 × the bare split", t_ratio("bg4", "bare"), 1.1),
        row("bg4-shuf (the same lines shuffled): lexicut ≤ 1.5 × the bare split", t_ratio("bg4-shuf", "bare"), 1.5),
        row("bg4-shuf: lexicut ≤ 0.12 × mawk", t_ratio("bg4-shuf", "mawk"), 0.12),
        row("subtlex (CP1251 CR LF): lexicut ≤ 0.25 × mawk", t_ratio("subtlex", "mawk"), 0.25),
        row("bg-150k-shuf: ≤ 0.05 system calls a line (every call of the process, start-up too)", calls150, 0.05,
            "–" if calls150 is None else "%.4f" % calls150),
        row("every input: at most 1 file of the set open at once (strace)", most_open, 1,
            "–" if most_open is None else "at most %d" % most_open),
        row("every input: no file of the set open while the In File is read (strace)", reads_open, 0,
            "–" if reads_open is None else "%d of %d reads" % (reads_open, reads)),
        row("every input: peak RSS ≤ 8 MiB (`/usr/bin/time -f %M`)", rss[0] if rss else None, 8192,
            "–" if not rss else "%d KiB at most (%s)" % rss),
        ["every ABC set of every round byte-equal, every run exiting 0", "tables below", "yes" if every_same else "**no**"],
    ]
    w("## Targets\n")
    w("Medians of per-round ratios, measured side by side in one run.\n")
    w(table(["target", "measured", "met"], rows, ["---", "---:", "---"]) + "\n")

    targets = {("bg4", "cat"): 1.3, ("bg4", "bare"): 1.1, ("bg4-shuf", "bare"): 1.5, ("bg4-shuf", "mawk"): 0.12,
               ("subtlex", "mawk"): 0.25}
    w("Every target beside every peer: lexicut's time over each one's, per round (a target in brackets):\n")
    rows = []
    for inp in main_in:
        cells = [inp]
        for p in PEERS:
            r = t_ratio(inp, p)
            cell = ratio_text(r)
            if (inp, p) in targets:
                cell = "**%s** (≤ %g)" % (cell, targets[(inp, p)])
            cells.append(cell)
        rows.append(cells)
    w(table(["dictionary"] + ["/" + LABEL[p] for p in PEERS], rows) + "\n")
    if L:
        loop_targets = {"mawk": "≤ 0.8", "true": "≤ 1.2"}
        cells = ["1,000 runs of en-50"]
        for p in ("bare", "mawk", "true", "cat"):
            r = loop_ratio("lexicut", p)
            cells.append(("**%s** (%s)" % (ratio_text(r), loop_targets[p])) if p in loop_targets else ratio_text(r))
        w(table(["loop", "/bare split loop", "/mawk loop", "/`/bin/true` loop", "/`cat >>` loop"], [cells]) + "\n")

    # -- yardsticks and dictionaries
    v = t["versions"]
    w("## The yardsticks\n")
    w("- **lexicut**, built from this tree, with every promise of its manual page: one locked commit per file and "
      "block, the end of each file looked at under the lock, at most one file open.")
    w("- the **bare split**, `bench/bare_split.cpp`: the same split with none of those promises, as fast as it goes — "
      "every file of the set held open, an append buffer of 256 KiB per file, runs longer than that written straight "
      "from the 1 MiB read buffer, no locks, no look at the ends, the scan 64 bytes a step with AVX2 (chosen at run "
      "time; a plain memchr scan elsewhere). What lexicut costs over it is what the promises cost.")
    w("- **cat** `IN > out` and **cp** `IN out`: the limit, copying the bytes.")
    w("- the one-liners a user would write instead (at the end of this page), with `LC_ALL=C`: the awk one under "
      "**mawk** (%s) and **gawk** (%s), **perl** (%s), **python** (%s). Each holds every file open and gives the same "
      "ABC set as lexicut on every input here; none is exact on others (Ctrl-Z, a lone LF, a last line without its "
      "line end)." % (v["mawk"], v["gawk"], v["perl"], v["python"]))
    w("")
    w("## The dictionaries\n")
    notes = meta["notes"]
    w("All plain CR LF lists in Windows-1251, without Ctrl-Z; a word that does not convert whole is left out "
      "(English %s, Bulgarian %s%s). Shuffled means a fixed-seed order from Python's `random`, the same on every "
      "machine.\n" % (notes.get("en_dropped", 0), notes.get("bg_dropped", 0),
                      ", subtlex %s" % notes["subtlex_dropped"] if "subtlex_dropped" in notes else ""))
    if "subtlex" in notes:
        w("**" + notes["subtlex"] + ".**\n")
    rows = [[n, inputs[n]["what"], num(inputs[n]["lines"]), "%.1f" % (inputs[n]["bytes"] / 1e6),
             num(inputs[n]["changes"]) if inputs[n]["changes"] is not None else "–"]
            for n in main_in + ["en-50"]]
    w(table(["name", "what", "lines", "MB", "changes of file"], rows, ["---", "---", "---:", "---:", "---:"]) + "\n")
    w("\"Changes of file\": how often the next line goes to another file than the one before.\n")

    # -- wall time
    w("## Wall time\n")
    cmds = ["lexicut"] + PEERS
    rows = [[n, num(inputs[n]["lines"])] + [T.spread(n, c) for c in cmds] for n in main_in]
    w(table(["dictionary", "lines"] + [LABEL[c] for c in cmds], rows) + "\n")
    w("lexicut's time over each one's, per round (min–max):\n")
    rows = [[n] + [T.ratio_spread(n, "lexicut", p) for p in PEERS] for n in main_in]
    w(table(["dictionary"] + ["/" + LABEL[p] for p in PEERS], rows) + "\n")
    w("Each ABC set (for cat and cp the copy) byte-equal to the reference in every round:\n")
    rows = [[n] + [T.same(n, c) for c in cmds] for n in main_in]
    w(table(["dictionary"] + [LABEL[c] for c in cmds], rows, ["---"] + ["---"] * len(cmds)) + "\n")

    # -- second runs
    if t.get("again"):
        A = Runs(t["again"])
        again_in = [n for n in harness.AGAIN if n in inputs]
        set_cmds = [c for c in cmds if harness.COMMANDS[c][1] == "set"]
        w("A second run into the set that a first, untimed run of the same command filled, so every file is appended "
          "to (ms; the set must then hold every line twice):\n")
        rows = [[n] + ["%s · %s" % (A.spread(n, c), A.same(n, c)) for c in set_cmds] for n in again_in]
        w(table(["dictionary"] + [LABEL[c] for c in set_cmds], rows) + "\n")
        rows = [[n] + [A.ratio_spread(n, "lexicut", c) for c in set_cmds if c != "lexicut"] for n in again_in]
        w("lexicut's second run over each one's, per round:\n")
        w(table(["dictionary"] + ["/" + LABEL[c] for c in set_cmds if c != "lexicut"], rows) + "\n")

    # -- loop
    if L:
        w("## 1,000 small runs\n")
        w("en-50 (%d lines into %d files of the set) split %s times into one set by a `for` loop in `/bin/sh`, "
          "`%s` with the command and its argument, beside the same loop running the bare split, the awk one-liner "
          "under mawk, `/bin/true`, and `%s`. After the loop every file must hold its lines of one run %s times "
          "over, byte for byte.\n" % (inputs["en-50"]["lines"], lp["files"], num(lp["loop_runs"]), lp["script"],
                                        lp["script_cat"].split("; do ")[1].split(";")[0], num(lp["loop_runs"])))
        rows = []
        for c in ("lexicut", "bare", "mawk", "true", "cat"):
            if not L.has(None, c):
                continue
            rows.append([LABEL[c] if c != "cat" else "`cat >>`", L.spread(None, c),
                         "%.0f" % (L.median(None, c) * 1e6 / lp["loop_runs"]),
                         L.ratio_spread(None, "lexicut", c) if c != "lexicut" else "–", L.same(None, c)])
        w(table(["loop of", "ms", "µs a run", "lexicut's loop over it", "same set"], rows,
                ["---", "---:", "---:", "---:", "---"]) + "\n")

    # -- series
    if S:
        w("## Time against lines\n")
        w("![Wall time against lines, sorted and shuffled, for lexicut, the bare split, cat, cp and the one-liners](bench-lines.svg)\n")
        limits = ", ".join("%s up to %s lines" % (LABEL[c], num(n)) for c, n in s["limits"].items())
        copies = [p["copies"] for p in series if p.get("copies", 1) > 1]
        w("Sizes below the Bulgarian list are taken evenly from it; past it, the list %s times over. "
          "Shuffled: the same lines in a fixed random order, past four copies in blocks of four copies, each block "
          "in its own order. %d rounds. The one-liners run only on the smaller sizes (%s): past them a round takes "
          "minutes and shows the same time a line.\n" % (", ".join(map(str, copies)), s["rounds"], limits))
        for order in ("sorted", "shuffled"):
            w("%s (ms, and ns a line):\n" % order.capitalize())
            cmds_here = [c for c in ["lexicut"] + PEERS if any(S.has(p[order], c) for p in series)]
            rows = []
            for p in series:
                inp = p[order]
                cells = [num(p["lines"])]
                for c in cmds_here:
                    med = S.median(inp, c) if S.has(inp, c) else None
                    cells.append("–" if med is None else "%s · %.0f" % (S.spread(inp, c), med * 1e9 / p["lines"]))
                for b in ("bare", "cat", "mawk"):
                    cells.append(ratio_text(S.ratio(inp, "lexicut", b)) if S.has(inp, b) else "–")
                bad = [c for c in cmds_here if S.has(inp, c) and S.same(inp, c) != "yes"]
                cells.append("yes" if not bad else "**no**: " + ", ".join(bad))
                rows.append(cells)
            w(table(["lines"] + [LABEL[c] for c in cmds_here] + ["lexicut/bare", "lexicut/cat", "lexicut/mawk", "same sets"],
                    rows, ["---:"] * (len(cmds_here) + 4) + ["---"]) + "\n")
        chart(S, series, os.path.join(DOC, "bench-lines.svg"))

    # -- where the time went
    w("## Where the time went\n")
    if pr:
        small, large = pr["lines"]
        w("User-space instructions a line (callgrind: a run on %s lines taken evenly from the Bulgarian list less "
          "one on %s, over the lines between; shuffled, the same lines in a fixed random order; cat and cp count "
          "their own user space only):\n" % (num(large), num(small)))
        rows = [[o] + ["%.0f" % max(0.0, pr["per_line"]["%s %s" % (c, o)]) if "%s %s" % (c, o) in pr["per_line"] else "–"
                       for c in ["lexicut"] + PEERS] for o in ("sorted", "shuffled")]
        w(table(["order"] + [LABEL[c] for c in ["lexicut"] + PEERS], rows) + "\n")
    if traces:
        w("One run of each under `strace -f -y` (calls: every call of every process, start-up and end too, over "
          "the lines) and one under `/usr/bin/time -f '%e %U %S %M'`; \"opens\": opens of files of the set, \"most "
          "open\": how many at once, \"reads open\": reads of the In File made while a file of the set was open:\n")
        rows = []
        order = [n for n in main_in + ["en-50", "empty"]]
        for inp in order:
            for c in ["lexicut"] + PEERS:
                x = traces.get("%s %s" % (c, inp))
                if not x:
                    continue
                lines = inputs[inp]["lines"]
                top = sorted(x["by_name"].items(), key=lambda kv: -kv[1])[:4]
                rows.append([inp, LABEL[c], num(x["calls"]), "%.4f" % (x["calls"] / lines) if lines else "–",
                             ", ".join("%s %s" % (k, num(n)) for k, n in top),
                             num(x["opens"]), x["most_open"], "%d of %d" % (x["reads_open"], x["reads"]),
                             "%.2f" % x["user"], "%.2f" % x["sys"], "%.2f" % x["wall"], num(x["rss_kib"])])
        w(table(["dictionary", "run", "calls", "a line", "most made", "opens", "most open", "reads open",
                 "user s", "sys s", "wall s", "peak RSS KiB"], rows,
                ["---", "---", "---:", "---:", "---", "---:", "---:", "---:", "---:", "---:", "---:", "---:"]) + "\n")
    w("User and system time of the timed rounds (medians, ms): the counts that `/usr/bin/time` prints, taken from "
      "the harness's own wait for each process. The kernel here charges a process in whole clock ticks, so a short "
      "run shows 0 or a tick or two:\n")
    rows = [[n] + ["%.1f + %.1f" % (1000 * T.median(n, c, "user"), 1000 * T.median(n, c, "sys")) if T.has(n, c) else "–"
                   for c in ["lexicut"] + PEERS] for n in main_in]
    w(table(["dictionary"] + ["%s user + sys" % LABEL[c] for c in ["lexicut"] + PEERS], rows) + "\n")
    if pr:
        for inp, prof in pr["profiles"].items():
            if not prof["total"]:
                continue
            w("Profile of lexicut on %s (%s lines; callgrind, user-space instructions by function, with what is "
              "inlined into it), %s instructions in all, %.0f a line:\n" % (
                  inp, num(inputs[inp]["lines"]), num(prof["total"]), prof["total"] / inputs[inp]["lines"]))
            rows = [["`%s`" % fn, num(n), "%.1f %%" % (100.0 * n / prof["total"])] for fn, n in prof["top"]
                    if n * 1000 >= prof["total"]]
            w(table(["function", "instructions", "share"], rows, ["---", "---:", "---:"]) + "\n")
        if pr.get("micro"):
            w("The byte path in memory (`bench/byte_path_bench.cpp`, Google Benchmark, median of the repetitions):\n")
            rows = [["`%s`" % b["name"].replace("_median", ""),
                     "%.2f" % (b["bytes_per_second"] / 1e9) if b["bytes_per_second"] else "–"] for b in pr["micro"]]
            w(table(["benchmark", "GB/s"], rows) + "\n")

    # -- hyperfine
    if hf and not hf.get("missing"):
        inp = hf["input"]
        w("## Interleaved against back to back\n")
        w("hyperfine runs each command's rounds back to back (%d runs after a warm-up, into a fresh folder each, "
          "through `sh -c`, whose start it subtracts). The same ratios, paired by run number, beside those of the "
          "interleaved rounds on %s above:\n" % (hf["rounds"], inp))

        def paired(a, b):
            rs = [x / y for x, y in zip(hf["times"][a], hf["times"][b])]
            return "%s (%s–%s)" % (ratio_text(median(rs)), ratio_text(min(rs)), ratio_text(max(rs)))

        def width(rs):
            """The middle half of the ratios over their median: one slow
            run on a busy machine moves it little."""
            rs = sorted(rs)
            q = len(rs) // 4
            return (rs[len(rs) - 1 - q] - rs[q]) / median(rs)

        rows = []
        for b in [b for b in ("cat", "bare", "mawk") if b in hf["times"]]:
            hr = [x / y for x, y in zip(hf["times"]["lexicut"], hf["times"][b])]
            ir = T.ratios(inp, "lexicut", b)
            rows.append(["lexicut/" + LABEL[b], paired("lexicut", b), "%.0f %%" % (100 * width(hr)),
                         T.ratio_spread(inp, "lexicut", b), "%.0f %%" % (100 * width(ir))])
        w(table(["ratio on " + inp, "back to back (hyperfine)", "spread", "interleaved", "spread"], rows) + "\n")
        w("Spread: how far apart the middle half of the ratios lie, over their median; the fastest and the slowest "
          "quarter are left out, so one slow run on a busy machine moves it little.\n")

    # -- the one-liners
    w("## The one-liners\n")
    w("Run in the set's folder with `LC_ALL=C`, as `mawk '…' IN`, `gawk '…' IN`, `perl -ne '…' IN` and "
      "`python3 -c '…' IN`:\n")
    w("```\n" + harness.AWK + "\n```\n")
    w("```\n" + harness.PERL + "\n```\n")
    w("```\n" + harness.PYTHON + "```\n")
    with open(os.path.join(DOC, "performance.md.new"), "w") as f:
        f.write("\n".join(page))
    os.replace(os.path.join(DOC, "performance.md.new"), os.path.join(DOC, "performance.md"))
    print("wrote " + os.path.join(DOC, "performance.md"), file=sys.stderr)


main()
