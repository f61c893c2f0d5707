#!/usr/bin/env bash
# Measures lexicut side by side with its yardsticks and writes a report in
# markdown and a chart of time against lines:
#   gfloor  the grouped floor (bench/grouped_floor.cpp): one open per run of
#           same-file lines in a 64 KiB block, the least a grouped schedule
#           can do;
#   floor   the per-line floor (bench/floor.cpp): one open per line, the
#           yardstick of an unsorted dictionary; only on small inputs and on
#           shuffled ones, where it costs what the tool costs;
#   mawk, gawk  the awk one-liner a user would write instead (AWK_SPLIT below);
#   cat     cat IN > OUT, the plain copy of the bytes: the limit.
# Real word lists, converted to Windows-1251 DOS text, a dictionary of long
# entries and the same lines in a fixed random order. The commands take
# turns, each run into a fresh empty folder, and every ABC set is compared
# byte for byte with the grouped floor's.
#
# Usage: bench/run.sh [RUNS]    (rounds per command and dictionary, default 7)
# Environment: BENCH_BUILD        build and work folder (default build-bench)
#              BENCH_JOBS         parallel build jobs (default 4)
#              BENCH_SERIES_RUNS  rounds of the time-against-lines series (default 3)
#              BENCH_QUICK=1      smaller inputs and fewer sizes, for trying the script
#              BENCH_SVG          where the chart goes (default doc/bench-lines.svg)
# The report goes to $BENCH_BUILD/report.md.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
series_runs=${BENCH_SERIES_RUNS:-3}
quick=${BENCH_QUICK:-0}
build=$(mkdir -p "${BENCH_BUILD:-$root/build-bench}" && cd "${BENCH_BUILD:-$root/build-bench}" && pwd)
svg=${BENCH_SVG:-$root/doc/bench-lines.svg}
data=$build/data
work=$build/work
times=$build/times
report=$build/report.md
[ "$runs" -ge 3 ] || { echo "RUNS must be at least 3" >&2; exit 2; }
[ "$series_runs" -ge 1 ] || { echo "BENCH_SERIES_RUNS must be at least 1" >&2; exit 2; }
started=$SECONDS

say() { printf '\n== %s\n' "$*" >&2; }

# The split as a user would write it in awk: a table of the 59 names by first
# byte, every file held open by print >>, CR LF kept as the record separator.
# It is exact on these inputs; it does not stop at a Ctrl-Z, cut one off a
# file it appends to, split at a lone LF or leave a last line without CR LF.
AWK_SPLIT='BEGIN { RS = ORS = "\r\n"; for (i = 1; i < 256; i++) { c = sprintf("%c", i); f[c] = i >= 192 ? sprintf("%02d.txt", i % 32 + 1) : c ~ /[A-Za-z]/ ? tolower(c) ".txt" : "errors.txt" } } { c = substr($0, 1, 1); print >> (c in f ? f[c] : "errors.txt") }'

