#pragma once
// Timing pieces the window benchmarks share. Thread CPU time is printed beside wall time: on a
// machine shared with other builds, wall time mostly measures them.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace quorvel::bench {

inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints the medians of wall and CPU time, and the longest wall time, of `reps` runs of `step`.
inline void measure(const char* what, int reps, const std::function<void()>& step) {
  using Ms = std::chrono::duration<double, std::milli>;
  std::vector<double> wall, cpu;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    step();
    cpu.push_back(thread_cpu_ms() - cpu_start);
    wall.push_back(Ms(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%-46s wall median %8.2f ms  max %8.2f ms   cpu median %8.2f ms   (%d runs)\n", what,
              median(wall), *std::max_element(wall.begin(), wall.end()), median(cpu), reps);
}

struct Timed {
  double ms;               // wall time of the work
  double cpu_ms;           // CPU time of the working thread
  double longest_wait_ms;  // the longest a probe thread waited for the lock meanwhile
};

// Runs `work` while a probe thread takes `state`'s lock (campaign_lock) over and over: the
// longest wait is what a campaign thread would have waited.
template <class State>
Timed timed_with_probe(State& state, const std::function<void()>& work) {
  using namespace std::chrono;
  using Ms = duration<double, std::milli>;
  std::atomic<bool> done{false};
  std::atomic<double> longest{0};
  std::thread probe([&] {
    while (!done) {
      const auto t0 = steady_clock::now();
      { auto s = state.lock(); }
      const double wait = Ms(steady_clock::now() - t0).count();
      if (wait > longest) longest = wait;
      std::this_thread::sleep_for(microseconds(100));
    }
  });
  std::this_thread::sleep_for(milliseconds(5));
  const auto t0 = steady_clock::now();
  const double cpu0 = thread_cpu_ms();
  work();
  const double cpu = thread_cpu_ms() - cpu0;
  const double took = Ms(steady_clock::now() - t0).count();
  done = true;
  probe.join();
  return {took, cpu, longest};
}

}  // namespace quorvel::bench
