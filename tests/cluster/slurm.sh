#!/bin/bash
# velmora-cli as the tasks of a real Slurm array job on a one-node cluster
# started here (tests/cluster/slurm-cluster.sh): the copies are those of a
# local run, byte for byte, the merged reports count them, and a task
# cancelled midway is finished by a resubmission that scales exactly the
# files it left.
#
#   tests/cluster/slurm.sh VELMORA_CLI SOURCE_DIR
#
# Exit status 77 (skipped) with the reason when the machine cannot run a
# cluster (not root, Slurm or munge not installed).
set -euo pipefail

cli=$(realpath "$1")
source_dir=$(realpath "$2")
sbatch_script="$source_dir/scripts/slurm/velmora-array.sbatch"
summary="$source_dir/scripts/report-summary"
tasks=4
width=200

# shellcheck source=tests/cluster/slurm-cluster.sh
source "$source_dir/tests/cluster/slurm-cluster.sh"
status=0
start_cluster || status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
work="$cluster_dir/work"
mkdir -p "$work/data" "$work/reference"
export VELMORA_CLI="$cli"

fail() {
  echo "FAILED: $*"
  show_cluster_logs
  exit 1
}

# A few hundred files in six folders, each name used once: JPEGs large
# enough to take a moment, every committed reader fixture (some of them
# broken on purpose), cut files and text files.
make_files() {
  local n=0 box fixture i
  next_name() {
    n=$((n + 1))
    box="$work/data/box-$((n % 6))"
    mkdir -p "$box"
    printf -v name '%s/item-%04d' "$box" "$n"
  }
  "$cli" scale --width 1400 --output-dir "$work" "$source_dir/assets/sample.bmp" > /dev/null
  for i in $(seq 90); do
    next_name
    cp "$work/sample 1400x1050.jpg" "$name.jpg"
  done
  for i in 1 2; do
    for fixture in "$source_dir"/tests/fixtures/*/* "$source_dir/assets/sample.bmp"; do
      next_name
      cp "$fixture" "$name.${fixture##*.}"
    done
  done
  for i in $(seq 20); do
    next_name
    head -c 3000 "$work/sample 1400x1050.jpg" > "$name.jpg"
    next_name
    echo "not a picture $i" > "$name.txt"
  done
  rm "$work/sample 1400x1050.jpg"
}
make_files

# Three large pictures at the end of the list, all in one task's shard (the
# dry run tells which): that task is still busy when it is cancelled.
victim=2
mkdir -p "$work/data/large"
"$cli" scale --width 8000 --output-dir "$work" "$source_dir/assets/sample.bmp" > /dev/null
large=$(for i in $(seq 100); do printf './large/large-%03d.jpg\0' "$i"; done |
  "$cli" scale --files-from - --null --shard "$victim/$tasks" --dry-run 2> /dev/null | head -z -n 3 | tr '\0' ' ')
for entry in $large; do
  cp "$work/sample 8000x6000.jpg" "$work/data/$entry"
done
rm "$work/sample 8000x6000.jpg"
# Relative names, taken from the list's folder.
(cd "$work/data" && find . -type f ! -path './large/*' -print0 && printf '%s\0' $large) > "$work/files.list"
mv "$work/files.list" "$work/data/files.list"
list="$work/data/files.list"
file_count=$(tr -cd '\0' < "$list" | wc -c)

# The truth: one local run over the same list.
set +e
"$cli" scale --width "$width" --keep-going --files-from "$list" --null \
  --output-dir "$work/reference" --report "$work/reference.jsonl" > /dev/null 2>&1
set -e
reference_counts=$("$summary" "$work/reference.jsonl" | grep '^counts:')
echo "$file_count files; local run: $reference_counts"
scaled_sources() { # report files -> sorted sources with the given status
  local status=$1
  shift
  /usr/bin/python3 -c '
import json, sys
status = sys.argv[1]
for path in sys.argv[2:]:
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        entry = json.loads(line)
        if entry.get("status") == status:
            print(entry["source"].rsplit("/", 1)[1])
' "$status" "$@" | sort
}
scaled_sources scaled "$work/reference.jsonl" > "$work/valid"
valid_count=$(wc -l < "$work/valid")

# First run: cancel one task once it has reported a few files.
first=$(sbatch --parsable --array=0-$((tasks - 1)) --output="$work/%A_%a.out" \
  "$sbatch_script" "$list" "$work/reports-1" --null --width "$width")
victim_report="$work/reports-1/report-$victim.jsonl"
cancelled=no
for i in $(seq 600); do
  if [ -f "$victim_report" ] && [ "$(wc -l < "$victim_report")" -ge 3 ]; then
    scancel "${first}_$victim"
    cancelled=yes
    break
  fi
  sleep 0.1
done
[ "$cancelled" = yes ] || fail "task $victim never reported three files"
wait_for_job "$first" 120
grep -q '"counts"' "$victim_report" && fail "task $victim finished before it was cancelled"
for task in $(seq 0 $((tasks - 1))); do
  [ "$task" = "$victim" ] && continue
  grep -q '"counts"' "$work/reports-1/report-$task.jsonl" || fail "task $task did not finish"
done
"$summary" "$work/reports-1" | grep -q "report-$victim.jsonl: .* files reported" ||
  fail "the summary does not name the unfinished task"

# The files still to do: valid sources without a copy.
copy_of() { # data-relative source -> its copy's name from the reference
  grep -F "/./$1\"" "$work/reference.jsonl" | /usr/bin/python3 -c \
    'import json, sys; print(json.loads(sys.stdin.readline())["copy"].rsplit("/", 1)[1])'
}
missing=()
while IFS= read -r -d '' source; do
  source=${source#./}
  name=${source##*/}
  grep -qxF "$name" "$work/valid" || continue
  copy=$(copy_of "$source")
  [ -f "$work/data/${source%/*}/$copy" ] || missing+=("$name")
