#!/usr/bin/env bash
# Measures lexicut side by side with its yardsticks and writes a report in
# markdown: the floor of the one-file-per-line design (bench/floor.cpp), and
# cat as the plain byte copy. Real word lists, converted to Windows-1251 DOS
# text, and a dictionary of long entries; the commands take turns, each run
# into a fresh empty folder.
#
# Usage: bench/run.sh [RUNS]    (RUNS per command and dictionary, default 7)
# Environment: BENCH_BUILD  build and work folder (default build-bench)
#              BENCH_JOBS   parallel build jobs (default 4)
# The report goes to $BENCH_BUILD/report.md.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
build=$(mkdir -p "${BENCH_BUILD:-$root/build-bench}" && cd "${BENCH_BUILD:-$root/build-bench}" && pwd)
data=$build/data
work=$build/work
times=$build/times
report=$build/report.md
[ "$runs" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 2; }

say() { printf '\n== %s\n' "$*" >&2; }

# ---- what the run needs ------------------------------------------------------
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v strace >/dev/null || need+=(strace)
command -v valgrind >/dev/null || need+=(valgrind)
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

say "building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLEXICUT_BENCH=ON -DLEXICUT_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" >/dev/null
tool=$build/lexicut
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

say "preparing the dictionaries in $data"
mkdir -p "$data"
dropped_en=$(to_dos /usr/share/dict/american-english "$data/en.dic")
dropped_bg=$(to_dos /usr/share/dict/bulgarian "$data/bg.dic")
# The smaller dictionaries take lines evenly from all of the Bulgarian list,
# which is sorted: its first lines would all go to one file.
bg_lines=$(wc -l <"$data/bg.dic")
for n in 1000 10000 100000 800000; do
    awk -v n="$n" -v total="$bg_lines" 'int(NR * n / total) != int((NR - 1) * n / total)' \
        "$data/bg.dic" >"$data/bg-$((n / 1000))k.dic"
done
"$build/bench/lexicut_long_entries" 2000 5000 50000 >"$data/long.dic"

lines_of() { wc -l <"$data/$1.dic" | tr -d ' '; }
bytes_of() { wc -c <"$data/$1.dic" | tr -d ' '; }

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
        floor) /usr/bin/time -v -o "$times/last" "$floor" "$dic" >/dev/null ;;
        cat) /usr/bin/time -v -o "$times/last" cat "$dic" >copy.dic ;;
        esac
        t1=$EPOCHREALTIME
        awk -v t0="$t0" -v t1="$t1" -F': ' '
            /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
            END { printf "%.6f %s %s %s\n", t1 - t0, u, s, m }' "$times/last" >>"$times/$label"
    )
}

# The ABC sets of the tool and of the floor must be the same, byte for byte.
same_sets() {
    if diff -r "$work/tool" "$work/floor" >/dev/null; then
        echo yes
    else
        echo "NO"
        echo "ABC sets differ for $1 ($2)" >&2
    fi
}

