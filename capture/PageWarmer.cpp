/*
 * Runs the page-touching loop on one thread at a time; the block must stay allocated and unwritten
 * until wait() returns.
 */
#include "capture/PageWarmer.h"

void PageWarmer::start(unsigned char* memory, std::size_t bytes)
{
    // Assigning to a std::thread that is still joinable would terminate the program.
    wait();
    if (!memory || bytes == 0)
        return;
    thread_ = std::thread([memory, bytes] {
        volatile unsigned char* page = memory;
        for (std::size_t at = 0; at < bytes; at += 4096)
            page[at] = page[at];
    });
}

void PageWarmer::wait()
{
    if (thread_.joinable())
        thread_.join();
}
