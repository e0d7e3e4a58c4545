#!/usr/bin/env bash
# Runs each fuzz target listed in fuzz/targets.txt for FUZZ_SECONDS (default 60), FUZZ_JOBS at a time (default 2),
# starting from the committed seeds and what earlier runs in this build folder found. FUZZ_TARGETS="a b" runs only
# those. Any crash, leak, hang or memory blow-up fails the run; its input is kept in build/fuzz/run/findings/.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
bin=build/fuzz/fuzzers
work=${FUZZ_WORK:-build/fuzz/run}
mkdir -p "$work/logs" "$work/findings"

# name max_len rss_limit_mb malloc_limit_mb timeout
targets=$(grep -E '^[a-z]' fuzz/targets.txt)
if [ -n "${FUZZ_TARGETS:-}" ]; then
    targets=$(echo "$targets" | grep -wE "^($(echo "$FUZZ_TARGETS" | tr ' ' '|'))")
fi

run_one() {
    local name=$1 max_len=$2 rss=$3 malloc=$4 timeout=$5
    mkdir -p "$work/corpus/$name"
    rm -f "$work/findings/$name-"*
    # Leaks are checked by libFuzzer after each input that allocated more than it freed.
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$bin/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb="$rss" -malloc_limit_mb="$malloc" -timeout="$timeout" \
        -print_final_stats=1 -artifact_prefix="$work/findings/$name-" \
        "$work/corpus/$name" "fuzz/corpus/$name" >"$work/logs/$name.log" 2>&1
    echo $? >"$work/logs/$name.status"
}
export -f run_one
export work bin seconds

echo "Fuzzing $(echo "$targets" | wc -l) targets for ${seconds}s each, $jobs at a time; logs in $work/logs"
echo "$targets" | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _

failed=0
printf '%-12s %12s %8s %6s %7s %6s %7s  %s\n' target inputs exec/s cov ft corpus rss_mb result
while read -r name _; do
    log="$work/logs/$name.log"
    status=$(cat "$work/logs/$name.status" 2>/dev/null || echo 1)
    stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
    if [ "$status" = 0 ]; then
        result=ok
    else
        failed=1
        artifact=$(sed -n 's/.*Test unit written to \(.*\)/\1/p' "$log" | tail -1)
        summary=$(grep -m1 -E 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|invariant broken|ERROR: LeakSanitizer' "$log")
        result="FOUND: ${summary:-exit status $status} -> ${artifact:-see $log}"
    fi
    printf '%-12s %12s %8s %6s %7s %6s %7s  %s\n' "$name" "$(stat number_of_executed_units)" \
        "$(stat average_exec_per_sec)" "${cov:--}" "${ft:--}" "${corp:--}" "$(stat peak_rss_mb)" "$result"
done <<<"$targets"
exit $failed
