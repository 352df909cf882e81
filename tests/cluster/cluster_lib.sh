# A Slurm cluster on one machine, for tests: a controller and three compute
# nodes, each in a network namespace and a host-name (UTS) namespace of its
# own, joined by a bridge that has no address on the host's side, so the
# test hosts talk only to each other. All of them share the machine's file
# system; every file the cluster writes (configuration, munge key and
# socket, spool, state, logs, pid files, the job-completion log) lies below
# one scratch directory.
#
# Sourced by a test script, as root:
#   cluster_start SCRATCH     build the network, start munged, slurmctld and
#                             the three slurmd; returns when all nodes are idle
#   on_cluster CMD...         run a Slurm client command (sbatch, squeue,
#                             scontrol...) where it reaches the controller
#   cluster_stop              stop everything started, in order, waiting on
#                             each process id; safe to call more than once
#                             and from an EXIT trap at any point of start-up;
#                             fails, naming it, when anything is left
#   job_state JOBID           the state of a job (or array task ID_K) as the
#                             job-completion log gives it, once it ended
#
# Namespaces are held by a sleeping process made with `unshare` and entered
# with `nsenter --net --uts`: `ip netns` would leave a mount on /run/netns,
# and `ip netns exec` mounts a /sys of its own, which hides the host's
# cgroup tree. Process tracking is proctrack/linuxproc, so no cgroup is made.

CLUSTER_NODES=(node1 node2 node3)
CLUSTER_NET=${CLUSTER_NET:-10.213.25}   # a /24 that exists only on the bridge
CLUSTER_WAIT=${CLUSTER_WAIT:-30}        # seconds any one start-up step may take

declare -A cluster_holder=()   # host name -> pid holding its namespaces
declare -A cluster_daemon=()   # daemon name -> pid
cluster_bridge=""
cluster_dir=""

cluster_log() { echo "cluster: $*" >&2; }

# Waits up to $1 seconds for the command after it to succeed.
cluster_until() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

holder_ready() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$(command -v sleep)")" ]; }

pid_gone() { ! kill -0 "$1" 2>/dev/null; }

# Ends one process we started: SIGTERM, then SIGKILL after $2 seconds; waits
# until its pid is gone (reaped when it is our child).
cluster_end_pid() {
  local pid=$1 grace=${2:-10}
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  if ! cluster_until "$grace" pid_gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    cluster_until 10 pid_gone "$pid" || cluster_log "process $pid would not end"
  fi
  wait "$pid" 2>/dev/null || true
}

# Process ids of everything inside the network namespace held by $1 but
# the holder itself: slurmd's step daemons and the jobs they run.
cluster_ns_pids() {
  local holder=$1 ns
  ns=$(readlink "/proc/$holder/ns/net" 2>/dev/null) || return 0
  # One pass over /proc: each process's namespace link and its pid.
  find /proc/[0-9]*/ns/net -maxdepth 0 -printf '%l %p\n' 2>/dev/null |
    awk -v ns="$ns" -v holder="$holder" '$1 == ns { split($2, p, "/"); if (p[3] != holder) print p[3] }'
  return 0
}

on_host() {  # on_host HOST CMD...: CMD in HOST's namespaces
  local host=$1
  shift
  nsenter -t "${cluster_holder[$host]}" --net --uts "$@"
}

on_cluster() { SLURM_CONF="$cluster_dir/slurm.conf" on_host ctl "$@"; }

