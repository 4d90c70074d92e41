#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace mutebrook::fit
{
/** The threads the search and the study use: the machine's cores, at most 8. */
inline int availableThreads()
{
    const auto cores = (int) std::thread::hardware_concurrency();
    return cores < 1 ? 1 : (cores > 8 ? 8 : cores);
}

/** Runs work (i) for every i in [0, count) on up to the given number of
    threads, this one among them. The threads share nothing but the index;
    work (i) returning false stops the others from taking more. */
template <typename Work>
void parallelFor (size_t count, int threads, Work&& work)
{
    std::atomic<size_t> next { 0 };
    std::atomic<bool> stop { false };
    auto loop = [&]
    {
        for (size_t i; ! stop && (i = next.fetch_add (1)) < count;)
            if (! work (i))
                stop = true;
    };

    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back (loop);
    loop();
    for (auto& thread : pool)
        thread.join();
}
}
