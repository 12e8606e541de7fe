#pragma once
// Work on many independent items spread over the processors, with the results taken in order.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kernel {

// Runs produce(i) for every i below `count` on up to `threads` threads (0: one for each
// processor, at most 8), a block at a time, and hands each result to consume(i, result) on the
// calling thread, in the order of i, as soon as its block is done. Only one block of results is
// held at a time. An exception from produce is raised again here, after its block.
//
// The threads are started once and serve every block: starting a thread costs about as much as
// producing a few hundred small results.
template <typename Produce, typename Consume>
void ProduceInOrder(std::size_t count, Produce&& produce, Consume&& consume, unsigned threads = 0,
                    std::size_t block = 256) {
  using Result = decltype(produce(std::size_t{}));
  if (count == 0) return;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (block == 0) block = 1;
  // At least 32 items a thread in a block: fewer are not worth a thread's wake-up.
  const unsigned workers =
      std::max(1u, static_cast<unsigned>(std::min<std::size_t>(threads, (std::min(block, count) + 31) / 32)));

  std::vector<std::optional<Result>> results;
  std::vector<std::exception_ptr> errors(workers);
  std::size_t first = 0;  // the block being produced
  std::size_t size = 0;
  const auto work = [&](unsigned worker) {
    try {
      for (std::size_t i = worker; i < size; i += workers) results[i].emplace(produce(first + i));
    } catch (...) {
      errors[worker] = std::current_exception();
    }
  };

  // The helpers wait for a new block (a new `round`), produce their share of it, and say so.
  struct Pool {
    std::mutex mutex;
    std::condition_variable started, finished;
    std::size_t round = 0;
    unsigned busy = 0;
    bool stop = false;
    std::vector<std::thread> helpers;
    ~Pool() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      started.notify_all();
      for (auto& helper : helpers) helper.join();
    }
  } pool;
  if (workers > 1) {
    pool.helpers.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
      pool.helpers.emplace_back([&pool, &work, w] {
        std::size_t done = 0;
        while (true) {
          {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.started.wait(lock, [&] { return pool.stop || pool.round != done; });
            if (pool.stop) return;
            done = pool.round;
          }
          work(w);
          {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (--pool.busy == 0) pool.finished.notify_one();
          }
        }
      });
    }
  }

  for (first = 0; first < count; first += block) {
    size = std::min(block, count - first);
    results.clear();
    results.resize(size);
    if (workers > 1) {
      {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.busy = workers - 1;
        ++pool.round;
      }
      pool.started.notify_all();
    }
    work(0);
    if (workers > 1) {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.finished.wait(lock, [&] { return pool.busy == 0; });
    }
    for (auto& error : errors)
      if (error) std::rethrow_exception(error);
    for (std::size_t i = 0; i < size; ++i) consume(first + i, std::move(*results[i]));
  }
}

}  // namespace kernel
