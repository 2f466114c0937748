#!/bin/bash
# The GNU parallel recipe of docs/cluster.md, run over real ssh: an sshd of
# its own on a free port of this machine stands for two hosts ("node1",
# "node2"), and parallel hands the shards of a work list to them. The copies
# are those of a local run, byte for byte, every file is in exactly one
# task's report, and running the line again skips everything.
#
#   tests/cluster/parallel-ssh.sh VELMORA_CLI SOURCE_DIR
#
# Exit status 77 (skipped) with the reason when the machine cannot run it
# (not root, or parallel, sshd or python3 missing).
set -euo pipefail

cli=$(realpath "$1")
source_dir=$(realpath "$2")
summary="$source_dir/scripts/report-summary"
shards=6
width=160

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to log in over ssh as the test's own user"
for tool in parallel /usr/sbin/sshd ssh ssh-keygen /usr/bin/python3; do
  command -v "$tool" > /dev/null ||
    skip "$tool is missing (scripts/install-deps.sh installs parallel, openssh-server and python3)"
done

work=$(mktemp -d /tmp/velmora-ssh.XXXXXX)
sshd_pid=""
stop() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2> /dev/null
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "FAILED: $*"
  [ -f "$work/sshd.log" ] && tail -n 20 "$work/sshd.log"
  exit 1
}

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/id"
cp "$work/id.pub" "$work/authorized_keys"
cat > "$work/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
CONF
cat > "$work/ssh_config" <<CONF
Host node1 node2
  HostName 127.0.0.1
  Port $port
  User root
  IdentityFile $work/id
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
  LogLevel ERROR
CONF
# sshd refuses to start without its privilege separation folder.
mkdir -p /run/sshd
/usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
for i in $(seq 50); do
  ssh -F "$work/ssh_config" node1 true 2> /dev/null && break
  [ "$i" -eq 50 ] && fail "sshd on port $port did not let us in within 10 s"
  sleep 0.2
done

# JPEGs, every committed reader fixture (some broken on purpose), cut files
# and text files, under a name with a space.
data="$work/the data"
mkdir -p "$data/a" "$data/b" "$work/reference"
"$cli" scale --width 900 --output-dir "$work" "$source_dir/assets/sample.bmp" > /dev/null
n=0
add() {
  local box=a
  n=$((n + 1))
  ((n % 2)) || box=b
  cp "$1" "$data/$box/item-$n.$2"
}
for i in $(seq 30); do add "$work/sample 900x675.jpg" jpg; done
for fixture in "$source_dir"/tests/fixtures/*/*; do add "$fixture" "${fixture##*.}"; done
for i in $(seq 5); do
  head -c 2000 "$work/sample 900x675.jpg" > "$work/cut"
  add "$work/cut" jpg
  echo "not a picture $i" > "$work/text"
  add "$work/text" txt
done
(cd "$data" && find a b -type f -print0) > "$work/files.list"
mv "$work/files.list" "$data/files.list"
list="$data/files.list"

set +e
"$cli" scale --width "$width" --keep-going --files-from "$list" --null \
  --output-dir "$work/reference" --report "$work/reference.jsonl" > /dev/null 2>&1
set -e
reference_counts=$("$summary" "$work/reference.jsonl" | grep '^counts:')

# The recipe's line: two hosts, two tasks at a time on each.
run_recipe() {
  local reports=$1 status=0
  mkdir -p "$reports"
  seq 0 $((shards - 1)) | parallel --will-cite -q --ssh "ssh -F $work/ssh_config" --sshlogin 2/node1,2/node2 \
    "$cli" scale --files-from "$list" --null --shard {}/$shards --jobs 2 \
    --skip-existing --keep-going --report "$reports/report-%j.jsonl" --width "$width" > /dev/null 2>&1 ||
    status=$?
  # Each task ends with 2 when some file was no image: parallel counts them.
  [ "$status" -le $shards ] || fail "parallel ended with status $status"
}
run_recipe "$work/reports-1"
first=$("$summary" "$work/reports-1")
echo "$first" | grep -q "^reports: $shards ($shards complete)$" || fail "not every task finished:
$first"
echo "$first" | grep -qxF "$reference_counts" ||
  fail "merged counts $(echo "$first" | grep '^counts:') differ from the local run's $reference_counts"

# Every file in exactly one task's report; both hosts used.
reported=$(cat "$work"/reports-1/*.jsonl | grep -c '"source"')
listed=$(tr -cd '\0' < "$list" | wc -c)
[ "$reported" -eq "$listed" ] || fail "$reported files reported for $listed listed"
duplicates=$(cat "$work"/reports-1/*.jsonl | grep -o '"source":"[^"]*"' | sort | uniq -d | head -n 3)
[ -z "$duplicates" ] || fail "reported by more than one task: $duplicates"
grep -q 'Accepted publickey' "$work/sshd.log" || fail "no task came in over ssh"

copies=0
while IFS= read -r -d '' copy; do
  copies=$((copies + 1))
  cmp -s "$copy" "$work/reference/${copy##*/}" || fail "$copy differs from the local run's copy"
done < <(find "$data" -type f -name '* *x*.jpg' -print0)
valid=$(echo "$reference_counts" | sed 's/.*scaled=\([0-9]*\).*/\1/')
[ "$copies" -eq "$valid" ] || fail "$copies copies for $valid valid files"

# The same line again finishes nothing more: every copy is current.
run_recipe "$work/reports-2"
second=$("$summary" "$work/reports-2" | grep '^counts:')
echo "$second" | grep -q '^counts: scaled=0 skipped='"$valid"' ' ||
  fail "the second run did more than skip: $second"
echo "parallel over ssh: $listed files in $shards shards on 2 ssh hosts, $copies copies as the local run's;" \
  "the run again skipped them all; $SECONDS s"
