#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

namespace {

// Threads at most: as many as Windows waits for at once.
constexpr std::size_t kMostThreads = 64;

struct Shared {
  std::size_t count = 0;
  void (*work)(void*, std::size_t) = nullptr;
  void* context = nullptr;
  std::atomic<std::size_t> next{0};
};

void TakeIndices(Shared& shared) {
  for (std::size_t index = shared.next++; index < shared.count; index = shared.next++) {
    shared.work(shared.context, index);
  }
}

#ifdef _WIN32

DWORD WINAPI Worker(LPVOID shared) {
  TakeIndices(*static_cast<Shared*>(shared));
  return 0;
}

std::size_t Cores() {
  const DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return cores == 0 ? 1 : cores;
}

#else

void* Worker(void* shared) {
  TakeIndices(*static_cast<Shared*>(shared));
  return nullptr;
}

// The cores this process may run on, which a container or taskset may make
// fewer than the machine has.
std::size_t Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int cores = CPU_COUNT(&set);
  return cores < 1 ? 1 : static_cast<std::size_t>(cores);
}

#endif

}  // namespace

void RunOnEveryCore(std::size_t count, void (*work)(void* context, std::size_t index),
                    void* context) {
  Shared shared;
  shared.count = count;
  shared.work = work;
  shared.context = context;
  const std::size_t others = std::min({Cores(), count, kMostThreads}) - (count > 0 ? 1 : 0);
  // Threads that cannot be had leave their share to those that could.
#ifdef _WIN32
  std::vector<HANDLE> threads;
  threads.reserve(others);
  for (std::size_t i = 0; i < others; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, Worker, &shared, 0, nullptr);
    if (thread == nullptr) break;
    threads.push_back(thread);
  }
  TakeIndices(shared);
  if (!threads.empty()) {
    (void)WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                 INFINITE);
  }
  for (HANDLE thread : threads) CloseHandle(thread);
#else
  // The new threads begin with every signal blocked, so that each goes to
  // this one, whose handlers and cut-short calls the stop relies on.
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  const bool masked = pthread_sigmask(SIG_SETMASK, &all, &kept) == 0;
  std::vector<pthread_t> threads;
  threads.reserve(others);
  for (std::size_t i = 0; masked && i < others; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Worker, &shared) != 0) break;
    threads.push_back(thread);
  }
  if (masked) (void)pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  TakeIndices(shared);
  for (const pthread_t thread : threads) (void)pthread_join(thread, nullptr);
#endif
}
