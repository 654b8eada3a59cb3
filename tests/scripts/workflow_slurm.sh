#!/usr/bin/env bash
# workflow_slurm.sh BINDIR: the cohort workflow on a real one-node SLURM
# cluster started on this machine for the test.
#
# As root, in a scratch directory: a munge key and munged on its own socket,
# a generated slurm.conf (free ports, proctrack/linuxproc, task/none, no
# cgroups, no accounting database; finished jobs are recorded by
# jobcomp/filetxt, which `sacct -c` reads), slurmctld and slurmd. Snakemake
# submits the workflow with --slurm through workflow/profiles/slurm; then:
#   - the results, from a gzip table, a BAM, a CRAM and a SAM file, are byte
#     for byte those of the tools run by hand on the tables;
#   - `sacct -c` lists exactly one completed job per sample (its tool jobs
#     grouped) and per other rule instance, none failed or repeated;
#   - the memory SLURM granted each sample's job is its largest tool job's
#     mem_mb, and each tool's mem_mb (less the cluster job's Snakemake)
#     covers its peak RSS and is at most twice it plus 64 MiB;
#   - a tool's exit 1 fails its SLURM job (FAILED, exit code 1 in sacct -c),
#     the tool's message in the job's log;
#   - after the cluster is stopped no process of it is left.
# Every wait is bounded; the daemons are stopped and the directory removed on
# exit, however the script ends. It starts daemons as root only when asked:
# CI=true (CI) or QUORVEL_SLURM_TEST=1 (`QUORVEL_SLURM_TEST=1 bash
# scripts/test.sh`). Unasked, or where the cluster cannot run here (not root,
# packages missing, a daemon that does not come up), it says why on standard
# output and exits 77 (skipped). Exit 0 pass, 1 fail.
set -u
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib.bash"
source "$root/tests/scripts/workflow_common.bash"
start=$SECONDS

skip() {
  echo "skip: $*"
  exit 77
}
if [ "${CI:-}" != true ] && [ "${QUORVEL_SLURM_TEST:-}" != 1 ]; then
  skip "this test starts munged, slurmctld and slurmd as root; QUORVEL_SLURM_TEST=1 runs it (CI=true does)"
fi
require_workflow_tools
[ "$(id -u)" -eq 0 ] || skip "starting munged, slurmctld and slurmd needs root"
for c in munged slurmctld slurmd sbatch srun sinfo squeue scancel sacct; do
  command -v "$c" > /dev/null || skip "$c is not installed (scripts/deps.sh slurm installs slurm-wlm and munge)"
done

cluster=$work/cluster
mkdir -p "$cluster"/{state,spool/node1,log} "$cluster/munge"
chmod 711 "$cluster/munge"
export SLURM_CONF=$cluster/slurm.conf
# Snakemake's SLURM executor reads USER; CI's root shell may not set it.
export USER=${USER:-$(id -un)}
# Every daemon carries this in its environment, and so do the slurmstepd
# processes slurmd starts: how the cleanup finds what this test started.
marker="QUORVEL_TEST_CLUSTER=$cluster"

# PIDs of processes started by this test's daemons (their environment holds
# the marker), the daemons included.
cluster_pids() {
  local p
  for p in /proc/[0-9]*; do
    if { tr '\0' '\n' < "$p/environ"; } 2> /dev/null | grep -qxF "$marker"; then
      echo "${p#/proc/}"
    fi
  done
}