done < "$list"
[ "${#missing[@]}" -gt 0 ] || fail "the cancelled task left no file undone"
echo "after the cancel: ${#missing[@]} of $valid_count valid files without a copy"

# Second run: the same command; it finishes exactly the missing files.
second=$(sbatch --parsable --array=0-$((tasks - 1)) --output="$work/%A_%a.out" \
  "$sbatch_script" "$list" "$work/reports-2" --null --width "$width")
wait_for_job "$second" 120
summary_2=$("$summary" "$work/reports-2")
echo "$summary_2" | head -n 4
echo "$summary_2" | grep -q "^reports: $tasks ($tasks complete)$" || fail "not every task of the resubmission finished"
scaled_sources scaled "$work"/reports-2/*.jsonl > "$work/rescaled"
printf '%s\n' "${missing[@]}" | sort > "$work/missing"
diff "$work/missing" "$work/rescaled" > /dev/null || fail "the resubmission scaled other files than the missing ones:
$(diff "$work/missing" "$work/rescaled" | head)"
expected_counts=$(echo "$reference_counts" | /usr/bin/python3 -c '
import sys
counts = dict(item.split("=") for item in sys.stdin.read().split()[1:])
redone = int(sys.argv[1])
counts["skipped"] = str(int(counts["scaled"]) - redone)
counts["scaled"] = str(redone)
print("counts: " + " ".join(f"{k}={counts[k]}" for k in ("scaled", "skipped", "not-image", "failed")))
' "${#missing[@]}")
echo "$summary_2" | grep -qxF "$expected_counts" ||
  fail "merged counts $(echo "$summary_2" | grep '^counts:') differ from $expected_counts"

# Every valid file's copy exactly once, and the bytes of the local run.
copies=0
while IFS= read -r -d '' copy; do
  copies=$((copies + 1))
  cmp -s "$copy" "$work/reference/${copy##*/}" || fail "$copy differs from the local run's copy"
done < <(find "$work/data" -type f -name '* *x*.jpg' -print0)
[ "$copies" -eq "$valid_count" ] || fail "$copies copies for $valid_count valid files"
leftovers=$(find "$work/data" -name '.*' | wc -l)
echo "slurm array: $valid_count copies as the local run's; a cancelled task redone by resubmission" \
  "($leftovers temporary files left by the cancel); $SECONDS s"
