// What the benchmark programs need of processes: the peak resident memory
// the kernel keeps for one, their own path, and starting a program with its
// standard output going nowhere. Linux only, as the benchmarks are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace benchproc {

// The high-water mark of a process's resident memory (VmHWM of
// /proc/<pid>/status, pid "self" for this one), in KiB; -1 when unknown or
// the process is gone. Unlike getrusage's figure it starts afresh at exec,
// and a child's does not start from its parent's.
long HighWaterKiB(const std::string& pid);

// The full path of this program; "" when unknown.
std::string ProgramPath();

// Starts argv[0] with arguments argv, its standard output into /dev/null;
// its pid, or -1 when it cannot be started.
pid_t SpawnQuietly(std::vector<std::string> argv);

}  // namespace benchproc
