// Work spread over the machine's cores, for what one core takes too long to
// do alone (resampling many sounds).
#pragma once

#include <cstddef>

// Runs work(context, index) for every index below count on as many threads
// as the process may use cores (the calling thread among them), each taking
// the next index not yet taken, and returns once every call has returned.
// The other threads take no signals: a stop signal reaches the calling
// thread, and work asks StopRequested to end early.
void RunOnEveryCore(std::size_t count, void (*work)(void* context, std::size_t index),
                    void* context);

template <typename Work>
void RunOnEveryCore(std::size_t count, Work& work) {
  RunOnEveryCore(
      count, [](void* context, std::size_t index) { (*static_cast<Work*>(context))(index); },
      &work);
}
