#pragma once

#include <map>

#include <sys/types.h>

// What /proc tells about a running process: the time its main thread and all its threads have run, its resident
// memory and its voluntary context switches (each one a sleep, so each one follows a wake-up).
namespace ProcStat {

// Seconds the main thread has run (its scheduler statistics, in nanoseconds); negative once the process is gone.
double mainThreadRun(pid_t pid);
// Resident memory in MiB (VmRSS).
double rssMiB(pid_t pid);
// Proportional set size in MiB (Pss of smaps_rollup): each shared page (a library's, a font file's) counted as its
// share among the processes that map it.
double pssMiB(pid_t pid);
// Voluntary context switches of each thread, by thread id.
std::map<pid_t, long> wakeUps(pid_t pid);
// The wake-ups between two readings: a thread that started meanwhile counts from zero.
long wakeUpsBetween(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after);

} // namespace ProcStat
