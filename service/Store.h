#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/Reply.h"

namespace service {

struct Settings;

struct Picture
{
    std::string name;  // the address's last segment
    std::string login; // empty: anonymous
    std::string comment;
    std::string type; // image/png, image/jpeg
    std::int64_t size = 0;
    std::int64_t created = 0; // Unix seconds
    std::int64_t expires = 0; // Unix seconds; 0: kept until removed
};

// The attempts counted for one kind and key, for the operator.
struct AttemptCount
{
    std::string kind;
    std::string key;
    std::int64_t count = 0;
    std::int64_t latest = 0;
};

struct StoreStats
{
    std::int64_t accounts = 0;
    std::int64_t pictures = 0;
    std::int64_t anonymous = 0;
    std::int64_t bytes = 0;
};

// A picture's bytes: an open file the kernel sends, or the bytes themselves.
struct PictureContent
{
    std::shared_ptr<OpenFile> file;
    std::string bytes;
};

// The store cannot be reached just now; nothing was changed. The request is refused and a
// later one may succeed.
class StoreUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// addPicture: another picture has that name; nothing was written.
class NameTaken : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A picture's bytes written ahead of its record, while its checks still run; see
// Store::stagePicture. Dropped without being added, nothing of it is left.
class StagedPicture
{
public:
    virtual ~StagedPicture() = default;
};

// Everything the service keeps: the accounts, the pictures, and what all instances of the
// service must agree on (sign-in sessions, counted attempts, the form tokens' key). Safe to
// call from several threads. Operations throw StoreUnavailable when the store cannot be
// reached, std::runtime_error on other failures.
class Store
{
public:
    virtual ~Store() = default;

    // What an interrupted run left over, removed at start.
    struct Recovered
    {
        int tempFiles = 0, orphanFiles = 0, orphanRows = 0;
    };
    virtual Recovered recover() = 0;
    // Where the data live, for messages (never with a password).
    virtual std::string describe() const = 0;

    // Acknowledged only when it returns: the bytes and the row are durable together. Throws
    // NameTaken when the name is another picture's; after any throw nothing of it is left.
    virtual void addPicture(const Picture& picture, std::string_view bytes) = 0;
    // addPicture in two steps, so that an upload's checks can run while its bytes go to disk:
    // stagePicture makes the bytes durable where nobody sees them; addStagedPicture then
    // makes them the picture, with addPicture's promises (after NameTaken the staged bytes
    // stay for another name). nullptr: the store gains nothing by it; use addPicture.
    virtual std::unique_ptr<StagedPicture> stagePicture(std::string_view bytes)
    {
        (void)bytes;
        return nullptr;
    }
    virtual void addStagedPicture(const Picture& picture, StagedPicture& staged)
    {
        (void)picture;
        (void)staged;
        throw std::logic_error("this store stages no pictures");
    }
    // The picture unless it expired by `now`; with `content`, its bytes too.
    virtual std::optional<Picture> picture(const std::string& name, std::int64_t now,
                                           PictureContent* content = nullptr) = 0;
    // An account's pictures, newest first; `total` is set to their number.
    virtual std::vector<Picture> picturesOf(const std::string& login, int offset, int count,
                                            int* total) = 0;
    // With `owner` only when the picture is that account's.
    virtual bool removePicture(const std::string& name, const std::string* owner = nullptr) = 0;
    // Removes the pictures and sessions that expired by `now` and the attempts counted before
    // `attemptsBefore`; returns how many pictures. One instance sweeps at a time: another
    // returns 0 at once.
    virtual int sweep(std::int64_t now, std::int64_t attemptsBefore) = 0;

    virtual bool hasAccount(const std::string& login) = 0;
    virtual std::optional<std::string> accountHash(const std::string& login) = 0;
    // Every account's login, for telling a new one from look-alikes.
    virtual std::vector<std::string> logins() = 0;
    // false when the login is taken.
    virtual bool addAccount(const std::string& login, const std::string& hash,
                            std::int64_t now) = 0;
    // A new password also ends the account's sign-ins: it is what an operator resets a stolen
    // one for.
    virtual bool setAccountHash(const std::string& login, const std::string& hash) = 0;
    // Removes the account, its pictures and its sessions.
    virtual bool removeAccount(const std::string& login) = 0;
    virtual StoreStats stats() = 0;
    // The bytes of the pictures without an account (those that expire), swept or not.
    virtual std::int64_t anonymousBytes() = 0;

    // Whether the account's page lists its pictures to anyone, not only to its signed-in owner
    // (it does not until the owner says so); nullopt when there is no such account.
    virtual std::optional<bool> pagePublic(const std::string& login) = 0;
    // false when there is no such account.
    virtual bool setPagePublic(const std::string& login, bool shown) = 0;

    // A picture's gallery thumbnail (a small JPEG), kept beside it and going with it; made once
    // and then only read. nullopt until one is kept.
    virtual std::optional<std::string> thumbnail(const std::string& name) = 0;
    // Keeps the picture's thumbnail in place of any before; none when the picture is gone.
    virtual void addThumbnail(const std::string& name, std::string_view jpeg) = 0;

    // Sign-in sessions by the hash of their token.
    virtual void openSession(const std::string& key, const std::string& login,
                             std::int64_t expires) = 0;
    virtual std::optional<std::string> sessionLogin(const std::string& key, std::int64_t now) = 0;
    virtual void closeSession(const std::string& key) = 0;

    // Counted events (wrong passwords, sign-ups) of a kind, per key (an address, a login).
    virtual void recordAttempt(std::string_view kind, const std::string& key, std::int64_t at) = 0;
    // The times of the key's latest events after `since`, newest first, at most `count`.
    virtual std::vector<std::int64_t> latestAttempts(std::string_view kind, const std::string& key,
                                                     std::int64_t since, unsigned count) = 0;

    // Every kind and key counted, the latest first; and the forgetting of one.
    virtual std::vector<AttemptCount> attemptCounts() = 0;
    virtual int removeAttempts(std::string_view kind, const std::string& key) = 0;

    // The key the forms' tokens are signed with: made once, the same for every instance.
    virtual std::string formKey() = 0;
};

// The store the settings name: PostgreSQL when `database` is set, else SQLite and picture
// files in the data folder.
std::unique_ptr<Store> openStore(const Settings& settings);

// Test runs only: VANTELO_SERVICE_FAULT_POINT names a step of addPicture at which the process
// kills itself, as a power cut would stop it.
void faultPoint(const char* step);
void enableFaultPoints();
bool faultPointsEnabled();

} // namespace service
