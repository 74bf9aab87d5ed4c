#include "service/UploadEndpoint.h"

#include <iostream>

#include <sodium.h>

#include "service/Limits.h"
#include "service/PictureCheck.h"

namespace http = boost::beast::http;

namespace service {

Reply UploadEndpoint::tooLarge() const
{
    const auto bytes = c_.settings.maxBody;
    const std::string limit = bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                                   : std::to_string(bytes / 1024) + " KiB";
    return plain("Error: The picture is larger than this service accepts (at most " + limit + ").");
}

Reply UploadEndpoint::upload(const Request& request, const std::string& address)
{
    const auto parts = parseMultipart(field(request, http::field::content_type), request.body());
    const FormPart* screen = parts ? findPart(*parts, "screen") : nullptr;
    if (!screen || screen->content.empty())
        return plain("Error: No picture was received.");
    const PictureFacts facts = checkPicture(screen->content, c_.settings.maxPixels);
    if (!facts.error.empty())
        return plain(facts.error);

    const std::string login = partText(*parts, "login");
    bool known = false;
    if (!login.empty()) {
        const auto check = c_.limits.checkAccount(login, partText(*parts, "pass"), address);
        if (check == Limits::Check::Limited)
            return plain("Error: Too many wrong passwords for this account; please try again "
                         "later.");
        known = check == Limits::Check::Right;
    }
    Picture p;
    p.login = known ? login : std::string();
    p.comment = partText(*parts, "comment");
    p.type = mimeType(facts.type);
    p.size = static_cast<std::int64_t>(screen->content.size());
    p.created = c_.clock.now();
    p.expires = known ? 0 : p.created + c_.settings.anonymousLifetime.count();
    try {
        // A name is random; one another picture has is chosen again, never written over.
        for (int tries = 0;; ++tries) {
            p.name = pictureName() + extension(facts.type);
            try {
                c_.store.addPicture(p, screen->content);
                break;
            } catch (const NameTaken&) {
                if (tries == 8)
                    throw;
            }
        }
    } catch (const StoreUnavailable& e) {
        std::cerr << "vantelo-image-service: storing a picture failed: " << e.what() << std::endl;
        return plain(UnavailableText);
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: storing a picture failed: " << e.what() << std::endl;
        return plain("Error: The service could not store the picture; please try again later.");
    }
    const std::string url = c_.baseUrl + "i/" + p.name;
    return plain(known ? url : "NOTLOGINED-" + url);
}

Reply UploadEndpoint::loginCheck(const Request& request, const std::string& address)
{
    const auto parts = parseMultipart(field(request, http::field::content_type), request.body());
    if (!parts)
        return plain("0");
    const std::string login = partText(*parts, "login");
    if (login.empty())
        return plain("0");
    const auto check = c_.limits.checkAccount(login, partText(*parts, "pass"), address);
    if (check == Limits::Check::Limited)
        return plain("Error: Too many wrong passwords; please try again later.");
    return plain(check == Limits::Check::Right ? "1" : "0");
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
