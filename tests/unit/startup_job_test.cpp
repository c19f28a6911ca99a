// The program's job over its descendants: who is ended at exit, and that a process which left
// the job (the updater's new copy) is not, nor anything it started.
#include <gtest/gtest.h>

#include "process/startup_job.h"

namespace {
using pimbrel::startup_job::descendants_of;

TEST(StartupJob, DescendantsLeaveOutTheProcessesThatLeftAndTheirChildren) {
  // 10 is the program: 11 and 12 its children, 13 a grandchild by 11, 20 the new copy with its
  // web process 21, 30 someone else's.
  const std::vector<std::pair<int, int>> table{{10, 1}, {11, 10}, {12, 10}, {13, 11}, {20, 10}, {21, 20}, {30, 1}};
  struct Row { std::vector<int> left, want; };
  const Row rows[] = {
      {{}, {11, 12, 13, 20, 21}},
      {{20}, {11, 12, 13}},
      {{11, 20}, {12}},
      {{30}, {11, 12, 13, 20, 21}},
  };
  for (const auto& row : rows) EXPECT_EQ(descendants_of(10, table, row.left), row.want);
}
}  // namespace
