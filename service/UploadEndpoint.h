#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "service/Endpoint.h"
#include "service/PictureCheck.h"

namespace service {

// What the program sends: a picture to store (upload/upload.php) and a login to check
// (login_check.php). Both answer in plain text the program reads.
class UploadEndpoint
{
public:
    explicit UploadEndpoint(Context& context)
        : c_(context), reading_(static_cast<std::size_t>(context.settings.workerThreads))
    {
    }

    void upload(const std::shared_ptr<Exchange>& exchange);
    void loginCheck(const std::shared_ptr<Exchange>& exchange);
    // The answer to a body over the limit sent to one of these two.
    Reply tooLarge() const;

private:
    // `staged`: the bytes already written by the store (else written here).
    Reply storePicture(std::string_view bytes, StagedPicture* staged, PictureType type,
                       const std::string& comment, const std::string& login);
    std::string pictureName();

    Context& c_;
    // Where a picture's image data are read while its worker writes it: one thread for each
    // worker, made once (a thread made per upload costs its stack's pages every time).
    boost::asio::thread_pool reading_;
    std::atomic<std::uint64_t> namesGiven_{0};
};

} // namespace service
