#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "service/Limits.h"
#include "service/Store.h"

namespace service {

// Makes the gallery's thumbnails on a few threads of their own: the first view of a gallery of
// many new large pictures decodes each whole picture, and the workers that answer pictures
// must not wait behind that. A thumbnail asked for again while it is being made waits for that
// one; one made is kept by the store.
class ThumbnailMaker
{
public:
    ThumbnailMaker(Store& store, std::uint64_t maxPixels, unsigned threads);
    ~ThumbnailMaker();
    ThumbnailMaker(const ThumbnailMaker&) = delete;
    ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;

    struct Made
    {
        bool pictureGone = false;
        std::optional<std::string> jpeg; // nullopt: the picture cannot be shown small
    };
    // The picture's thumbnail, kept or made now; `then` gets it by way of `later`. What the
    // store throws is thrown there instead.
    void make(const std::string& name, std::int64_t now, const Later& later,
              std::function<void(const Made&)> then);

private:
    struct Waiting
    {
        Later later;
        std::function<void(const Made&)> then;
    };
    Made makeNow(const std::string& name, std::int64_t now);

    Store& store_;
    std::uint64_t maxPixels_;
    std::mutex lock_;
    std::map<std::string, std::vector<Waiting>> waiting_; // by picture, while it is made
    std::atomic<bool> stopping_{false};
    boost::asio::thread_pool pool_;
};

} // namespace service
