/*
 * Tests timers and sleeping on two schedulers. ManualScheduler moves its time only through
 * advance(), so order and deadlines are checked exactly and without waiting. BootScheduler runs in
 * real time: its test looks up the clock behind its timerfd in /proc and then turns the Qt event
 * loop until the callbacks have run.
 */
#include "nb_kit_platform/clock.hpp"

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace nb_kit_platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualScheduler, FiresInDeadlineOrderAsTimeMoves) {
  ManualScheduler s;
  std::vector<std::string> fired;
  s.start(3s, [&] { fired.push_back("c"); });
  s.start(1s, [&] { fired.push_back("a"); });
  const auto b = s.start(2s, [&] { fired.push_back("b"); });
  // Shares the deadline of "a"; equal deadlines fire in the order they were started.
  s.start(1s, [&] { fired.push_back("a2"); });
  s.stop(b);
  s.advance(999ms);
  EXPECT_TRUE(fired.empty());
  s.advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "a2"}));
  s.advance(10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "a2", "c"}));
  EXPECT_EQ(s.now(), 11s);
}

TEST(ManualScheduler, ATimerStartedByACallbackCountsFromItsDeadline) {
  ManualScheduler s;
  std::vector<Scheduler::Duration> at;
  s.start(2s, [&] {
    at.push_back(s.now());
    s.start(2s, [&] { at.push_back(s.now()); });
  });
  // One large step must still run the inner timer at 2s + 2s = 4s, not at 10s + 2s.
  s.advance(10s);
  EXPECT_EQ(at, (std::vector<Scheduler::Duration>{2s, 4s}));
}

// The task starts at once and runs to its first suspension, so a sleep is pending as soon as the
// call returns. The scheduler and out are held by reference and must outlive it.
QCoro::Task<> sleeper(Scheduler& s, Scheduler::Duration d, CancelToken token,
                      std::vector<bool>& out) {
  out.push_back(co_await s.sleep(d, token));
}

TEST(Sleep, ResumesWhenTheTimePassedOrAtOnceWhenCancelled) {
  ManualScheduler s;
  std::vector<bool> out;
  CancelToken waiting, stopped;
  sleeper(s, 5s, waiting, out);
  sleeper(s, 5s, stopped, out);
  EXPECT_EQ(s.pending(), 2u);
  stopped.cancel();
  EXPECT_EQ(out, std::vector<bool>{false});
  EXPECT_EQ(s.pending(), 1u);
  s.advance(5s);
  EXPECT_EQ(out, (std::vector<bool>{false, true}));
  // A cancelled token does not sleep at all.
  sleeper(s, 5s, stopped, out);
  EXPECT_EQ(out, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(s.pending(), 0u);
}

// The clock of each timerfd this process holds, from /proc/self/fdinfo.
std::vector<int> timerfdClocks() {
  std::vector<int> clocks;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(dir)) {
    char target[256] = {};
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminator; the zeroed buffer and the spared last byte supply it. Entries
    // that are not links, such as "." and "..", fail here and are skipped.
    if (::readlink(fd.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target) != "anon_inode:[timerfd]") continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("clockid:")) clocks.push_back(std::stoi(line.substr(8)));
    }
  }
  ::closedir(dir);
  return clocks;
}

TEST(BootScheduler, WaitsOnTheBootClockAndFiresThroughTheEventLoop) {
  const auto before = timerfdClocks().size();
  BootScheduler s;
  const auto clocks = timerfdClocks();
  ASSERT_EQ(clocks.size(), before + 1);
  EXPECT_EQ(clocks.back(), 7);  // CLOCK_BOOTTIME

  std::vector<int> fired;
  s.start(20ms, [&] { fired.push_back(2); });
  s.start(0ms, [&] { fired.push_back(1); });
  // Would fire between the other two, so a stop that did not work would show up as a 0 in the
  // list.
  const auto never = s.start(10ms, [&] { fired.push_back(0); });
  s.stop(never);
  while (fired.size() < 2)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace nb_kit_platform