# Cancels the jobs, stops slurmd, slurmctld and munged (TERM, then KILL
# after 10 s), each by its PID. Whatever process still carries the marker
# 5 s later is listed in $left_behind and killed by its PID. Safe to call
# twice.
stopped=0 left_behind=
stop_cluster() {
  [ "$stopped" -eq 1 ] && return
  stopped=1
  local pid n
  kill "${watchdog_pid:-}" 2> /dev/null
  if [ -n "${ctld_pid:-}" ]; then
    timeout 10 scancel --full --user="$USER" > /dev/null 2>&1
    for n in $(seq 1 20); do
      [ -z "$(timeout 5 squeue -h 2> /dev/null)" ] && break
      sleep 0.5
    done
  fi
  for pid in ${slurmd_pid:-} ${ctld_pid:-} ${munged_pid:-}; do
    kill -TERM "$pid" 2> /dev/null || continue
    for n in $(seq 1 40); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.25
    done
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  for n in $(seq 1 20); do
    left_behind=$(cluster_pids)
    [ -z "$left_behind" ] && break
    sleep 0.25
  done
  for pid in $left_behind; do
    kill -KILL "$pid" 2> /dev/null
  done
}
trap 'stop_cluster; cd /; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
# Should this script be killed outright (SIGKILL runs no trap), a watchdog
# kills what carries the marker once this shell's PID is gone, and removes
# the scratch directory.
( tail --pid=$$ -f /dev/null
  for pid in $(cluster_pids); do kill -KILL "$pid"; done
  rm -rf "$work" ) > /dev/null 2>&1 &
watchdog_pid=$!

# Two free TCP ports for slurmctld and slurmd.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
host=$(hostname -s)
mem=$(awk '/^MemTotal:/ { print int($2 / 1024 / 2) }' /proc/meminfo)
cpus=${QUORVEL_SLURM_CPUS:-4}

dd if=/dev/urandom of="$cluster/munge.key" bs=1024 count=1 2> /dev/null
chmod 400 "$cluster/munge.key"
cat > "$SLURM_CONF" << EOF
ClusterName=quorveltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/munge/socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool/%n
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$cluster/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/builtin
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
KillWait=5
MailProg=/bin/true
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=60 State=UP
EOF

env "$marker" munged -F -f --socket="$cluster/munge/socket" --key-file="$cluster/munge.key" \
  --log-file="$cluster/log/munged.log" --pid-file="$cluster/munge/munged.pid" \
  --seed-file="$cluster/munge/seed" > "$cluster/log/munged.out" 2>&1 &
munged_pid=$!
for n in $(seq 1 40); do
  [ -S "$cluster/munge/socket" ] && break
  kill -0 "$munged_pid" 2> /dev/null || break
  sleep 0.25
done
[ -S "$cluster/munge/socket" ] ||
  skip "munged does not start here: $(tail -3 "$cluster/log/munged.out" | tr '\n' ' ')"

env "$marker" slurmctld -D -f "$SLURM_CONF" > "$cluster/log/slurmctld.out" 2>&1 &
ctld_pid=$!
env "$marker" slurmd -D -f "$SLURM_CONF" -N node1 > "$cluster/log/slurmd.out" 2>&1 &
slurmd_pid=$!
state=
for n in $(seq 1 60); do
  state=$(timeout 5 sinfo -h -n node1 -o %T 2> /dev/null)
  [ "$state" = idle ] && break
  kill -0 "$ctld_pid" 2> /dev/null && kill -0 "$slurmd_pid" 2> /dev/null || break
  sleep 0.5
done
if [ "$state" != idle ]; then
  echo "slurmctld:" >&2; tail -5 "$cluster/log/slurmctld.out" >&2
  echo "slurmd:" >&2; tail -5 "$cluster/log/slurmd.out" >&2
  why="node state '${state:-none}' after 30 s"
  kill -0 "$ctld_pid" 2> /dev/null || why="slurmctld exited"
  kill -0 "$slurmd_pid" 2> /dev/null || why="slurmd exited"
  skip "the one-node SLURM cluster does not come up on this machine ($why; its log above)"
fi
echo "cluster up in $((SECONDS - start)) s (slurmctld port $ctld_port, slurmd port $slurmd_port)"