# ---- what the run needs ------------------------------------------------------
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v strace >/dev/null || need+=(strace)
command -v valgrind >/dev/null || need+=(valgrind)
command -v mawk >/dev/null || need+=(mawk)
command -v gawk >/dev/null || need+=(gawk)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/share/dict/bulgarian ] || need+=(wbulgarian)
[ -f /usr/share/dict/american-english ] || need+=(wamerican)
if [ ${#need[@]} -gt 0 ]; then
    say "installing ${need[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${need[@]}"
fi

# -g only adds the line tables that the profile below names functions by;
# the code is that of a plain Release build.
say "building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" \
    -DLEXICUT_BENCH=ON -DLEXICUT_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" >/dev/null
tool=$build/lexicut
gfloor=$build/bench/lexicut_grouped_floor
floor=$build/bench/lexicut_floor

# ---- dictionaries --------------------------------------------------------------
# A UTF-8 word list as Windows-1251 DOS text. A line that does not convert
# whole is dropped, not shortened: it is the one that changes on the way
# there and back. Prints the number of lines dropped.
to_dos() {
    local src=$1 out=$2
    iconv -c -f UTF-8 -t WINDOWS-1251 "$src" >"$out.1251" || true
    iconv -f WINDOWS-1251 -t UTF-8 "$out.1251" >"$out.back"
    awk -v back="$out.back" -v conv="$out.1251" -v out="$out" '
        { getline b < back; getline c < conv
          if ($0 == b) printf "%s\r\n", c > out; else dropped++ }
        END { print dropped + 0 }' "$src"
    rm -f "$out.1251" "$out.back"
}
# Lines taken evenly from all of a sorted dictionary: its first lines alone
# would all go to one file.
evenly() { awk -v n="$1" -v total="$(wc -l <"$2")" 'int(NR * n / total) != int((NR - 1) * n / total)' "$2"; }
# The lines in a fixed random order: a Park–Miller generator with a fixed
# seed (exact in any awk's doubles) gives each line its key.
shuffled() {
    awk 'BEGIN { s = 20250101 } { s = (s * 16807) % 2147483647; printf "%d\t%s\n", s, $0 }' "$1" |
        sort -n -k1,1 | cut -f2-
}
# 10000 as 10k, 1000000 as 1m.
short_count() { awk -v n="$1" 'BEGIN { if (n >= 1e6 && n % 1e6 == 0) printf "%dm", n / 1e6; else printf "%dk", n / 1000 }'; }

say "preparing the dictionaries in $data"
mkdir -p "$data"
dropped_en=$(to_dos /usr/share/dict/american-english "$data/en.dic")
dropped_bg=$(to_dos /usr/share/dict/bulgarian "$data/bg.dic")
cat "$data/bg.dic" "$data/bg.dic" "$data/bg.dic" "$data/bg.dic" >"$data/bg4.dic"
"$build/bench/lexicut_long_entries" 2000 5000 50000 >"$data/long.dic"
: >"$data/empty.dic"

# The inputs: the main table, the sizes of the series (sorted and shuffled),
# the big sorted input of the targets, the shuffled one, and the one traced
# for the calls of the worst case.
if [ "$quick" = 1 ]; then
    counts="10000 30000 100000"
    big=bg-100k
    shuffled_main=bg-30k-shuf
    profiled=bg-100k
    main_inputs="en $big long $shuffled_main"
else
    counts="10000 30000 100000 300000 1000000"
    big=bg4
    shuffled_main=bg-150k-shuf
    profiled=bg
    main_inputs="en bg $big long $shuffled_main"
fi
traced_shuffled=bg-30k-shuf
sorted_series=()
for n in 1000 $counts 30000 150000; do
    name=bg-$(short_count "$n")
    [ -f "$data/$name.dic" ] && continue
    src=$data/bg.dic
    [ "$n" -le "$(wc -l <"$src")" ] || src=$data/bg4.dic
    evenly "$n" "$src" >"$data/$name.dic"
done
for n in $counts; do sorted_series+=("bg-$(short_count "$n")"); done
[ "$quick" = 1 ] || sorted_series+=(bg4)
shuffled_series=()
for name in "${sorted_series[@]}" bg-30k bg-150k; do
    [ -f "$data/$name-shuf.dic" ] || shuffled "$data/$name.dic" >"$data/$name-shuf.dic"
done
for name in "${sorted_series[@]}"; do shuffled_series+=("$name-shuf"); done

lines_of() { wc -l <"$data/$1.dic" | tr -d ' '; }
bytes_of() { wc -c <"$data/$1.dic" | tr -d ' '; }
# How often the file changes from one line to the next: how sorted a
# dictionary is (the table of AWK_SPLIT).
changes_of() {
    awk 'BEGIN { for (i = 1; i < 256; i++) { c = sprintf("%c", i); f[c] = i >= 192 ? sprintf("%02d.txt", i % 32 + 1) : c ~ /[A-Za-z]/ ? tolower(c) ".txt" : "errors.txt" } }
         { c = substr($0, 1, 1); k = c in f ? f[c] : "errors.txt"; if (NR > 1 && k != p) n++; p = k }
         END { print n + 0 }' "$data/$1.dic"
}

# ---- timed runs ----------------------------------------------------------------
# One run of a command in a folder, appended to $times/LABEL as
# "wall user sys peak_kib". Wall time is taken around /usr/bin/time, which
# costs every command the same.
run_one() {
    local cmd=$1 dic=$2 dir=$3 label=$4
    (
        cd "$dir"
        t0=$EPOCHREALTIME
        case $cmd in
        tool) /usr/bin/time -v -o "$times/last" "$tool" "$dic" >/dev/null ;;
        gfloor) /usr/bin/time -v -o "$times/last" "$gfloor" "$dic" >/dev/null ;;
        floor) /usr/bin/time -v -o "$times/last" "$floor" "$dic" >/dev/null ;;
        mawk | gawk) /usr/bin/time -v -o "$times/last" "$cmd" "$AWK_SPLIT" "$dic" ;;
        cat) /usr/bin/time -v -o "$times/last" cat "$dic" >copy.dic ;;
        esac
        t1=$EPOCHREALTIME
        awk -v t0="$t0" -v t1="$t1" -F': ' '
            /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
            END { printf "%.6f %s %s %s\n", t1 - t0, u, s, m }' "$times/last" >>"$times/$label"
    )
}