cluster_conf() {
  local d=$cluster_dir k
  cat <<EOF
ClusterName=sndlift
SlurmctldHost=ctl($CLUSTER_NET.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge/sock
StateSaveLocation=$d/ctl/state
SlurmctldPidFile=$d/ctl/slurmctld.pid
SlurmctldLogFile=$d/ctl/slurmctld.log
SlurmdSpoolDir=$d/%n/spool
SlurmdPidFile=$d/%n/slurmd.pid
SlurmdLogFile=$d/%n/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$d/ctl/jobcomp.log
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
MailProg=/bin/true
SlurmdTimeout=10
KillWait=2
MinJobAge=600
InactiveLimit=0
EOF
  for k in "${!CLUSTER_NODES[@]}"; do
    echo "NodeName=${CLUSTER_NODES[$k]} NodeAddr=$CLUSTER_NET.$((k + 11)) CPUs=2 RealMemory=1000 State=UNKNOWN"
  done
  echo "PartitionName=test Nodes=ALL Default=YES MaxTime=10 State=UP"
}

# Starts a process that holds new network and UTS namespaces for HOST and
# gives it the address ADDR on the bridge.
cluster_host() {
  local host=$1 addr=$2 n=${#cluster_holder[@]} pid
  unshare --net --uts sleep 100000 </dev/null &
  pid=$!
  cluster_holder[$host]=$pid
  # unshare execs sleep once the namespaces are made.
  cluster_until "$CLUSTER_WAIT" holder_ready "$pid" || { cluster_log "namespaces of $host not made"; return 1; }
  on_host "$host" hostname "$host"
  ip link add "v$n$cluster_bridge" type veth peer name eth0 netns "$pid"
  ip link set "v$n$cluster_bridge" master "$cluster_bridge" up
  on_host "$host" ip link set lo up
  on_host "$host" ip addr add "$addr/24" dev eth0
  on_host "$host" ip link set eth0 up
}

cluster_nodes_idle() {
  local states
  states=$(on_cluster sinfo -h -N -o '%N %T' 2>/dev/null) || return 1
  [ "$(grep -c ' idle$' <<<"$states")" -eq ${#CLUSTER_NODES[@]} ]
}

cluster_start() {
  cluster_dir=$1
  local k node
  # Interface names hold at most 15 bytes; the scratch name makes ours unique.
  cluster_bridge="slc$(printf %s "$cluster_dir" | cksum | cut -c 1-8)"
  mkdir -p "$cluster_dir/munge" "$cluster_dir/ctl/state" "$cluster_dir/jobs"
  for node in "${CLUSTER_NODES[@]}"; do mkdir -p "$cluster_dir/$node/spool"; done
  cluster_conf >"$cluster_dir/slurm.conf"

  ip link add "$cluster_bridge" type bridge
  ip link set "$cluster_bridge" up
  cluster_host ctl "$CLUSTER_NET.1" || return 1
  for k in "${!CLUSTER_NODES[@]}"; do
    cluster_host "${CLUSTER_NODES[$k]}" "$CLUSTER_NET.$((k + 11))" || return 1
  done

  # A key of our own; --force, as munged refuses to run as root otherwise
  # and wants its directories owned and closed in ways /tmp is not.
  head -c 1024 /dev/urandom >"$cluster_dir/munge/key"
  chmod 0400 "$cluster_dir/munge/key"
  munged -F --force --key-file="$cluster_dir/munge/key" --socket="$cluster_dir/munge/sock" \
    --pid-file="$cluster_dir/munge/pid" --log-file="$cluster_dir/munge/log" \
    --seed-file="$cluster_dir/munge/seed" </dev/null >/dev/null 2>"$cluster_dir/munge/stderr" &
  cluster_daemon[munged]=$!
  cluster_until "$CLUSTER_WAIT" test -S "$cluster_dir/munge/sock" \
    || { cluster_log "munged did not start: $(cat "$cluster_dir/munge/stderr" "$cluster_dir/munge/log" 2>/dev/null)"; return 1; }

  SLURM_CONF="$cluster_dir/slurm.conf" on_host ctl slurmctld -D -c \
    </dev/null >"$cluster_dir/ctl/stdout" 2>&1 &
  cluster_daemon[slurmctld]=$!
  for node in "${CLUSTER_NODES[@]}"; do cluster_start_slurmd "$node"; done
  cluster_until "$CLUSTER_WAIT" cluster_nodes_idle || {
    cluster_log "nodes not idle after ${CLUSTER_WAIT}s: $(on_cluster sinfo -N 2>&1)"
    tail -n 5 "$cluster_dir"/ctl/slurmctld.log "$cluster_dir"/node*/slurmd.log >&2
    return 1
  }
}

cluster_start_slurmd() {
  local node=$1
  SLURM_CONF="$cluster_dir/slurm.conf" on_host "$node" slurmd -D -N "$node" \
    </dev/null >"$cluster_dir/$node/stdout" 2>&1 &
  cluster_daemon[slurmd-$node]=$!
}

# JobState of a finished job or array task (ID or ID_K) from the
# job-completion log (no sacct without a database daemon).
job_state() {
  local id=$1 job task
  job=${id%%_*}
  if [ "$job" != "$id" ]; then task=${id#*_}; fi
  awk -v job="$job" -v task="${task-}" '
    { delete f; for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) } }
    task == "" && f["JobId"] == job { s = f["JobState"] }
    task != "" && f["ArrayJobId"] == job && f["ArrayTaskId"] == task { s = f["JobState"] }
    END { if (s != "") print s }' "$cluster_dir/ctl/jobcomp.log" 2>/dev/null
}

cluster_stop() {
  local d host p
  [ -n "$cluster_dir" ] || return 0
  if [ -n "${cluster_daemon[slurmctld]-}" ] && kill -0 "${cluster_daemon[slurmctld]}" 2>/dev/null; then
    timeout 10 env SLURM_CONF="$cluster_dir/slurm.conf" nsenter -t "${cluster_holder[ctl]}" --net \
      scancel --quiet --full "--user=$(id -un)" 2>/dev/null || true
  fi
  for d in "${!cluster_daemon[@]}"; do
    case $d in slurmd-*) cluster_end_pid "${cluster_daemon[$d]}" 10 ;; esac
  done
  cluster_end_pid "${cluster_daemon[slurmctld]-}" 10
  # Step daemons and jobs outlive a slurmd; they are ended by process id.
  for host in "${!cluster_holder[@]}"; do
    for p in $(cluster_ns_pids "${cluster_holder[$host]}"); do kill -KILL "$p" 2>/dev/null || true; done
    for p in $(cluster_ns_pids "${cluster_holder[$host]}"); do cluster_until 10 pid_gone "$p" || cluster_log "process $p would not end"; done
  done
  cluster_end_pid "${cluster_daemon[munged]-}" 10
  for host in "${!cluster_holder[@]}"; do cluster_end_pid "${cluster_holder[$host]}" 2; done
  # The veth pairs went with their namespaces; the bridge is the host's.
  if [ -n "$cluster_bridge" ] && ip link show "$cluster_bridge" >/dev/null 2>&1; then
    ip link del "$cluster_bridge"
  fi
  # What is left is said, and makes the stop fail.
  local left=0
  for d in "${!cluster_daemon[@]}"; do
    if kill -0 "${cluster_daemon[$d]}" 2>/dev/null; then cluster_log "$d (${cluster_daemon[$d]}) still runs"; left=1; fi
  done
  for host in "${!cluster_holder[@]}"; do
    if kill -0 "${cluster_holder[$host]}" 2>/dev/null; then cluster_log "the namespaces of $host are still held (process ${cluster_holder[$host]})"; left=1; fi
  done
  if [ -n "$cluster_bridge" ] && ip link show "$cluster_bridge" >/dev/null 2>&1; then
    cluster_log "bridge $cluster_bridge is still there"; left=1
  fi
  cluster_daemon=() cluster_holder=()
  cluster_dir=""
  return $left
}
