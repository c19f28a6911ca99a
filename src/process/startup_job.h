// The program's hold on the processes it starts (the web engine's processes among them): the
// process becomes a child subreaper, so orphaned descendants are re-parented to it and stay
// findable, and at exit every descendant still running is ended. Processes the program spawns
// itself also get a parent-death signal (spawn_child_setup).
#pragma once
#include <string>
#include <vector>

namespace pimbrel::startup_job {
// Becomes a subreaper. False when the kernel refused (then there is no job). Main thread, once.
bool join();
bool active();  // any thread

// Process ids of this process's descendants (not the process itself), ascending. Any thread.
std::vector<int> processes();
// Sends SIGTERM to every descendant, except those that left the job and what they started. Any thread.
void end_processes();
// The process (a new copy of the program started by the updater) leaves the job: the end of this
// one does not end it nor anything it starts. Any thread.
void leave(int pid);

// For a fork()ed child before exec: die with the parent.
void spawn_child_setup();

// Pure helper: the descendants of `root` in a (pid, parent pid) table, none below `left`.
std::vector<int> descendants_of(int root, const std::vector<std::pair<int, int>>& pid_ppid,
                                const std::vector<int>& left = {});
}  // namespace pimbrel::startup_job
