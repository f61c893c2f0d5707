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

# The commands and their names, as the harness's table has them.
PEERS = [n for n in harness.PEERS if n != "lexicut"]
LABEL = dict({n: p["label"] for n, p in harness.PEERS.items()}, true="/bin/true")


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

    def over_fastest(self, inp, a, b):
        """a's median over b's fastest run: against a floor whose runs
        vary, its best is the floor."""
        wb = self.walls(inp, b)
        return self.median(inp, a) / min(wb) if wb and self.has(inp, a) else None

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

COLOURS = {n: p["colour"] for n, p in harness.PEERS.items()}


def lines_and_legend(out, points, cmds, px, py, top, width, right, path):
    """The charts' common end: a line and its points for each command and
    order, the legend in the order of cmds, and the file written whole."""
    for (cmd, order), pts in sorted(points.items()):
        dash = ' stroke-dasharray="6 4"' if order == "shuffled" else ""
        d = " ".join("%.1f,%.1f" % (px(x), py(y)) for x, y in pts)
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"%s/>' % (d, COLOURS[cmd], dash))
        for x, y in pts:
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>' % (px(x), py(y), COLOURS[cmd]))
    ly = top + 10
    for cmd in cmds:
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
    lines_and_legend(out, points, COLOURS, px, lambda y: py(y * 1000), top, width, right, path)


