#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>

namespace platform {

// A picture whose pixels lie in a mapping of their own: where the mapping starts and how long
// it is are kept in the page in front of the pixels, and the picture unmaps it when it goes
// (the cleanup function of QImage's constructor over outside memory, with the head as its
// argument). For the screen-copy backends.
struct MappingHead
{
    void* base;
    std::size_t length;
};

inline void writeMappingHead(void* head, void* base, std::size_t length)
{
    const MappingHead h{base, length};
    std::memcpy(head, &h, sizeof h);
}

inline void unmapPicture(void* head)
{
    MappingHead h{};
    std::memcpy(&h, head, sizeof h);
    ::munmap(h.base, h.length);
}

} // namespace platform
