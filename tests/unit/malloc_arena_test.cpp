// The start-up cap on glibc's malloc arenas. Each case runs in a fresh process (a death test in
// the re-executing style), since arenas the test binary made before would be counted and kept.
#include <malloc.h>
#include <stdio.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/memory_trim.h"

using namespace pimbrel;

namespace {
// Arenas in use, from malloc's own report: one "<heap nr=...>" per arena.
int arena_count() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  fclose(out);
  std::string report(text, size);
  free(text);
  int count = 0;
  for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) ++count;
  return count;
}

// Eight threads that each allocate while all the others hold their allocations: without a cap
// glibc gives every one of them an arena of its own. Exits with the number of arenas then.
[[noreturn]] void allocate_on_eight_threads() {
  constexpr int threads = 8;
  std::barrier all_holding(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&all_holding] {
      std::vector<void*> held;
      for (int k = 0; k < 64; ++k) held.push_back(std::malloc(4096));
      all_holding.arrive_and_wait();
      for (void* p : held) std::free(p);
    });
  for (auto& t : pool) t.join();
  std::_Exit(arena_count());
}
}  // namespace

class MallocArenaTest : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MallocArenaTest, CapTakenAtStartKeepsThreadsToTheCappedArenas) {
  EXPECT_EXIT(
      {
        if (!memory_trim::cap_malloc_arenas()) std::_Exit(100);
        allocate_on_eight_threads();
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= memory_trim::malloc_arena_cap; }, "");
}

// The control: the same threads without the cap spread over more arenas, so the case above
// would catch a cap that is never taken or taken too late.
TEST_F(MallocArenaTest, WithoutTheCapEachThreadTakesAnArena) {
  EXPECT_EXIT(allocate_on_eight_threads(),
              [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) > memory_trim::malloc_arena_cap; }, "");
}
