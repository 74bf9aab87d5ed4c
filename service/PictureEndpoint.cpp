#include "service/PictureEndpoint.h"

namespace http = boost::beast::http;

namespace service {

Reply PictureEndpoint::picture(const Request& request, const std::string& name)
{
    if (!validPictureName(name))
        return c_.notFound();
    PictureContent content;
    const std::string match = field(request, http::field::if_none_match);
    // A revalidation needs only the row; the bytes come with it otherwise, in one look-up.
    const auto row = c_.store.picture(name, c_.clock.now(), match.empty() ? &content : nullptr);
    if (!row)
        return c_.notFound();
    const std::string etag = "\"" + name + "\"";
    Reply r;
    r.header("Content-Type", row->type);
    r.header("ETag", etag);
    r.header("Last-Modified", httpDate(row->created));
    // A picture can be removed at any time: no shared cache keeps it, and a browser asks again
    // each time (an unchanged one costs a 304).
    r.header("Cache-Control", "private, no-cache");
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Content-Security-Policy", "default-src 'none'");
    if (!match.empty()) {
        if (match == "*" || match.find(etag) != std::string::npos) {
            r.status = 304;
            return r;
        }
        if (!c_.store.picture(name, c_.clock.now(), &content))
            return c_.notFound();
    }
    r.file = std::move(content.file);
    r.body = std::move(content.bytes);
    return r;
}

} // namespace service