# Every ABC set is compared with the grouped floor's: $times/NAME.CMD.diff
# gets a line per round, 1 where it differs.
compare_sets() {
    local label=$1 cmd=$2
    if diff -r -q "$work/$cmd" "$work/gfloor" >/dev/null; then
        echo 0 >>"$times/$label.diff"
    else
        echo 1 >>"$times/$label.diff"
        echo "ABC sets of $cmd and the grouped floor differ: $label" >&2
    fi
}
# "yes", or "NO (k of n)" when k rounds differed; "–" when not run.
same_cell() {
    local f=$times/$1.diff
    [ -f "$f" ] || { echo "–"; return; }
    awk '{ n++; k += $1 } END { if (k == 0) print "yes"; else printf "NO (%d of %d)\n", k, n }' "$f"
}

# The per-line floor only where it is worth its minutes: small inputs, and
# shuffled ones, where every line changes file.
floor_max_lines=${BENCH_FLOOR_MAX_LINES:-110000}
floor_max_shuffled=${BENCH_FLOOR_MAX_SHUFFLED:-1000000}
cmds_for() {
    local name=$1 n
    n=$(lines_of "$name")
    local list="tool gfloor"
    if [ "$n" -le "$floor_max_lines" ] || { [[ $name == *-shuf ]] && [ "$n" -le "$floor_max_shuffled" ]; }; then
        list+=" floor"
    fi
    echo "$list mawk gawk cat"
}

# measure NAME ROUNDS SECOND: ROUNDS rounds; in each the commands take turns
# (the first one moves on by one every round), each into a fresh empty
# folder. With SECOND=yes every command but cat then runs again into the set
# it has just filled. Every round compares the sets.
measure() {
    local name=$1 rounds=$2 second=$3
    [ -f "$times/$name.tool" ] && return 0
    local -a cmds
    read -r -a cmds <<<"$(cmds_for "$name")"
    local dic=$data/$name.dic k=${#cmds[@]}
    say "measuring $name: $(lines_of "$name") lines, $rounds rounds of ${cmds[*]} ($((SECONDS - started)) s so far)"
    for ((r = 0; r < rounds; r++)); do
        local -a order=()
        for ((i = 0; i < k; i++)); do order+=("${cmds[(r + i) % k]}"); done
        for cmd in "${order[@]}"; do
            rm -rf "${work:?}/$cmd" && mkdir -p "$work/$cmd"
            run_one "$cmd" "$dic" "$work/$cmd" "$name.$cmd"
        done
        for cmd in "${cmds[@]}"; do
            case $cmd in gfloor | cat) ;; *) compare_sets "$name.$cmd" "$cmd" ;; esac
        done
        cmp -s "$work/cat/copy.dic" "$dic" || echo "cat did not copy $name" >&2
        [ "$second" = yes ] || continue
        for cmd in "${order[@]}"; do
            [ "$cmd" = cat ] && continue
            run_one "$cmd" "$dic" "$work/$cmd" "$name.$cmd.second"
        done
        for cmd in "${cmds[@]}"; do
            case $cmd in gfloor | cat) ;; *) compare_sets "$name.$cmd.second" "$cmd" ;; esac
        done
    done
}

rm -rf "$times" "$work" && mkdir -p "$times" "$work"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for name in $main_inputs; do
    case $name in en | bg | long) measure "$name" "$runs" yes ;; *) measure "$name" "$runs" no ;; esac