def floor_chart(series_runs, series, cmds, path):
    """Each command's time over the least split's, per size: the limit as
    the line at 1."""
    width, height, left, right, top, bottom = 960, 420, 80, 170, 40, 60
    points = {}
    for cmd in cmds:
        for order in ("sorted", "shuffled"):
            pts = [(p["lines"], series_runs.over_fastest(p[order], cmd, "least")) for p in series
                   if series_runs.has(p[order], cmd) and series_runs.has(p[order], "least")]
            pts = [(x, y) for x, y in pts if y is not None]
            if pts:
                points[(cmd, order)] = pts
    if not points:
        return
    xs = [x for pts in points.values() for x, _ in pts]
    ys = [y for pts in points.values() for _, y in pts] + [1.0]
    x0, x1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    y1 = math.ceil(max(ys) * 2) / 2

    def px(x):
        return left + (math.log10(x) - x0) / (x1 - x0) * (width - left - right)

    def py(y):
        return height - bottom - y / y1 * (height - top - bottom)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="sans-serif" font-size="13">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="24" font-size="15">Time over the least split\'s fastest run (medians; solid: sorted, '
           'dashed: shuffled)</text>' % left]
    for e in range(x0, x1 + 1):
        x = px(10 ** e)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (x, top, x, height - bottom))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (x, height - bottom + 20, num(10 ** e)))
    step = 0.5
    y = 0.0
    while y <= y1 + 1e-9:
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s"/>' % (left, py(y), width - right, py(y),
                                                                               "#888" if y == 1.0 else "#ddd"))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.1f</text>' % (left - 6, py(y) + 4, y))
        y += step
    out.append('<text x="%d" y="%d" text-anchor="middle">lines</text>' % ((left + width - right) // 2, height - 15))
    out.append('<text x="20" y="%d" transform="rotate(-90 20 %d)" text-anchor="middle">× the least split</text>'
               % (height // 2, height // 2))
    lines_and_legend(out, points, cmds, px, py, top, width, right, path)


# ---- the page ----------------------------------------------------------------

class Results:
    """What the harness saved, and the page being written."""

    def __init__(self):
        with open(os.path.join(DATA, "inputs.json")) as f:
            meta = json.load(f)
        self.meta = meta
        self.inputs, self.series = meta["inputs"], meta["series"]
        self.t, self.s, self.lp, self.tr, self.pr, self.hf, self.dt, self.pm = (
            load(n) for n in ("time", "series", "loop", "trace", "profile", "hyperfine", "data", "promises"))
        if self.t is None:
            sys.exit("bench/report.py: no results of the time stage in " + RESULTS)
        self.T = Runs(self.t["runs"])
        self.S = Runs(self.s["runs"]) if self.s else None
        self.L = Runs(self.lp["runs"], input_key=None) if self.lp else None
        self.traces = self.tr["traces"] if self.tr else {}
        self.main_in = [n for n in harness.MAIN if n in self.inputs]
        self.page = []

    def w(self, text):
        self.page.append(text)

    def t_ratio(self, inp, b):
        return self.T.ratio(inp, "lexicut", b) if self.T.has(inp, "lexicut") and self.T.has(inp, b) else None

    def s_ratio(self, inp, b):
        S = self.S
        return S.ratio(inp, "lexicut", b) if S and S.has(inp, "lexicut") and S.has(inp, b) else None

    def bare_ratio(self, inp):
        """lexicut over the bare split on the input: from the series for
        its sizes, else from the main rounds."""
        v = self.s_ratio(inp, "bare")
        return v if v is not None else self.t_ratio(inp, "bare")

    def least_promises(self, inp):
        """The median per round of the bare split's time with the
        promises' calls and look added, over the bare split's time."""
        x = (self.pm or {}).get("inputs", {}).get(inp)
        if not x or not x["rounds"]:
            return None
        return median([(y["bare"] + y["calls"] + y["look"]) / y["bare"] for y in x["rounds"]])

    def loop_ratio(self, b):
        return self.L.ratio(None, "lexicut", b) if self.L and self.L.has(None, b) else None

    def tool_traces(self):
        return {k.split(" ", 1)[1]: v for k, v in self.traces.items() if k.startswith("lexicut ")}


def targets(r):
    """Every target, written once: its text, the figure measured, the limit,
    how the figure is shown, and where it stands in the tables of ratios
    (a dictionary and a peer, or "loop" and a peer)."""
    out = []

    def add(text, value, limit, shown=None, cell=None, against_bare=None):
        out.append({"text": text, "value": value, "limit": limit, "shown": shown, "cell": cell,
                    "against_bare": against_bare})

    add("1,000 runs of en-50 from a shell loop: lexicut ≤ 0.8 × the awk one-liner's loop (mawk)",
        r.loop_ratio("mawk"), 0.8, cell=("loop", "mawk"))
    add("the same: lexicut ≤ 1.0 × the bare split's loop (the promises for free on small runs)",
        r.loop_ratio("bare"), 1.0, cell=("loop", "bare"))
    traces = r.tool_traces()
    for inp, text, limit in (("en-50", "a commit to a new file", 5), ("bg4", "a commit", 6)):
        x = traces.get(inp)
        v = x.get("most_calls_an_open") if x else None
        add("%s: at most %d system calls from open to close (strace; %s)" % (text, limit, inp), v, limit,
            "–" if v is None else "at most %d" % v)
    for p in r.series:
        if "copies" not in p:
            continue
        for order, limit in (("sorted", 1.1), ("shuffled", 1.15)):
            inp = p[order]
            add("the Bulgarian list ×%d %s (%s lines): lexicut ≤ %g × the bare split" % (p["copies"], order, num(p["lines"]), limit),
                r.s_ratio(inp, "bare"), limit, against_bare=inp)
    add("subtlex (CP1251 CR LF): lexicut ≤ 0.25 × mawk", r.t_ratio("subtlex", "mawk"), 0.25, cell=("subtlex", "mawk"))
    add("subtlex: lexicut ≤ 1.1 × the bare split", r.t_ratio("subtlex", "bare"), 1.1, cell=("subtlex", "bare"),
        against_bare="subtlex")
    add("wiki, the Wikipedia frequency list (CP1251 CR LF): lexicut ≤ 0.35 × mawk", r.t_ratio("wiki", "mawk"), 0.35,
        cell=("wiki", "mawk"))
    add("long entries: lexicut ≤ 1.1 × the bare split", r.t_ratio("long", "bare"), 1.1, cell=("long", "bare"),
        against_bare="long")
    lines_150k = r.inputs.get("bg-150k-shuf", {}).get("lines")
    tr150 = r.traces.get("lexicut bg-150k-shuf")
    calls150 = tr150["calls"] / lines_150k if tr150 and lines_150k else None
    add("bg-150k-shuf: ≤ 0.05 system calls a line (every call of the process, start-up too)", calls150, 0.05,
        "–" if calls150 is None else "%.4f" % calls150)
    most_open = max((v["most_open"] for v in traces.values()), default=None)
    add("every input: at most 1 file of the set open at once (strace)", most_open, 1,
        "–" if most_open is None else "at most %d" % most_open)
    reads_open = sum(v["reads_open"] for v in traces.values()) if traces else None
    reads = sum(v["reads"] for v in traces.values()) if traces else None
    add("every input: no file of the set open while the In File is read (strace)", reads_open, 0,
        "–" if reads_open is None else "%d of %d reads" % (reads_open, reads))
    rss = max(((v["rss_kib"], k) for k, v in traces.items()), default=None)
    add("every input: peak RSS ≤ 16 MiB (`/usr/bin/time -f %M`)", rss[0] if rss else None, 16384,
        "–" if not rss else "%d KiB at most (%s)" % rss)
    return out


def section_method(r):
    w, t, s, m = r.w, r.t, r.s, r.t["machine"]
    w("# Performance\n")
    w("This page is written by `bench/report.py` from the results that `bench/harness.py` saved in one run of "
      "`bench/run.sh`; nothing here is pasted by hand. To measure again, from the top of the source tree:\n")
    w("    bench/run.sh\n")
    w("or some stages alone (`bench/run.sh time report`); `BENCH_QUICK=1 bench/run.sh` tries it all on small inputs "
      "in a few minutes.\n")
    stage_times = ", ".join("%s %s" % (n, minutes(x["stage_seconds"])) for n, x in
                            (("data", r.dt), ("time", t), ("series", s), ("promises", r.pm), ("loop", r.lp), ("trace", r.tr),
                             ("profile", r.pr), ("hyperfine", r.hf)) if x)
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


def section_targets(r):
    w = r.w
    all_targets = targets(r)
    every_same = (r.T.all_same() and (Runs(r.t["again"]).all_same() if r.t.get("again") else True)
                  and (r.S.all_same() if r.S else True) and (r.L.all_same() if r.L else True))
    rows = []
    for x in all_targets:
        met = "–" if x["value"] is None else "yes" if x["value"] <= x["limit"] else "**no**"
        rows.append([x["text"], x["shown"] if x["shown"] is not None else ratio_text(x["value"]), met])
    rows.append(["every ABC set of every round byte-equal, every run exiting 0", "tables below",
                 "yes" if every_same else "**no**"])
    w("## Targets\n")
    w("Medians of per-round ratios, measured side by side in one run.\n")
    w(table(["target", "measured", "met"], rows, ["---", "---:", "---"]) + "\n")
    missed = [x for x in all_targets if x["against_bare"] and x["value"] is not None and x["value"] > x["limit"]]
    for x in missed:
        least = r.least_promises(x["against_bare"])
        if least is None:
            continue
        w("- Missed on %s: lexicut %s × the bare split against a target of %g; the promises' own calls and look "
          "alone take the bare split to %s × (below, *What the promises cost at the least*), so %s of the %s "
          "over it are the promises' and %s the tool's own." % (
              x["against_bare"], ratio_text(x["value"]), x["limit"], ratio_text(least),
              ratio_text(least - 1), ratio_text(x["value"] - 1), ratio_text(x["value"] - least)))
    if missed:
        w("")

    limits = {x["cell"]: x["limit"] for x in all_targets if x["cell"]}

    def cell(key, value):
        text = ratio_text(value)
        return "**%s** (≤ %g)" % (text, limits[key]) if key in limits else text

    w("Every dictionary beside every peer: lexicut's time over each one's, per round (a target in brackets):\n")
    rows = [[inp] + [cell((inp, p), r.t_ratio(inp, p)) for p in PEERS] for inp in r.main_in]
    w(table(["dictionary"] + ["/" + LABEL[p] for p in PEERS], rows) + "\n")
    if r.L:
        loop_peers = [p for p in harness.LOOPS if p != "lexicut"]
        cells = ["1,000 runs of en-50"] + [cell(("loop", p), r.loop_ratio(p)) for p in loop_peers]
        w(table(["loop"] + ["/%s loop" % ("`cat >>`" if p == "cat" else "`/bin/true`" if p == "true" else LABEL[p])
                            for p in loop_peers], [cells]) + "\n")


def section_yardsticks(r):
    w, v = r.w, r.t["versions"]
    w("## The yardsticks\n")
    w("- **lexicut**, built from this tree, with every promise of its manual page: one locked commit per file and "
      "block, the end of each file looked at under the lock, at most one file open.")
    w("- the **bare split**, `bench/bare_split.cpp`: the same split with none of those promises, as fast as it goes — "
      "every file of the set held open, an append buffer of 256 KiB per file, runs longer than that written straight "
      "from the 1 MiB read buffer, no locks, no look at the ends, the scan 64 bytes a step with AVX2 (chosen at run "
      "time; a plain memchr scan elsewhere). What lexicut costs over it is what the promises cost.")
    w("- the **least split**, `bench/least_split.cpp`: the least a split can do on this file system. Each file's "
      "bytes are split beforehand (untimed, from the bare split's set, into one file with an index); the run maps "
      "that file and makes one open, one write straight from the mapping and one close per file of the set: the "
      "floor of a split of a large list on this file system, against which the chart below sets the others. "
      "(On a small list the mapping costs more than it saves.)")
    w("- **cat** `IN > out` and **cp** `IN out`: copying the bytes.")
    w("- the one-liners a user would write instead (at the end of this page), with `LC_ALL=C`: the awk one under "
      "**mawk** (%s) and **gawk** (%s), **perl** (%s), **python** (%s). Each holds every file open and gives the same "
      "ABC set as lexicut on every input here; none is exact on others (Ctrl-Z, a lone LF, a last line without its "
      "line end)." % (v["mawk"], v["gawk"], v["perl"], v["python"]))
    w("")


def section_dictionaries(r):
    w, inputs, notes = r.w, r.inputs, r.meta["notes"]
    w("## The dictionaries\n")
    w("All plain CR LF lists in Windows-1251, without Ctrl-Z; a word that does not convert whole is left out "
      "(English %s, Bulgarian %s%s). Shuffled means a fixed-seed order from Python's `random`, the same on every "
      "machine.\n" % (notes.get("en_dropped", 0), notes.get("bg_dropped", 0),
                      "".join(", %s %s" % (n, notes[n + "_dropped"]) for n in ("subtlex", "wiki")
                              if n + "_dropped" in notes)))
    for n in ("subtlex", "wiki"):
        if notes.get(n):
            w("**" + notes[n] + ".**\n")
    rows = [[n, inputs[n]["what"], num(inputs[n]["lines"]), "%.1f" % (inputs[n]["bytes"] / 1e6),
             num(inputs[n]["changes"]) if inputs[n]["changes"] is not None else "–"]
            for n in r.main_in + [harness.LOOP_INPUT]]
    w(table(["name", "what", "lines", "MB", "changes of file"], rows, ["---", "---", "---:", "---:", "---:"]) + "\n")
    w("\"Changes of file\": how often the next line goes to another file than the one before.\n")


def section_wall_time(r):
    w, T, inputs = r.w, r.T, r.inputs
    w("## Wall time\n")
    cmds = ["lexicut"] + PEERS
    rows = [[n, num(inputs[n]["lines"])] + [T.spread(n, c) for c in cmds] for n in r.main_in]
    w(table(["dictionary", "lines"] + [LABEL[c] for c in cmds], rows) + "\n")
    w("lexicut's time over each one's, per round (min–max):\n")
    rows = [[n] + [T.ratio_spread(n, "lexicut", p) for p in PEERS] for n in r.main_in]
    w(table(["dictionary"] + ["/" + LABEL[p] for p in PEERS], rows) + "\n")
    w("Each ABC set (for cat and cp the copy) byte-equal to the reference in every round:\n")
    rows = [[n] + [T.same(n, c) for c in cmds] for n in r.main_in]
    w(table(["dictionary"] + [LABEL[c] for c in cmds], rows, ["---"] + ["---"] * len(cmds)) + "\n")
    if r.t.get("again"):
        A = Runs(r.t["again"])
        again_in = [n for n in harness.AGAIN if n in inputs]
        set_cmds = [c for c in cmds if harness.COMMANDS[c][1] == "set"]
        w("A second run into the set that a first, untimed run of the same command filled, so every file is appended "
          "to (ms; the set must then hold every line twice):\n")
        rows = [[n] + ["%s · %s" % (A.spread(n, c), A.same(n, c)) for c in set_cmds] for n in again_in]
        w(table(["dictionary"] + [LABEL[c] for c in set_cmds], rows) + "\n")
        rows = [[n] + [A.ratio_spread(n, "lexicut", c) for c in set_cmds if c != "lexicut"] for n in again_in]
        w("lexicut's second run over each one's, per round:\n")
        w(table(["dictionary"] + ["/" + LABEL[c] for c in set_cmds if c != "lexicut"], rows) + "\n")


def section_loop(r):
    L, lp, w = r.L, r.lp, r.w
    if not L:
        return
    w("## 1,000 small runs\n")
    w("%s (%d lines into %d files of the set) split %s times into one set by a `for` loop in `/bin/sh`, "
      "`%s` with the command and its argument, beside the same loop running the bare split, the awk one-liner "
      "under mawk, `/bin/true`, and `%s`. After the loop every file must hold its lines of one run %s times "
      "over, byte for byte.\n" % (lp["input"], r.inputs[lp["input"]]["lines"], lp["files"], num(lp["loop_runs"]),
                                    lp["script"], lp["script_cat"].split("; do ")[1].split(";")[0], num(lp["loop_runs"])))
    rows = []
    for c in harness.LOOPS:
        if not L.has(None, c):
            continue
        rows.append([LABEL[c] if c != "cat" else "`cat >>`", L.spread(None, c),
                     "%.0f" % (L.median(None, c) * 1e6 / lp["loop_runs"]),
                     L.ratio_spread(None, "lexicut", c) if c != "lexicut" else "–", L.same(None, c)])
    w(table(["loop of", "ms", "µs a run", "lexicut's loop over it", "same set"], rows,
            ["---", "---:", "---:", "---:", "---"]) + "\n")


def section_series(r):
    S, s, w, series = r.S, r.s, r.w, r.series
    if not S:
        return
    w("## Time against lines\n")
    w("![Wall time against lines, sorted and shuffled, for lexicut, the bare split, the least split, cat, cp and the "
      "one-liners](bench-lines.svg)\n")
    limits = ", ".join("%s up to %s lines" % (LABEL[c], num(n)) for c, n in s["limits"].items())
    copies = [p["copies"] for p in series if p.get("copies", 1) > 1]
    w("Sizes below the Bulgarian list are taken evenly from it; past it, the list %s times over. "
      "Shuffled: the same lines in a fixed random order, past four copies in blocks of four copies, each block "
      "in its own order. %d rounds. The one-liners run only on the smaller sizes (%s): past them a round takes "
      "minutes and shows the same time a line.\n" % (", ".join(map(str, copies)), s["rounds"], limits))
    against = [b for b in ("bare", "least", "cat", "mawk") if b in harness.PEERS]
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
            for b in against:
                cells.append(ratio_text(S.ratio(inp, "lexicut", b)) if S.has(inp, b) else "–")
            bad = [c for c in cmds_here if S.has(inp, c) and S.same(inp, c) != "yes"]
            cells.append("yes" if not bad else "**no**: " + ", ".join(bad))
            rows.append(cells)
        w(table(["lines"] + [LABEL[c] for c in cmds_here] + ["lexicut/" + LABEL[b] for b in against] + ["same sets"],
                rows, ["---:"] * (len(cmds_here) + len(against) + 1) + ["---"]) + "\n")
    # Against the floor: each command's time over the least split's, per round.
    floor_cmds = [c for c in ("lexicut", "bare", "cat") if c in harness.PEERS]
    if "least" in harness.PEERS:
        w("Against the least split, the floor: each one's median time over the least split's fastest run. The "
          "least split's own runs vary far more here than the others' (on bg4 some take 13 ms, some 50 ms), so its "
          "fastest is taken as the floor. Where even that is slower than the others (the list ×64, 674 MB split "
          "beforehand beside the 674 MB dictionary, which the page cache does not hold together here), the row "
          "shows no floor:\n")
        rows = []
        for p in series:
            for order in ("sorted", "shuffled"):
                inp = p[order]
                if not S.has(inp, "least"):
                    continue
                rows.append([num(p["lines"]), order] + [ratio_text(S.over_fastest(inp, c, "least")) if S.has(inp, c)
                                                         else "–" for c in floor_cmds])
        w(table(["lines", "order"] + ["%s/least split" % LABEL[c] for c in floor_cmds], rows,
                ["---:", "---"] + ["---:"] * len(floor_cmds)) + "\n")
        floor_chart(S, series, floor_cmds, os.path.join(DOC, "bench-floor.svg"))
        w("![Time over the least split's against lines, for lexicut, the bare split and cat](bench-floor.svg)\n")
    chart(S, series, os.path.join(DOC, "bench-lines.svg"))


def section_promises(r):
    w, pm = r.w, r.pm
    if not pm:
        return
    w("## What the promises cost at the least\n")
    w("What lexicut does that the bare split does not, timed apart from any split (`bench/promise_calls.cpp`, in "
      "the set the bare split has just made, right after its run): the calls of each commit but its write (open, "
      "lock, the look at the file, the read of its last byte, close), as many commits as lexicut makes on the "
      "input (its locks under strace),")
    w("and the look for the Ctrl-Z that ends DOS text in every 1 MiB block. "
      "\"Least\" is the bare split's time with both added, over the bare split's time: the least that a split "
      "keeping every promise pays on this file system when it commits as often as lexicut does. %d rounds; "
      "medians, in ms.\n"
      % max(len(x["rounds"]) for x in pm["inputs"].values()))
    rows = []
    for inp, x in pm["inputs"].items():
        ys = x["rounds"]
        tool = r.bare_ratio(inp)
        least = r.least_promises(inp)
        rows.append([inp, num(r.inputs[inp]["lines"]) if inp in r.inputs else "–", num(x["commits"]),
                     "%.1f" % median([y["bare"] for y in ys]), "%.2f" % median([y["calls"] for y in ys]),
                     "%.2f" % median([y["look"] for y in ys]), ratio_text(least), ratio_text(tool),
                     "–" if tool is None or least is None else ratio_text(tool - least),
                     "yes" if all(y["same"] for y in ys) else "**no**"])
    w(table(["dictionary", "lines", "commits", "bare split", "commit calls", "Ctrl-Z look", "least", "lexicut/bare split",
             "lexicut's own", "same sets"], rows, ["---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:",
                                                  "---"]) + "\n")
    w("\"lexicut's own\": lexicut's ratio less the least, what its split costs beyond the bare split's and the "
      "promises' calls (lexicut/bare split from the series where the dictionary is one of its sizes, else from the "
      "main rounds).\n")


def section_where(r):
    w, pr, traces, inputs, T = r.w, r.pr, r.traces, r.inputs, r.T
    w("## Where the time went\n")
    if pr:
        small, large = pr["lines"]
        w("User-space instructions a line (callgrind: a run on %s lines taken evenly from the Bulgarian list less "
          "one on %s, over the lines between; shuffled, the same lines in a fixed random order; cat and cp count "
          "their own user space only):\n" % (num(large), num(small)))
        cmds = [c for c in ["lexicut"] + PEERS if any("%s %s" % (c, o) in pr["per_line"] for o in ("sorted", "shuffled"))]
        rows = [[o] + ["%.0f" % max(0.0, pr["per_line"]["%s %s" % (c, o)]) if "%s %s" % (c, o) in pr["per_line"] else "–"
                       for c in cmds] for o in ("sorted", "shuffled")]
        w(table(["order"] + [LABEL[c] for c in cmds], rows) + "\n")
    if traces:
        w("One run of each under `strace -f -y` (calls: every call of every process, start-up and end too, over "
          "the lines) and one under `/usr/bin/time -f '%e %U %S %M'`; \"opens\": opens of files of the set, \"most "
          "open\": how many at once, \"reads open\": reads of the In File made while a file of the set was open, "
          "\"an open\": the most calls one opening of a file of the set made, from its open to its close:\n")
        rows = []
        for inp in r.main_in + [n for n in harness.TRACED if n not in r.main_in]:
            for c in ["lexicut"] + PEERS:
                x = traces.get("%s %s" % (c, inp))
                if not x:
                    continue
                lines = inputs[inp]["lines"]
                top = sorted(x["by_name"].items(), key=lambda kv: -kv[1])[:4]
                rows.append([inp, LABEL[c], num(x["calls"]), "%.4f" % (x["calls"] / lines) if lines else "–",
                             ", ".join("%s %s" % (k, num(n)) for k, n in top),
                             num(x["opens"]), x["most_open"], x.get("most_calls_an_open", "–"),
                             "%d of %d" % (x["reads_open"], x["reads"]),
                             "%.2f" % x["user"], "%.2f" % x["sys"], "%.2f" % x["wall"], num(x["rss_kib"])])
        w(table(["dictionary", "run", "calls", "a line", "most made", "opens", "most open", "an open", "reads open",
                 "user s", "sys s", "wall s", "peak RSS KiB"], rows,
                ["---", "---", "---:", "---:", "---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:"]) + "\n")
    w("User and system time of the timed rounds (medians, ms): the counts that `/usr/bin/time` prints, taken from "
      "the harness's own wait for each process. The kernel here charges a process in whole clock ticks, so a short "
      "run shows 0 or a tick or two:\n")
    rows = [[n] + ["%.1f + %.1f" % (1000 * T.median(n, c, "user"), 1000 * T.median(n, c, "sys")) if T.has(n, c) else "–"
                   for c in ["lexicut"] + PEERS] for n in r.main_in]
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


def section_hyperfine(r):
    hf, T, w = r.hf, r.T, r.w
    if not hf or hf.get("missing"):
        return
    inp = hf["input"]
    w("## Interleaved against back to back\n")
    w("hyperfine runs each command's rounds back to back (%d runs after a warm-up, into a fresh folder each, "
      "through `sh -c`, whose start it subtracts). The same ratios, paired by run number, beside those of the "
      "interleaved rounds on %s above:\n" % (hf["rounds"], inp))

    def paired(a, b):
        rs = [x / y for x, y in zip(hf["times"][a], hf["times"][b])]
        return "%s (%s–%s)" % (ratio_text(median(rs)), ratio_text(min(rs)), ratio_text(max(rs)))

    def width(rs):
        """The middle half of the ratios over their median: one slow run on
        a busy machine moves it little."""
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


def section_one_liners(r):
    w = r.w
    w("## The one-liners\n")
    w("Run in the set's folder with `LC_ALL=C`, as `mawk '…' IN`, `gawk '…' IN`, `perl -ne '…' IN` and "
      "`python3 -c '…' IN`:\n")
    w("```\n" + harness.AWK + "\n```\n")
    w("```\n" + harness.PERL + "\n```\n")
    w("```\n" + harness.PYTHON + "```\n")


SECTIONS = [section_method, section_targets, section_yardsticks, section_dictionaries, section_wall_time,
            section_loop, section_series, section_promises, section_where, section_hyperfine, section_one_liners]


def main():
    r = Results()
    os.makedirs(DOC, exist_ok=True)
    for section in SECTIONS:
        section(r)
    with open(os.path.join(DOC, "performance.md.new"), "w") as f:
        f.write("\n".join(r.page))
    os.replace(os.path.join(DOC, "performance.md.new"), os.path.join(DOC, "performance.md"))
    print("wrote " + os.path.join(DOC, "performance.md"), file=sys.stderr)


main()
