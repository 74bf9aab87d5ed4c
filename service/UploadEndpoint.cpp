#include "service/UploadEndpoint.h"

#include <future>
#include <iostream>

#include <boost/asio/post.hpp>
#include <sodium.h>

#include "service/Limits.h"
#include "service/PictureCheck.h"
#include "service/SecurityLog.h"

namespace http = boost::beast::http;

namespace service {
namespace {

constexpr const char* StoreFailedText =
    "Error: The service could not store the picture; please try again later.";

// What an upload is told when the store failed, said on standard error too; called in a
// catch block.
std::string storeFailure()
{
    try {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: storing a picture failed: " << e.what() << std::endl;
        return dynamic_cast<const StoreUnavailable*>(&e) ? UnavailableText : StoreFailedText;
    } catch (...) {
        return StoreFailedText;
    }
}

constexpr const char* BusyText =
    "Error: The service is busy checking passwords; please try again in a moment.";

} // namespace

Reply UploadEndpoint::tooLarge() const
{
    const auto bytes = c_.settings.maxBody;
    const std::string limit = bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                                   : std::to_string(bytes / 1024) + " KiB";
    return plain("Error: The picture is larger than this service accepts (at most " + limit + ").");
}

void UploadEndpoint::upload(const std::shared_ptr<Exchange>& exchange)
{
    const Request& request = exchange->request();
    const auto parts = parseMultipart(field(request, http::field::content_type), request.body());
    const FormPart* screen = parts ? findPart(*parts, "screen") : nullptr;
    if (!screen || screen->content.empty())
        return exchange->reply(plain("Error: No picture was received."));
    const PendingCheck pending = beginCheck(screen->content, c_.settings.maxPixels);
    PictureFacts facts = pending.facts;
    std::shared_ptr<StagedPicture> staged;
    std::string failed; // the store's failure, told once the picture passed
    if (facts.error.empty()) {
        // Counting the image data is most of the check; it runs while the bytes are written
        // and synced, and only a picture that passed is ever added.
        std::promise<PictureFacts> promise;
        std::future<PictureFacts> counted = promise.get_future();
        // The worker waits for the answer below whatever happens, so `pending` outlives it.
        boost::asio::post(reading_, [&pending, promise = std::move(promise)]() mutable {
            try {
                promise.set_value(finishCheck(pending));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        try {
            staged = c_.store.stagePicture(screen->content);
        } catch (...) {
            failed = storeFailure();
        }
        facts = counted.get();
    }
    if (!facts.error.empty()) {
        staged.reset();
        securityEvent("picture refused", exchange->address(), {}, facts.error);
        return exchange->reply(plain(facts.error));
    }
    if (!failed.empty())
        return exchange->reply(plain(failed));

    const std::string login = partText(*parts, "login");
    // The views into the body stay good while the exchange holds the request.
    auto store = [this, exchange, screen = screen->content, comment = partText(*parts, "comment"),
                  type = facts.type, login,
                  staged = std::move(staged)](Limits::Check check) mutable {
        // A staged file not added is gone before the answer.
        const auto refuse = [&](const std::string& text) {
            staged.reset();
            exchange->reply(plain(text));
        };
        if (check == Limits::Check::Right)
            return exchange->reply(storePicture(screen, staged.get(), type, comment, login));
        // Without its account: within the limits of pictures nobody owns.
        const std::string refused = c_.limits.takeAnonymous(exchange->address(), screen.size());
        if (refused.empty())
            return exchange->reply(storePicture(screen, staged.get(), type, comment, {}));
        if (check == Limits::Check::Limited)
            return refuse(
                "Error: Too many wrong passwords for this account; please try again later.");
        if (check == Limits::Check::Busy)
            return refuse(BusyText);
        if (!login.empty() && !c_.settings.anonymousUploads)
            return refuse("Error: Login or Password did not match.");
        refuse(refused);
    };
    if (login.empty())
        return store(Limits::Check::Wrong);
    // A picture is never lost to the password limits: one they hold back is kept without
    // its account, as the program expects of a login it does not know.
    c_.limits.checkAccount(login, partText(*parts, "pass"), exchange->address(),
                           exchange->laterFunction(), store);
}

Reply UploadEndpoint::storePicture(std::string_view bytes, StagedPicture* staged, PictureType type,
                                   const std::string& comment, const std::string& login)
{
    const bool known = !login.empty();
    Picture p;
    p.login = login;
    p.comment = comment;
    p.type = mimeType(type);
    p.size = static_cast<std::int64_t>(bytes.size());
    p.created = c_.clock.now();
    p.expires = known ? 0 : p.created + c_.settings.anonymousLifetime.count();
    try {
        // A name is random; one another picture has is chosen again, never written over.
        for (int tries = 0;; ++tries) {
            p.name = pictureName() + extension(type);
            try {
                if (staged)
                    c_.store.addStagedPicture(p, *staged);
                else
                    c_.store.addPicture(p, bytes);
                break;
            } catch (const NameTaken&) {
                if (tries == 8)
                    throw;
            }
        }
    } catch (...) {
        return plain(storeFailure());
    }
    const std::string url = c_.baseUrl + "i/" + p.name;
    return plain(known ? url : "NOTLOGINED-" + url);
}

void UploadEndpoint::loginCheck(const std::shared_ptr<Exchange>& exchange)
{
    const Request& request = exchange->request();
    const auto parts = parseMultipart(field(request, http::field::content_type), request.body());
    if (!parts)
        return exchange->reply(plain("0"));
    const std::string login = partText(*parts, "login");
    if (login.empty())
        return exchange->reply(plain("0"));
    c_.limits.checkAccount(login, partText(*parts, "pass"), exchange->address(),
                           exchange->laterFunction(), [exchange](Limits::Check check) {
                               switch (check) {
                               case Limits::Check::Right:
                                   return exchange->reply(plain("1"));
                               case Limits::Check::Wrong:
                                   return exchange->reply(plain("0"));
                               case Limits::Check::Limited:
                                   return exchange->reply(plain(
                                       "Error: Too many wrong passwords; please try again later."));
                               case Limits::Check::Busy:
                                   return exchange->reply(plain(BusyText));
                               }
                           });
}

std::string UploadEndpoint::pictureName()
{
    if (c_.settings.testNameSeed.empty())
        return randomToken(16);
    // Test runs only: names from the seed and a count, so that two services with one seed give
    // the same names in the same order.
    const std::string input = c_.settings.testNameSeed + "/" + std::to_string(namesGiven_++);
    unsigned char raw[16];
    crypto_generichash(raw, sizeof raw, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    char out[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

} // namespace service
