# A one-node Slurm cluster of its own, for tests and measurements: sourced,
# it starts munged, slurmctld and slurmd with every file in a fresh
# temporary folder and free ports, and stops them (and whatever jobs are
# left) when the shell exits, however it exits.
#
#   source tests/cluster/slurm-cluster.sh   # sets SLURM_CONF and $cluster_dir
#   start_cluster                            # returns 77 with a reason when it cannot run here
#
# Needs root (the daemons run as root) and Debian's slurm-wlm and munge.

export PATH="$PATH:/usr/sbin:/sbin"

cluster_dir=""
cluster_pids=()

# Prints the reason and returns 77 (ctest's "skipped") when this machine
# cannot run the cluster.
cluster_unavailable() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs root to start munged, slurmctld and slurmd"
    return 77
  fi
  local tool
  for tool in munged slurmctld slurmd sbatch squeue scancel scontrol sinfo /usr/bin/python3; do
    if ! command -v "$tool" > /dev/null; then
      echo "$tool is missing (scripts/install-deps.sh installs slurm-wlm, munge and python3)"
      return 77
    fi
  done
  return 0
}

# Two ports nothing listens on, on one line.
free_ports() {
  /usr/bin/python3 - <<'PY'
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))
PY
}

stop_cluster() {
  if [ -z "$cluster_dir" ]; then
    return
  fi
  # Jobs first, so that no job step outlives its daemon.
  if [ -f "$cluster_dir/slurmctld.pid" ]; then
    scancel --quiet --user=root 2> /dev/null || true
    local i
    for i in $(seq 50); do
      [ -z "$(squeue -h 2> /dev/null)" ] && break
      sleep 0.2
    done
  fi
  local file pid
  for file in slurmd.pid slurmctld.pid munged.pid; do
    if [ -f "$cluster_dir/$file" ]; then
      pid=$(cat "$cluster_dir/$file")
      kill "$pid" 2> /dev/null || true
      for i in $(seq 50); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2> /dev/null || true
    fi
  done
  rm -rf "$cluster_dir"
  cluster_dir=""
}

# Prints the last lines of the daemons' logs (for a failure).
show_cluster_logs() {
  local log
  for log in munged.log slurmctld.log slurmd.log; do
    if [ -f "$cluster_dir/$log" ]; then
      echo "--- $log"
      tail -n 20 "$cluster_dir/$log"
    fi
  done
}

start_cluster() {
  local reason
  reason=$(cluster_unavailable) || {
    echo "SKIPPED: $reason"
    return 77
  }
  cluster_dir=$(mktemp -d /tmp/velmora-slurm.XXXXXX)
  trap stop_cluster EXIT
  chmod 700 "$cluster_dir"
  mkdir -p "$cluster_dir/munge" "$cluster_dir/state" "$cluster_dir/spool"
  chmod 700 "$cluster_dir/munge"

  dd if=/dev/urandom of="$cluster_dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$cluster_dir/munge/munge.key"
  munged --force --key-file="$cluster_dir/munge/munge.key" --socket="$cluster_dir/munge/munge.socket" \
    --pid-file="$cluster_dir/munged.pid" --log-file="$cluster_dir/munged.log" \
    --seed-file="$cluster_dir/munge/munged.seed"

  local host ports
  host=$(hostname -s)
  read -r -a ports <<< "$(free_ports)"
  export SLURM_CONF="$cluster_dir/slurm.conf"
  cat > "$SLURM_CONF" <<CONF
ClusterName=velmora-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster_dir/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster_dir/state
SlurmdSpoolDir=$cluster_dir/spool
SlurmctldPidFile=$cluster_dir/slurmctld.pid
SlurmdPidFile=$cluster_dir/slurmd.pid
SlurmctldLogFile=$cluster_dir/slurmctld.log
SlurmdLogFile=$cluster_dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=2
MinJobAge=600
# A job is scheduled at the next tick (about a second) instead of being held
# up to 3 s for others to come: one node, a few jobs, and a test that waits.
SchedulerParameters=batch_sched_delay=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  slurmctld -f "$SLURM_CONF"
  slurmd -f "$SLURM_CONF"
  local i
  for i in $(seq 150); do
    if [ "$(sinfo -h -o %T 2> /dev/null)" = "idle" ]; then
      return 0
    fi
    sleep 0.2
  done
  echo "the cluster did not come up within 30 s"
  show_cluster_logs
  return 1
}

# Waits until job $1 has left the queue (at most $2 seconds).
wait_for_job() {
  local i
  for i in $(seq $(($2 * 5))); do
    if [ -z "$(squeue -h -j "$1" 2> /dev/null)" ]; then
      return 0
    fi
    sleep 0.2
  done
  echo "job $1 still queued after $2 s"
  squeue
  show_cluster_logs
  return 1
}
