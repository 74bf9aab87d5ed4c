#pragma once

#include <exception>
#include <memory>
#include <string>

#include "service/Endpoint.h"
#include "service/Limits.h"
#include "service/PageEndpoints.h"
#include "service/PictureEndpoint.h"
#include "service/Reply.h"
#include "service/Settings.h"
#include "service/Store.h"
#include "service/UploadEndpoint.h"

namespace service {

// What the service answers, request by request; safe to call from several threads. It only
// routes: a request goes to its endpoint, which asks the limits and the store.
class Service
{
public:
    Service(const Settings& settings, Store& store, const Clock& clock);

    // Answers by `done`, once, on some thread: `address` is the client's (after a trusted
    // proxy's X-Real-IP); `later` runs a further step on the workers.
    void handle(std::shared_ptr<const Request> request, const std::string& address, Later later,
                Exchange::Done done);
    // The answer to a body over the limit, by the path it was sent to.
    Reply tooLarge(const std::string& target) const;
    // The answer when the client's address has no connection left.
    Reply tooMany(const std::string& target) const;

    // Removes the anonymous pictures that expired.
    int sweep();

private:
    void route(const std::shared_ptr<Exchange>& exchange, const std::string& path,
               const std::string& query);
    Reply health();
    // The answer when a step fails: the store out of reach, or anything else.
    Reply failed(std::exception_ptr error, const std::string& path) const;

    Limits limits_;
    Context context_;
    UploadEndpoint upload_;
    PictureEndpoint pictures_;
    PageEndpoints pages_;
};

} // namespace service