# measure NAME "CMDS" SECOND: RUNS rounds; in each the commands take turns
# (the first one moves on by one every round), each into a fresh empty
# folder. With SECOND=yes the tool and the floor then run again into the set
# they have just filled. The first round also compares the two sets.
declare -A equal_first equal_second
measure() {
    local name=$1 second=$3
    local -a cmds
    read -r -a cmds <<<"$2"
    local dic=$data/$name.dic k=${#cmds[@]}
    say "measuring $name: $(lines_of "$name") lines, $runs rounds of ${cmds[*]}"
    for ((r = 0; r < runs; r++)); do
        local -a order=()
        for ((i = 0; i < k; i++)); do order+=("${cmds[(r + i) % k]}"); done
        for cmd in "${order[@]}"; do
            rm -rf "${work:?}/$cmd" && mkdir -p "$work/$cmd"
            run_one "$cmd" "$dic" "$work/$cmd" "$name.$cmd"
        done
        if [ "$r" -eq 0 ]; then equal_first[$name]=$(same_sets "$name" "first run"); fi
        [ "$second" = yes ] || continue
        for cmd in "${order[@]}"; do
            [ "$cmd" = cat ] && continue
            run_one "$cmd" "$dic" "$work/$cmd" "$name.$cmd.second"
        done
        if [ "$r" -eq 0 ]; then equal_second[$name]=$(same_sets "$name" "second run"); fi
    done
}

# Column COL of a times file: median, min, max.
stat_of() {
    sort -g -k"$2,$2" "$1" | awk -v c="$2" '
        { v[NR] = $c }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%s %s %s\n", m, v[1], v[NR] }'
}
median_of() { stat_of "$1" "$2" | cut -d' ' -f1; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
wall_cell() {
    local m lo hi
    read -r m lo hi < <(stat_of "$times/$1" 1)
    echo "$(ms "$m") ($(ms "$lo")–$(ms "$hi"))"
}
# The ratio of two commands' wall times round by round (they ran next to each
# other), as median, min and max: less swayed by the load of the machine
# drifting than a ratio of medians.
paired_ratio() {
    paste -d' ' "$times/$1" "$times/$2" | awk '{ print $1 / $5 }' | sort -g |
        awk '{ v[NR] = $1 }
             END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                   printf "%.3f (%.3f–%.3f)\n", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
user_per_sys() { awk -v u="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.2f", u / s; else print "–" }'; }
ns_per_line() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", s * 1e9 / n }'; }

rm -rf "$times" "$work" && mkdir -p "$times" "$work"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
measure en "tool floor cat" yes
measure bg "tool floor cat" yes
measure long "tool floor cat" yes
for d in bg-1k bg-10k bg-100k bg-800k; do
    measure "$d" "tool floor" no
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- system calls per line -----------------------------------------------------
# strace -c -f of one run: "name calls" per line of its summary.
trace_counts() {
    local cmd=$1 dic=$2 dir=$3 out=$4
    local exe=$tool
    if [ "$cmd" = floor ]; then exe=$floor; fi
    (cd "$dir" && strace -c -f -o "$out.raw" "$exe" "$dic" >/dev/null)
    awk '/^-/ { table = !table; next }
         table && $NF != "total" && $NF != "syscall" { print $NF, $4 }' "$out.raw" >"$out"
}

# Tracing slows every call down many times, so the Bulgarian list is traced
# in 100,000 of its lines. A run on an empty dictionary gives the calls of
# start-up and end, which are taken off.
say "counting system calls (strace -c -f)"
: >"$data/empty.dic"
syscall_rows=()
for name in empty en bg-100k long; do
    for cmd in tool floor; do
        rm -rf "${work:?}/$cmd" && mkdir -p "$work/$cmd"
        trace_counts "$cmd" "$data/$name.dic" "$work/$cmd" "$times/$name.$cmd.calls"
        [ "$name" = empty ] || syscall_rows+=("$name.$cmd")
        if [ "$name" = bg-100k ]; then
            trace_counts "$cmd" "$data/$name.dic" "$work/$cmd" "$times/$name.$cmd.second.calls"
            syscall_rows+=("$name.$cmd.second")
        fi
    done
done
# Calls of one name (or of every name, for "all") per line of the run ROW
# (dictionary.command[.second]), start-up and end taken off.
per_line() {
    local row=$1 call=$2 name=${1%%.*} cmd
    cmd=${row#*.}
    cmd=${cmd%%.*}
    awk -v c="$call" -v n="$(lines_of "$name")" '
        FNR == NR { if (c == "all" || $1 == c) base += $2; next }
        c == "all" || $1 == c { calls += $2 }
        END { printf "%.3f", (calls - base) / n }' "$times/empty.$cmd.calls" "$times/$row.calls"
}

# ---- user-space instructions per line ------------------------------------------
# callgrind counts every instruction the process runs outside the kernel; the
# difference between 100k and 10k lines leaves out the start-up.
say "counting instructions (callgrind)"
instructions() {
    local exe=$1 dic=$2
    rm -rf "${work:?}/cg" && mkdir -p "$work/cg"
    (cd "$work/cg" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$exe" "$dic" 2>&1 >/dev/null) |
        awk '/Collected :/ { print $NF }'
}
ir_per_line() {
    local small big
    small=$(instructions "$1" "$data/bg-10k.dic")
    big=$(instructions "$1" "$data/bg-100k.dic")
    awk -v s="$small" -v b="$big" 'BEGIN { printf "%.0f", (b - s) / 90000 }'
}
ir_tool=$(ir_per_line "$tool")
ir_floor=$(ir_per_line "$floor")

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

# ---- report --------------------------------------------------------------------
wall_of() { median_of "$times/$1" 1; }
ns_line_of() { ns_per_line "$(lines_of "${1%%.*}")" "$(wall_of "$1")"; }
user_sys_of() { user_per_sys "$(median_of "$times/$1" 2)" "$(median_of "$times/$1" 3)"; }
rss_of() { median_of "$times/$1" 4; }
# yes or no for an awk condition on the variables a, b and c.
check() { awk -v a="$2" -v b="${3:-0}" -v c="${4:-0}" "BEGIN { print ($1) ? \"yes\" : \"no\" }"; }

say "writing $report"
{
    echo "Measured with \`bench/run.sh $runs\` on $(date -u +%Y-%m-%d):"
    echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores,"
    echo "Linux $(uname -r), $(df -T "$work" | awk 'NR == 2 { print $2 }') file system, load average $load_before before and $load_after after."
    echo "Wall times are medians of $runs runs, with the fastest and the slowest in brackets, in ms."
    echo "The word lists are Debian's, in Windows-1251 with CR LF: $dropped_en lines of the English list"
    echo "and $dropped_bg of the Bulgarian one do not convert and are left out."
    echo
    r_en=$(paired_ratio en.tool en.floor | cut -d' ' -f1)
    r_bg=$(paired_ratio bg.tool bg.floor | cut -d' ' -f1)
    c_full=$(per_line bg-100k.tool.second all)
    c_read=$(per_line bg-100k.tool.second read)
    us_tool=$(user_sys_of bg.tool)
    us_floor=$(user_sys_of bg.floor)
    us_bare=$(user_sys_of bare)
    rss_small=$(rss_of bg-1k.tool)
    rss_big=$(rss_of bg-800k.tool)
    ns10=$(ns_line_of bg-10k.tool)
    ns100=$(ns_line_of bg-100k.tool)
    ns800=$(ns_line_of bg-800k.tool)
    slowest=$(for b in read_translation line_reader write_translation line_appender; do
        gbps "$b/short"; gbps "$b/long"; done | sort -g | head -n 1)
    echo "| target | measured | met |"
    echo "|---|---|---|"
    echo "| lexicut/floor ≤ 1.10 on the word lists (per round, median) | en $r_en, bg $r_bg | $(check 'a <= 1.10 && b <= 1.10' "$r_en" "$r_bg") |"
    echo "| ≤ 5 calls per line into an existing file | $c_full (of which $c_read reading the In File) | $(check 'a - b <= 5.0005' "$c_full" "$c_read") |"
    echo "| user time ≤ 1/10 of system time | user/sys $us_tool (floor $us_floor, bare system calls $us_bare) | $(check 'a <= 0.1' "$us_tool") |"
    echo "| peak RSS < 4 MiB, 1,000 and 800,000 lines within 64 KiB | $rss_small and $rss_big KiB | $(check 'a < 4096 && b < 4096 && a - b <= 64 && b - a <= 64' "$rss_small" "$rss_big") |"
    echo "| time linear in the lines: no more per line for more lines | $ns10, $ns100, $ns800 ns/line at 10k, 100k, 800k | $(check 'b <= 1.1 * a && c <= 1.1 * a' "$ns10" "$ns100" "$ns800") |"
    echo "| byte path ≥ 1 GB/s | slowest $slowest GB/s (tables below) | $(check 'a >= 1' "$slowest") |"
    echo
    echo "| dictionary | lines | MB | lexicut | floor | cat | lexicut/floor | per round | lines/s lexicut | lines/s floor | same ABC set |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    for name in en bg long; do
        n=$(lines_of "$name")
        t=$(wall_of "$name.tool")
        f=$(wall_of "$name.floor")
        mb=$(awk -v b="$(bytes_of "$name")" 'BEGIN { printf "%.1f", b / 1e6 }')
        echo "| $name | $n | $mb | $(wall_cell "$name.tool") | $(wall_cell "$name.floor") | $(wall_cell "$name.cat") |" \
            "$(ratio "$t" "$f") | $(paired_ratio "$name.tool" "$name.floor") | $(per_second "$n" "$t") | $(per_second "$n" "$f") |" \
            "${equal_first[$name]} |"
    done
    echo
    echo "A second run into the set that the first one filled (the files then hold every line once):"
    echo
    echo "| dictionary | lexicut, 1st | lexicut, 2nd | 2nd/1st | floor, 1st | floor, 2nd | 2nd/1st | same ABC set |"
    echo "|---|---:|---:|---:|---:|---:|---:|---|"
    for name in en bg long; do
        echo "| $name | $(wall_cell "$name.tool") | $(wall_cell "$name.tool.second") |" \
            "$(ratio "$(wall_of "$name.tool.second")" "$(wall_of "$name.tool")") |" \
            "$(wall_cell "$name.floor") | $(wall_cell "$name.floor.second") |" \
            "$(ratio "$(wall_of "$name.floor.second")" "$(wall_of "$name.floor")") | ${equal_second[$name]} |"
    done
    echo
    echo "Time against the number of lines (lines taken evenly from the Bulgarian list):"
    echo
    echo "| lines | lexicut | ns/line | floor | ns/line | lexicut/floor | per round |"
    echo "|---:|---:|---:|---:|---:|---:|---:|"
    for name in bg-10k bg-100k bg-800k; do
        echo "| $(lines_of "$name") | $(wall_cell "$name.tool") | $(ns_line_of "$name.tool") |" \
            "$(wall_cell "$name.floor") | $(ns_line_of "$name.floor") | $(ratio "$(wall_of "$name.tool")" "$(wall_of "$name.floor")") |" \
            "$(paired_ratio "$name.tool" "$name.floor") |"
    done
    echo
    echo "System calls per line (strace -c -f, less those of a run on an empty dictionary):"
    echo
    echo "| run | openat | newfstatat | pread64 | write | close | flock | ftruncate | read | all |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for row in "${syscall_rows[@]}"; do
        label=${row#*.}
        label=${label/.second/, into the full set}
        cells=""
        for c in openat newfstatat pread64 write close flock ftruncate read all; do
            cells+=" $(per_line "$row" "$c") |"
        done
        echo "| ${row%%.*}, ${label/tool/lexicut} |$cells"
    done
    echo
    echo "User and system time (medians, s), and peak resident memory (/usr/bin/time -v, median, KiB):"
    echo
    echo "| dictionary | lexicut user | lexicut sys | user/sys | floor user | floor sys | user/sys | lexicut peak RSS | floor peak RSS |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for name in bg-1k en bg bg-800k long; do
        echo "| $name | $(median_of "$times/$name.tool" 2) | $(median_of "$times/$name.tool" 3) | $(user_sys_of "$name.tool") |" \
            "$(median_of "$times/$name.floor" 2) | $(median_of "$times/$name.floor" 3) | $(user_sys_of "$name.floor") |" \
            "$(rss_of "$name.tool") | $(rss_of "$name.floor") |"
    done
    echo
    echo "$bare_calls bare system calls (getppid): user $(median_of "$times/bare" 2) s, system $(median_of "$times/bare" 3) s."
    echo "User-space instructions per line (callgrind, 100k less 10k lines): lexicut $ir_tool, floor $ir_floor."
    echo
    echo "Byte path in memory, 100 MiB (Google Benchmark, median of 5, GB/s = 10^9 bytes/s):"
    echo
    echo "| benchmark | short lines | of memcpy | long lines | of memcpy |"
    echo "|---|---:|---:|---:|---:|"
    for b in copy read_translation one_pass_yardstick line_reader write_translation line_appender; do
        s=$(gbps "$b/short")
        l=$(gbps "$b/long")
        echo "| $b | $s | $(ratio "$s" "$(gbps copy/short)") | $l | $(ratio "$l" "$(gbps copy/long)") |"
    done
} >"$report"
cat "$report"
