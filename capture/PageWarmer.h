#pragma once

#include <cstddef>
#include <thread>

// Touches every page of a block of memory on a worker thread, keeping its bytes, so that the
// first writes into fresh memory later (a paint into a new window buffer) fault no pages in.
// The destructor waits for the worker.
class PageWarmer
{
public:
    PageWarmer() = default;
    ~PageWarmer() { wait(); }
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    void start(unsigned char* memory, std::size_t bytes);
    void wait();

private:
    std::thread thread_;
};
