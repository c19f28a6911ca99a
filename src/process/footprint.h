// The program's resident memory as the user should read it: the proportional set size (Pss,
// shared pages split among their users) of the program and every process below it (the web
// engine's content and network processes), read from /proc/<pid>/smaps_rollup.
#pragma once
#include <optional>
#include <string>

namespace pimbrel::footprint {
// Summed Pss in kibibytes of `pid` and its descendants under `proc_root` (normally "/proc");
// nullopt when not even the process itself could be read.
std::optional<unsigned long long> tree_pss_kib(const std::string& proc_root, int pid);
// The same in mebibytes with one decimal (35.04 MiB reads 35.0); 0.0 when it cannot be measured.
double tree_memory_mb(const std::string& proc_root, int pid);
}  // namespace pimbrel::footprint
