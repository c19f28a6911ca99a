// Small helpers the unit tests share: a temporary folder per test and file reading.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {
class TempDirTest : public testing::Test {
protected:
  void SetUp() override {
    auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("pimbrel-test-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }
private:
  std::filesystem::path dir_;
};

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Another process saving `bytes` as `path` the way editors and copy tools do (a whole new file
// renamed in), `delay_us` after go(): the caller makes its own saves meanwhile. saved() waits for
// it and says whether its save went through.
class OutsideSave {
public:
  OutsideSave(const std::filesystem::path& path, std::string bytes, unsigned delay_us) {
    if (::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(go_[0]);
      return;
    }
    char c;
    if (::read(go_[0], &c, 1) != 1) ::_exit(2);
    ::usleep(delay_us);
    const std::string tmp = path.string() + ".outside-save";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(3);
    ::close(fd);
    ::_exit(::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 4);
  }
  OutsideSave(const OutsideSave&) = delete;
  OutsideSave& operator=(const OutsideSave&) = delete;
  ~OutsideSave() { (void)saved(); }
  void go() {
    if (pid_ <= 0) return;
    ssize_t sent = ::write(go_[1], "g", 1);
    (void)sent;  // a child that is gone already reports so in saved()
  }
  bool saved() {
    if (pid_ <= 0) return false;
    ::close(go_[1]);
    int status = 0;
    bool ok = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }
private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Waits for a condition on real threads; false when it did not hold within the limit.
inline bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// How many times the kernel has run a thread of this process so far (its timeslices, the third
// field of schedstat): each wake-up from a sleep or a poll adds one. nullopt when there is no
// such thread. thread_named finds a thread by the name the kernel keeps (at most 15 bytes).
inline std::optional<long long> thread_runs(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long run_ns = 0, wait_ns = 0, slices = 0;
  if (!(in >> run_ns >> wait_ns >> slices)) return std::nullopt;
  return slices;
}
inline std::optional<long> thread_named(std::string_view name) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = read(e.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return std::stol(e.path().filename().string());
  }
  return std::nullopt;
}
}  // namespace test_support