done
measure bg-1k "$runs" no
for name in "${sorted_series[@]}" "${shuffled_series[@]}"; do
    measure "$name" "$series_runs" no
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- dictionaries poured one after the other -------------------------------------
# Into one folder per command: the English list, then the shuffled lines,
# then the long entries. Between the first two, every file of the set of
# lexicut and of the floors is given a Ctrl-Z at its end, as another program
# might leave it: the next run must cut it. awk knows nothing of the mark, so
# its set is compared with one the grouped floor pours without marks.
say "pouring dictionaries one after the other into one set"
pour() {
    local folder=$1 cmd=$2 mark=$3
    rm -rf "${work:?}/$folder" && mkdir -p "$work/$folder"
    local i=0
    for name in en "$traced_shuffled" long; do
        if [ "$i" -eq 1 ] && [ "$mark" = yes ]; then
            for f in "$work/$folder"/*.txt; do printf '\032' >>"$f"; done
        fi
        run_one "$cmd" "$data/$name.dic" "$work/$folder" "pour.$folder"
        i=$((i + 1))
    done
}
pour gfloor gfloor yes
for cmd in tool floor; do
    pour "$cmd" "$cmd" yes
    compare_sets "poured.$cmd" "$cmd"
done
mv "$work/gfloor" "$work/gfloor.marked"
pour gfloor gfloor no
for cmd in mawk gawk; do
    pour "$cmd" "$cmd" no
    compare_sets "poured.$cmd" "$cmd"
done

# ---- system calls ----------------------------------------------------------------
# strace -c -f of one run: "name calls" per line of its summary.
trace_counts() {
    local cmd=$1 dic=$2 dir=$3 out=$4
    local -a exe
    case $cmd in
    tool) exe=("$tool") ;;
    gfloor) exe=("$gfloor") ;;
    floor) exe=("$floor") ;;
    mawk | gawk) exe=("$cmd" "$AWK_SPLIT") ;;
    esac
    (cd "$dir" && strace -c -f -o "$out.raw" "${exe[@]}" "$dic" >/dev/null)
    awk '/^-/ { table = !table; next }
         table && $NF != "total" && $NF != "syscall" { print $NF, $4 }' "$out.raw" >"$out"
}

# A run on an empty dictionary gives the calls of start-up and end, which
# are taken off. The per-line floor is traced only where it is timed.
say "counting system calls (strace -c -f)"
syscall_rows=()
for cmd in tool gfloor floor mawk; do
    rm -rf "${work:?}/$cmd" && mkdir -p "$work/$cmd"
    trace_counts "$cmd" "$data/empty.dic" "$work/$cmd" "$times/empty.$cmd.calls"
done
for name in en "$big" long "$traced_shuffled"; do
    for cmd in tool gfloor floor mawk; do
        [[ " $(cmds_for "$name") " == *" $cmd "* ]] || continue
        rm -rf "${work:?}/$cmd" && mkdir -p "$work/$cmd"
        trace_counts "$cmd" "$data/$name.dic" "$work/$cmd" "$times/$name.$cmd.calls"
        syscall_rows+=("$name.$cmd")
    done
done
# Calls of one name (or of every name, for "all") in the run ROW
# (dictionary.command), start-up and end taken off.
calls_of() {
    local row=$1 call=$2 cmd=${1##*.}
    awk -v c="$call" '
        FNR == NR { if (c == "all" || $1 == c) base += $2; next }
        c == "all" || $1 == c { calls += $2 }
        END { printf "%d", calls - base }' "$times/empty.$cmd.calls" "$times/$row.calls"
}
per_line() { awk -v c="$(calls_of "$1" "$2")" -v n="$(lines_of "${1%.*}")" 'BEGIN { printf "%.3f", c / n }'; }
# Calls on the files of the set per open of one of them (all but the reads
# of the In File), and reads of the In File per 64 KiB of it.
per_open() {
    awk -v all="$(calls_of "$1" all)" -v r="$(calls_of "$1" read)" -v o="$(calls_of "$1" openat)" \
        'BEGIN { if (o > 0) printf "%.2f", (all - r) / o; else print "–" }'
}
reads_per_block() { awk -v r="$(calls_of "$1" read)" -v b="$(bytes_of "${1%.*}")" 'BEGIN { printf "%.2f", r * 65536 / b }'; }
lines_per_open() {
    awk -v o="$(calls_of "$1" openat)" -v n="$(lines_of "${1%.*}")" 'BEGIN { if (o > 0) printf "%.1f", n / o; else print "–" }'
}

# ---- user-space instructions -----------------------------------------------------
# callgrind counts every instruction the process runs outside the kernel; the
# difference between 100k and 10k lines leaves out the start-up.
say "counting instructions (callgrind)"
instructions() {
    local dic=$1
    shift
    rm -rf "${work:?}/cg" && mkdir -p "$work/cg"
    (cd "$work/cg" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" "$dic" 2>&1 >/dev/null) |
        awk '/Collected :/ { print $NF }'
}
ir_per_line() {
    local small big_ir
    small=$(instructions "$data/bg-10k.dic" "$@")
    big_ir=$(instructions "$data/bg-100k.dic" "$@")
    awk -v s="$small" -v b="$big_ir" 'BEGIN { printf "%.0f", (b - s) / 90000 }'
}
ir_tool=$(ir_per_line "$tool")
ir_gfloor=$(ir_per_line "$gfloor")
ir_floor=$(ir_per_line "$floor")
ir_mawk=$(ir_per_line mawk "$AWK_SPLIT")

# The profile of the byte path on sorted input, from one run of the tool:
# the instructions of each function by itself (what is inlined into it
# counted in it). The byte path is the translations and the copies of
# lines: the functions named below, whatever comes from dos_text.cpp or
# byte_words.h, and the library's memcpy, memmove and memchr.
say "profiling the byte path (callgrind, $profiled)"
byte_path_functions='^(crlf_to_lf|lf_to_crlf|copy_through_lf|LineReader::read_line|LineAppender::append_line)$|^(__)?mem(cpy|move|chr|rchr)'
byte_path_files='dos_text[.]cpp|byte_words[.]h'
rm -rf "${work:?}/cg" && mkdir -p "$work/cg"
(cd "$work/cg" && valgrind --tool=callgrind --callgrind-out-file="$times/profile.out" "$tool" "$data/$profiled.dic" >/dev/null 2>&1)
# "instructions<TAB>of them byte path<TAB>function" per function, summed
# over the files its code comes from, most first.
callgrind_annotate --inclusive=no --auto=no --threshold=100 "$times/profile.out" 2>/dev/null |
    awk -v re="$byte_path_functions" -v files="$byte_path_files" '
        /file:function/ { table = 1; next }
        table && /^-/ { next }
        table && !/^ *[0-9,]+ \( *[0-9.]+%\) / { table = 0 }
        table {
            ir = $1; gsub(",", "", ir)
            f = $0; sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", f); sub(/ *\[[^]]*\] *$/, "", f); sub(/ +$/, "", f)
            i = index(f, ":"); file = substr(f, 1, i - 1); f = substr(f, i + 1)
            pre = ""
            if (index(f, "(anonymous namespace)::") == 1) { pre = "(anonymous namespace)::"; f = substr(f, length(pre) + 1) }
            sub(/\(.*$/, "", f); f = pre f
            sum[f] += ir
            if (f ~ re || file ~ files) bp[f] += ir }
        END { for (f in sum) printf "%d\t%d\t%s\n", sum[f], bp[f], f }' | sort -t "$(printf '\t')" -k1,1nr >"$times/profile"
profile_total=$(callgrind_annotate --inclusive=no --auto=no "$times/profile.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
profile_byte_path=$(awk -F '\t' '{ s += $2 } END { print s + 0 }' "$times/profile")
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? 100 * a / b : 0) }'; }

# ---- user time around system calls ---------------------------------------------
say "timing bare system calls"
bare_calls=4000000
for ((r = 0; r < runs; r++)); do
    /usr/bin/time -v -o "$times/last" "$build/bench/lexicut_bare_calls" "$bare_calls"
    awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print 0, u, s, 0 }' "$times/last" >>"$times/bare"
done

# ---- byte path -----------------------------------------------------------------
say "micro benchmarks of the byte path"
"$build/bench/lexicut_byte_path_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$times/byte_path.csv" --benchmark_out_format=csv >/dev/null 2>"$times/byte_path.err"
# "name GB/s" of the medians, GB being 10^9 bytes.
awk -F, '$1 ~ /_median"$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); printf "%s %.2f\n", $1, $6 / 1e9 }' \
    "$times/byte_path.csv" >"$times/byte_path"
gbps() { awk -v n="$1" '$1 == n { print $2 }' "$times/byte_path"; }

# ---- figures -------------------------------------------------------------------
# Column COL of a times file: median, min, max.
stat_of() {
    sort -g -k"$2,$2" "$1" | awk -v c="$2" '
        { v[NR] = $c }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%s %s %s\n", m, v[1], v[NR] }'
}
median_of() { stat_of "$1" "$2" | cut -d' ' -f1; }
ms() { awk -v s="$1" 'BEGIN { if (s < 0.1) printf "%.1f", s * 1000; else printf "%.0f", s * 1000 }'; }
has() { [ -f "$times/$1" ]; }
wall_cell() {
    has "$1" || { echo "–"; return; }
    local m lo hi
    read -r m lo hi < <(stat_of "$times/$1" 1)
    echo "$(ms "$m") ($(ms "$lo")–$(ms "$hi"))"
}
wall_of() { median_of "$times/$1" 1; }
# The ratio of two commands' wall times round by round (they ran next to each
# other), as median, min and max: less swayed by the load of the machine
# drifting than a ratio of medians. With "short", the median alone.
paired_ratio() {
    { has "$1" && has "$2"; } || { echo "–"; return; }
    paste -d' ' "$times/$1" "$times/$2" | awk '{ print $1 / $5 }' | sort -g |
        awk -v short="${3:-}" '{ v[NR] = $1 }
             END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                   if (short != "") printf "%.3f\n", m
                   else printf "%.3f (%.3f–%.3f)\n", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
per_second() { has "$2" || { echo "–"; return; }; awk -v n="$(lines_of "$1")" -v s="$(wall_of "$2")" 'BEGIN { printf "%.0f", n / s }'; }
ns_line_of() { has "$1" || { echo "–"; return; }; awk -v n="$(lines_of "${1%%.*}")" -v s="$(wall_of "$1")" 'BEGIN { printf "%.0f", s * 1e9 / n }'; }
user_per_sys() { awk -v u="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.2f", u / s; else print "–" }'; }
user_sys_of() { user_per_sys "$(median_of "$times/$1" 2)" "$(median_of "$times/$1" 3)"; }
rss_of() { median_of "$times/$1" 4; }
mb_of() { awk -v b="$(bytes_of "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
# yes or no for an awk condition on the variables a, b and c.
check() { awk -v a="$2" -v b="${3:-0}" -v c="${4:-0}" "BEGIN { print ($1) ? \"yes\" : \"no\" }"; }
tool_names="tool gfloor floor mawk gawk cat"
label_of() {
    case $1 in
    tool) echo lexicut ;; gfloor) echo "grouped floor" ;; floor) echo "per-line floor" ;; *) echo "$1" ;;
    esac
}

# ---- the chart -----------------------------------------------------------------
say "drawing $svg"
series_file() {
    local out=$1
    shift
    {
        echo "lines lexicut grouped-floor per-line-floor mawk gawk cat"
        for name in "$@"; do
            printf '%s' "$(lines_of "$name")"
            for cmd in $tool_names; do
                if has "$name.$cmd"; then printf ' %s' "$(wall_of "$name.$cmd")"; else printf ' NaN'; fi
            done
            echo
        done
    } >"$out"
}
series_file "$times/series-sorted.dat" "${sorted_series[@]}"
series_file "$times/series-shuffled.dat" "${shuffled_series[@]}"
mkdir -p "$(dirname "$svg")"
gnuplot <<EOF
set terminal svg size 1000,440 font "sans,12" background rgb "white"
set output "$svg"
set multiplot layout 1,2 title "Wall time against lines (Bulgarian word list, Windows-1251 DOS text; median of $series_runs rounds)"
set logscale xy
set format x "%.0s%c"
set format y "%g"
set xlabel "lines"
set ylabel "wall time, s"
set grid
set key below
set key autotitle columnhead
set style data linespoints
set title "sorted: lines taken evenly from the list"
plot for [i=2:7] "$times/series-sorted.dat" using 1:i pointsize 0.8 lw 1.5
set title "shuffled: the same lines in a fixed random order"
plot for [i=2:7] "$times/series-shuffled.dat" using 1:i pointsize 0.8 lw 1.5
unset multiplot
EOF

# ---- report --------------------------------------------------------------------
say "writing $report"
{
    echo "Measured with \`bench/run.sh $runs\`$([ "$quick" = 1 ] && echo " (BENCH_QUICK=1)") on $(date -u +%Y-%m-%d), $series_runs rounds of the series:"
    echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores,"
    echo "Linux $(uname -r), $(df -T "$work" | awk 'NR == 2 { print $2 }') file system, load average $load_before before and $load_after after."
    echo "The whole run took $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s."
    echo "Wall times are medians, with the fastest and the slowest run in brackets, in ms; \"per round\" ratios are"
    echo "medians of the ratios of two runs next to each other in one round (min–max in brackets)."
    echo "The word lists are Debian's, in Windows-1251 with CR LF: $dropped_en lines of the English list"
    echo "and $dropped_bg of the Bulgarian one do not convert and are left out."
    echo
    r_mawk=$(paired_ratio "$big.tool" "$big.mawk" short)
    r_gfloor=$(paired_ratio "$big.tool" "$big.gfloor" short)
    r_floor=$(paired_ratio "$shuffled_main.tool" "$shuffled_main.floor" short)
    r_cat=$(paired_ratio "$big.tool" "$big.cat" short)
    opens=$(per_line "$big.tool" openat)
    rss_small=$(rss_of bg-1k.tool)
    rss_big=$(rss_of "$big.tool")
    all_same=yes
    for f in "$times"/*.diff; do grep -q 1 "$f" && all_same=no; done
    echo "| target | measured | met |"
    echo "|---|---|---|"
    echo "| $big: lexicut ≤ 1/4 of mawk's time (per round, median) | lexicut/mawk $r_mawk | $(check 'a <= 0.25' "$r_mawk") |"
    echo "| $big: lexicut ≤ 1.25 × the grouped floor | lexicut/grouped floor $r_gfloor | $(check 'a <= 1.25' "$r_gfloor") |"
    echo "| $big: ≤ 0.01 opens of set files per line (strace) | $opens | $(check 'a <= 0.01' "$opens") |"
    echo "| $shuffled_main: lexicut ≤ 1.10 × the per-line floor | lexicut/per-line floor $r_floor | $(check 'a <= 1.10' "$r_floor") |"
    echo "| $big: lexicut/cat (reported) | $r_cat | – |"
    echo "| every ABC set byte-equal to the grouped floor's, also poured one after the other | tables below | $all_same |"
    echo "| peak RSS < 4 MiB, 1,000 and $(lines_of "$big") lines within 64 KiB | $rss_small and $rss_big KiB | $(check 'a < 4096 && b < 4096 && a - b <= 64 && b - a <= 64' "$rss_small" "$rss_big") |"
    echo
    echo "Wall time (ms):"
    echo
    echo "| dictionary | lines | MB | changes of file | lexicut | grouped floor | per-line floor | mawk | gawk | cat |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for name in $main_inputs; do
        row="| $name | $(lines_of "$name") | $(mb_of "$name") | $(changes_of "$name") |"
        for cmd in $tool_names; do row+=" $(wall_cell "$name.$cmd") |"; done
        echo "$row"
    done
    echo
    echo "lexicut's time over each yardstick's, per round:"
    echo
    echo "| dictionary | /grouped floor | /per-line floor | /mawk | /gawk | /cat |"
    echo "|---|---:|---:|---:|---:|---:|"
    for name in $main_inputs; do
        row="| $name |"
        for cmd in gfloor floor mawk gawk cat; do row+=" $(paired_ratio "$name.tool" "$name.$cmd") |"; done
        echo "$row"
    done
    echo
    echo "Lines per second, and whether the ABC set is byte-equal to the grouped floor's in every round:"
    echo
    echo "| dictionary | lexicut | grouped floor | per-line floor | mawk | gawk | same set: lexicut | per-line floor | mawk | gawk |"
    echo "|---|---:|---:|---:|---:|---:|---|---|---|---|"
    for name in $main_inputs; do
        row="| $name |"
        for cmd in tool gfloor floor mawk gawk; do row+=" $(per_second "$name" "$name.$cmd") |"; done
        for cmd in tool floor mawk gawk; do row+=" $(same_cell "$name.$cmd") |"; done
        echo "$row"
    done
    echo
    echo "A second run into the set that the first one filled (the files then hold every line twice), ms:"
    echo
    echo "| dictionary | lexicut, 1st | lexicut, 2nd | grouped floor, 1st | grouped floor, 2nd | mawk, 2nd | same set: lexicut | per-line floor | mawk | gawk |"
    echo "|---|---:|---:|---:|---:|---:|---|---|---|---|"
    for name in en bg long; do
        has "$name.tool.second" || continue
        row="| $name | $(wall_cell "$name.tool") | $(wall_cell "$name.tool.second") | $(wall_cell "$name.gfloor") | $(wall_cell "$name.gfloor.second") | $(wall_cell "$name.mawk.second") |"
        for cmd in tool floor mawk gawk; do row+=" $(same_cell "$name.$cmd.second") |"; done
        echo "$row"
    done
    echo
    echo "Poured one after the other into one folder (en, $traced_shuffled, long; a Ctrl-Z put at the end of every file"
    echo "after the first, except for awk, compared with the grouped floor poured the same way without marks):"
    echo "lexicut $(same_cell poured.tool), per-line floor $(same_cell poured.floor), mawk $(same_cell poured.mawk), gawk $(same_cell poured.gawk)."
    echo
    for kind in sorted shuffled; do
        if [ "$kind" = sorted ]; then list=("${sorted_series[@]}"); else list=("${shuffled_series[@]}"); fi
        echo "Time against lines, $kind (ms, and ns per line), $series_runs rounds:"
        echo
        echo "| lines | lexicut | ns/line | grouped floor | ns/line | per-line floor | ns/line | mawk | ns/line | gawk | cat | lexicut/grouped floor | lexicut/mawk | same sets |"
        echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
        for name in "${list[@]}"; do
            same=yes
            for cmd in tool floor mawk gawk; do
                has "$name.$cmd.diff" && grep -q 1 "$times/$name.$cmd.diff" && same=NO
            done
            echo "| $(lines_of "$name") | $(wall_cell "$name.tool") | $(ns_line_of "$name.tool") |" \
                "$(wall_cell "$name.gfloor") | $(ns_line_of "$name.gfloor") | $(wall_cell "$name.floor") | $(ns_line_of "$name.floor") |" \
                "$(wall_cell "$name.mawk") | $(ns_line_of "$name.mawk") | $(wall_cell "$name.gawk") | $(wall_cell "$name.cat") |" \
                "$(paired_ratio "$name.tool" "$name.gfloor" short) | $(paired_ratio "$name.tool" "$name.mawk" short) | $same |"
        done
        echo
    done
    echo "The chart: \`$(realpath --relative-to="$root" "$svg" 2>/dev/null || echo "$svg")\`."
    echo
    echo "System calls per line (strace -c -f, less those of a run on an empty dictionary):"
    echo
    echo "| run | openat | newfstatat | pread64 | write | close | flock | ftruncate | read | all | lines per open | calls per open | reads per 64 KiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for row in "${syscall_rows[@]}"; do
        cells=""
        for c in openat newfstatat pread64 write close flock ftruncate read all; do
            cells+=" $(per_line "$row" "$c") |"
        done
        echo "| ${row%.*}, $(label_of "${row##*.}") |$cells $(lines_per_open "$row") | $(per_open "$row") | $(reads_per_block "$row") |"
    done
    echo
    echo "\"calls per open\": the calls on the files of the set per open of one of them, that is per group of lines."
    echo
    echo "Profile of lexicut on $profiled ($(lines_of "$profiled") lines, sorted; callgrind, instructions in user space"
    echo "by function, each with what is inlined into it): the byte path — the translations and the copies"
    echo "of lines — is $(share "$profile_byte_path" "$profile_total") % of $profile_total instructions"
    echo "($(awk -v a="$profile_total" -v n="$(lines_of "$profiled")" 'BEGIN { printf "%.0f", a / n }') per line)."
    echo
    echo "| function | instructions | share | of them byte path |"
    echo "|---|---:|---:|---:|"
    awk -F '\t' -v total="$profile_total" '
        $2 > 0 || shown < 12 { printf "| `%s` | %d | %.1f %% | %d |\n", $3, $1, 100 * $1 / total, $2; if ($2 == 0) shown++ }
        ' "$times/profile" | head -n 30
    echo
    echo "User-space instructions per line (callgrind, 100k less 10k lines, sorted): lexicut $ir_tool,"
    echo "grouped floor $ir_gfloor, per-line floor $ir_floor, mawk $ir_mawk."
    echo
    echo "User and system time (medians, s), and peak resident memory (/usr/bin/time -v, median, KiB):"
    echo
    echo "| dictionary | lexicut user | sys | grouped floor user | sys | mawk user | sys | lexicut peak RSS | grouped floor | mawk |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for name in bg-1k $main_inputs; do
        row="| $name |"
        for cmd in tool gfloor mawk; do row+=" $(median_of "$times/$name.$cmd" 2) | $(median_of "$times/$name.$cmd" 3) |"; done
        echo "$row $(rss_of "$name.tool") | $(rss_of "$name.gfloor") | $(rss_of "$name.mawk") |"
    done
    echo
    echo "$bare_calls bare system calls (getppid): user $(median_of "$times/bare" 2) s, system $(median_of "$times/bare" 3) s."
    echo
    echo "Byte path in memory, 100 MiB (Google Benchmark, median of 5, GB/s = 10^9 bytes/s):"
    echo
    echo "| benchmark | short lines | of memcpy | long lines | of memcpy |"
    echo "|---|---:|---:|---:|---:|"
    while read -r b _; do
        case $b in */short) ;; *) continue ;; esac
        b=${b%/short}
        s=$(gbps "$b/short")
        l=$(gbps "$b/long")
        echo "| $b | $s | $(ratio "$s" "$(gbps copy/short)") | $l | $(ratio "$l" "$(gbps copy/long)") |"
    done <"$times/byte_path"
    echo
    echo "The awk one-liner, run as \`LC_ALL=C mawk '…' IN\` and \`LC_ALL=C gawk '…' IN\` in the set's folder:"
    echo
    echo '```'
    echo "$AWK_SPLIT"
    echo '```'
} >"$report"
cat "$report"
say "done in $((SECONDS - started)) s"
