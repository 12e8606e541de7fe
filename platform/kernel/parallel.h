#pragma once
// Work on many independent items spread over the processors, with the results taken in order.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace kernel {

// Runs produce(i) for every i below `count` on up to `threads` threads (0: one for each
// processor, at most 8), a block at a time, and hands each result to consume(i, result) on the
// calling thread, in the order of i, as soon as its block is done. Only one block of results is
// held at a time. An exception from produce is raised again here, after its block.
template <typename Produce, typename Consume>
void ProduceInOrder(std::size_t count, Produce&& produce, Consume&& consume, unsigned threads = 0,
                    std::size_t block = 256) {
  using Result = decltype(produce(std::size_t{}));
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::optional<Result>> results;
  for (std::size_t first = 0; first < count; first += block) {
    const std::size_t size = std::min(block, count - first);
    results.clear();
    results.resize(size);
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, (size + 31) / 32));
    std::vector<std::exception_ptr> errors(workers);
    const auto work = [&](unsigned worker) {
      try {
        for (std::size_t i = worker; i < size; i += workers) results[i].emplace(produce(first + i));
      } catch (...) {
        errors[worker] = std::current_exception();
      }
    };
    if (workers <= 1) {
      work(0);
    } else {
      std::vector<std::thread> pool;
      pool.reserve(workers - 1);
      for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
      work(0);
      for (auto& thread : pool) thread.join();
    }
    for (const auto& error : errors)
      if (error) std::rethrow_exception(error);
    for (std::size_t i = 0; i < size; ++i) consume(first + i, std::move(*results[i]));
  }
}

}  // namespace kernel
