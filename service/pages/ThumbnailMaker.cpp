#include "service/pages/ThumbnailMaker.h"

#include <cerrno>
#include <iostream>

#include <boost/asio/post.hpp>
#include <unistd.h>

#include "service/pages/Thumbnail.h"

namespace service {
namespace {

std::optional<std::string> bytesOf(PictureContent& content)
{
    if (!content.file)
        return std::move(content.bytes);
    std::string bytes(static_cast<std::size_t>(content.file->size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(content.file->fd, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

} // namespace

ThumbnailMaker::ThumbnailMaker(Store& store, std::uint64_t maxPixels, unsigned threads)
    : store_(store), maxPixels_(maxPixels), pool_(threads)
{
}

ThumbnailMaker::~ThumbnailMaker()
{
    // The service is ending: what waits is not made, only what is under way is finished.
    stopping_ = true;
    pool_.join();
}

void ThumbnailMaker::make(const std::string& name, std::int64_t now, const Later& later,
                          std::function<void(const Made&)> then)
{
    {
        std::lock_guard hold(lock_);
        auto& waiting = waiting_[name];
        waiting.push_back({later, std::move(then)});
        if (waiting.size() > 1)
            return; // on its way already
    }
    boost::asio::post(pool_, [this, name, now] {
        if (stopping_)
            return;
        auto made = std::make_shared<Made>();
        // A throw out of here would end the service; it goes to each request instead.
        std::exception_ptr error;
        try {
            *made = makeNow(name, now);
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<Waiting> waiting;
        {
            std::lock_guard hold(lock_);
            auto it = waiting_.find(name);
            waiting = std::move(it->second);
            waiting_.erase(it);
        }
        for (Waiting& w : waiting)
            w.later([made, error, then = std::move(w.then)] {
                if (error)
                    std::rethrow_exception(error);
                then(*made);
            });
    });
}

ThumbnailMaker::Made ThumbnailMaker::makeNow(const std::string& name, std::int64_t now)
{
    Made made;
    // Another instance, or a view just before, may have made it meanwhile.
    if ((made.jpeg = store_.thumbnail(name)))
        return made;
    PictureContent content;
    if (!store_.picture(name, now, &content)) {
        made.pictureGone = true;
        return made;
    }
    const auto picture = bytesOf(content);
    made.jpeg = picture ? makeThumbnail(*picture, maxPixels_) : std::nullopt;
    if (!made.jpeg)
        return made;
    try {
        store_.addThumbnail(name, *made.jpeg);
    } catch (const StoreUnavailable&) {
        throw;
    } catch (const std::exception& e) {
        // Shown all the same; made again next time.
        std::cerr << "vantelo-image-service: keeping the thumbnail of " << name
                  << " failed: " << e.what() << std::endl;
    }
    return made;
}

} // namespace service
