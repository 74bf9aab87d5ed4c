#pragma once

#include <memory>
#include <string>

#include "service/Store.h"

namespace service {

// Accounts, pictures with their bytes, sign-in sessions, counted attempts and the form key in
// PostgreSQL, so that any number of instances behind one address serve the same data and any
// of them answers any request. A pool of connections, each broken one replaced; while the
// database cannot be reached every operation throws StoreUnavailable and nothing is half done.
// The schema is made and brought forward by the migrations compiled in, one instance at a time.
class PostgresStore : public Store
{
public:
    // Connects and migrates; throws when the database cannot be reached or its schema is newer
    // than this program knows. `connections`: the most the pool opens.
    // `passwordFile`, when given, is libpq's password file unless the connection string names
    // one.
    PostgresStore(const std::string& connection, unsigned connections,
                  const std::string& passwordFile = {});
    ~PostgresStore() override;

    Recovered recover() override { return {}; }
    std::string describe() const override;

    void addPicture(const Picture& picture, std::string_view bytes) override;
    std::optional<Picture> picture(const std::string& name, std::int64_t now,
                                   PictureContent* content) override;
    std::vector<Picture> picturesOf(const std::string& login, int offset, int count,
                                    int* total) override;
    bool removePicture(const std::string& name, const std::string* owner) override;
    int sweep(std::int64_t now, std::int64_t attemptsBefore) override;

    bool hasAccount(const std::string& login) override;
    std::optional<std::string> accountHash(const std::string& login) override;
    std::vector<std::string> logins() override;
    bool addAccount(const std::string& login, const std::string& hash, std::int64_t now) override;
    bool setAccountHash(const std::string& login, const std::string& hash) override;
    bool removeAccount(const std::string& login) override;
    StoreStats stats() override;
    std::optional<bool> pagePublic(const std::string& login) override;
    bool setPagePublic(const std::string& login, bool shown) override;
    std::optional<std::string> thumbnail(const std::string& name) override;
    void addThumbnail(const std::string& name, std::string_view jpeg) override;
    std::int64_t anonymousBytes() override;

    void openSession(const std::string& key, const std::string& login,
                     std::int64_t expires) override;
    std::optional<std::string> sessionLogin(const std::string& key, std::int64_t now) override;
    void closeSession(const std::string& key) override;
    void recordAttempt(std::string_view kind, const std::string& key, std::int64_t at) override;
    std::vector<std::int64_t> latestAttempts(std::string_view kind, const std::string& key,
                                             std::int64_t since, unsigned count) override;
    std::vector<AttemptCount> attemptCounts() override;
    int removeAttempts(std::string_view kind, const std::string& key) override;
    std::string formKey() override;

    // The schema versions this program knows: the migrations compiled in.
    static int knownVersion();

    class Pool;

private:
    std::unique_ptr<Pool> pool_;
};

} // namespace service