# QUORVEL_SLURM_COHORT=N (with QUORVEL_SLURM_REPORT=DIR, and best
# QUORVEL_SLURM_CPUS=16): instead of the checks, N generated BAM samples run
# grouped and ungrouped, one thread a job; DIR gets each run's snakemake
# log and job completion records, the timeline chart and the summary.
if [ -n "${QUORVEL_SLURM_COHORT:-}" ]; then
  report=${QUORVEL_SLURM_REPORT:?QUORVEL_SLURM_REPORT names the directory for the figures}
  mkdir -p "$report"
  make_samples big "$QUORVEL_SLURM_COHORT" bam
  runs=()
  for mode in grouped ungrouped; do
    before=$(wc -l < "$cluster/jobcomp.txt" 2> /dev/null || echo 0)
    t0=$(date +%s.%N)
    (cd big && timeout -k 10 3600 snakemake -s "$snakefile" --profile "$root/workflow/profiles/slurm" \
        --latency-wait 10 --cores 1 --config bindir="$bin" threads=1 outdir="$mode" \
        group_samples=$([ $mode = grouped ] && echo true || echo false)) > "$report/$mode.log" 2>&1 ||
      bad "the $mode run failed"
    t1=$(date +%s.%N)
    sleep 5
    tail -n +$((before + 1)) "$cluster/jobcomp.txt" > "$report/$mode.jobcomp"
    echo "$mode: $QUORVEL_SLURM_COHORT samples, snakemake $(echo "$t1 - $t0" | bc) s," \
      "$(wc -l < "$report/$mode.jobcomp") cluster jobs" >> "$report/summary.txt"
    runs+=("$mode" "$report/$mode.jobcomp")
  done
  python3 "$root/workflow/scripts/cluster_timeline.py" -o "$report/timeline.svg" "${runs[@]}" >> "$report/summary.txt"
  cmp -s <(gzip -dc big/grouped/cohort.tsv.gz) <(gzip -dc big/ungrouped/cohort.tsv.gz) && ok ||
    bad "the grouped and the ungrouped runs differ"
  cat "$report/summary.txt"
  stop_cluster
  echo "workflow_slurm (cohort of $QUORVEL_SLURM_COHORT): $pass checks passed, $fail failed, $((SECONDS - start)) s"
  [ "$fail" -eq 0 ]
  exit
fi

make_samples tables 4
hand_run "$PWD/tables" "$PWD/expected" S1 S2 S3 S4 || bad "hand run of the tools failed"
make_samples cohort 4 table,bam,cram,sam
gzip cohort/S1/align.tsv
sed -i 's|^S1\tS1/align.tsv\t|S1\tS1/align.tsv.gz\t|' cohort/samples.tsv

# The workflow through SLURM: every job is an sbatch job (the profile sets
# --slurm); nothing runs on this side but the target rule.
t0=$SECONDS
if (cd cohort && timeout -k 10 150 snakemake -s "$snakefile" --profile "$root/workflow/profiles/slurm" \
      --latency-wait 10 --config bindir="$bin") > snakemake.log 2>&1; then
  ok
else
  bad "snakemake --slurm failed (status $?):"; tail -40 snakemake.log
fi
echo "workflow on SLURM: $((SECONDS - t0)) s"
same_results expected cohort/results "SLURM run"
[ "$(tabix cohort/results/cohort.tsv.gz chr1 | wc -l)" -gt 0 ] && ok || bad "tabix does not read the analysis table"

# One completed cluster job per sample (its tool jobs grouped) and one per
# other rule instance, from `sacct -c` (the job completion records; the
# job name is snakejob_<rule or group>_<id>). slurmctld writes a record as
# the job ends; give the last one 10 s.
records() { timeout 10 sacct -c -P -n --format="$1" 2> sacct.err; }
for n in $(seq 1 20); do
  [ "$(records JobID | wc -l)" -ge 7 ] && break
  sleep 0.5
done
records JobID,JobName,State > sacct.txt || bad "sacct -c failed: $(cat sacct.err)"
: > instances
while IFS='|' read -r id name jstate; do
  rule=${name#snakejob_}
  echo "$id ${rule%_*} $jstate" >> instances
done < sacct.txt
printf '%s COMPLETED\n' sample_S1 sample_S2 sample_S3 sample_S4 depth cohort cohort_tabix | sort > instances.want
if cut -d' ' -f2- instances | sort | cmp -s - instances.want; then
  ok
else
  bad "sacct's jobs are not one completed job per sample and per other rule instance:"
  cut -d' ' -f2- instances | sort | diff instances.want - | head -20
fi

# The memory SLURM granted each sample's job is the largest mem_mb of its
# tool jobs (they take turns on its cores), as Snakemake printed them; and
# each tool's mem_mb, less the 128 MiB of the Snakemake inside a cluster
# job, covers its peak RSS within bounds.
python3 - snakemake.log > group_mem.txt << 'PY'
import re, sys
text = open(sys.argv[1]).read()
for block in re.split(r"\n(?=\[[^\n]*\]\n\ngroup job )", text)[1:]:
    name = re.match(r"\[[^\n]*\]\n\ngroup job (\S+) ", block).group(1)
    block = re.split(r"\n(?=\[[^\n]*\]\n)", block)[0]
    print(name, max(int(m) for m in re.findall(r"mem_mb=(\d+)", block)))
PY
n=0
while read -r group want; do
  id=$(awk -v g="$group" '$2 == g { print $1 }' instances)
  got=$(grep -E "^JobId=$id " "$cluster/jobcomp.txt" | grep -oE 'Tres=[^ ]*' | grep -oE 'mem=[0-9]+' | cut -d= -f2)
  if [ -n "$got" ] && [ "$got" = "$want" ]; then
    n=$((n + 1))
  else
    bad "$group was granted '${got:-?}' MiB, its largest tool job asked '$want'"
  fi
done < group_mem.txt
[ "$n" -eq 4 ] && ok || bad "$n of 4 sample jobs were granted their largest tool's memory"
check_memory snakemake.log cohort/results "SLURM run" 128
[ "$(wc -l < memory.txt)" -eq 12 ] && ok || bad "memory checked for $(wc -l < memory.txt) of 12 tool jobs"

# A tool's exit 1 fails its SLURM job: sample S5's footprint VCF is a gzip
# file cut short; its varpin job alone is asked for.
mkdir cohort/S5
cp cohort/S2/align.bam cohort/S2/calls.vcf cohort/S5/
gzip -c cohort/S2/footprint.vcf | head -c 5000 > cohort/S5/footprint.vcf.gz
printf 'S5\tS5/align.bam\tS5/footprint.vcf.gz\tS5/calls.vcf\n' >> cohort/samples.tsv
if (cd cohort && timeout -k 10 90 snakemake -s "$snakefile" --profile "$root/workflow/profiles/slurm" \
      broken/S5/chr_index_SNP.txt --latency-wait 10 --config bindir="$bin" outdir=broken) > broken.log 2>&1; then
  bad "the SLURM run of a broken sample succeeded"
else
  ok
fi
l=cohort/broken/logs/varpin/S5.log
grep -qxF "Error happened in reading $PWD/cohort/S5/footprint.vcf.gz" "$l" 2> /dev/null &&
  grep -qx 'exit status 1' "$l" && ok || { bad "varpin's log of the broken sample on SLURM:"; cat "$l"; }
for n in $(seq 1 20); do
  [ "$(records JobID | wc -l)" -ge 8 ] && break
  sleep 0.5
done
last=$(records JobName,State,ExitCode | tail -1)
[[ $last =~ ^snakejob_sample_S5_[0-9a-f-]+\|FAILED\|1:0$ ]] && ok || bad "sacct -c gives the broken job as '$last'"

# Stopped, the cluster leaves nothing behind.
stop_cluster
[ -z "$left_behind" ] && ok || bad "processes of the test cluster outlived its daemons: $(echo "$left_behind" | tr '\n' ' ')"

echo "workflow_slurm: $pass checks passed, $fail failed, $((SECONDS - start)) s"
[ "$fail" -eq 0 ]
