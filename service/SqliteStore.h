#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/Store.h"

struct sqlite3;

namespace service {

// One SQLite connection, its own lock around it.
class Database
{
public:
    Database(const std::string& path, bool create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    sqlite3* handle() const { return db_; }
    std::mutex& lock() { return lock_; }

private:
    sqlite3* db_ = nullptr;
    std::mutex lock_;
};

// The accounts and the pictures: rows in SQLite (data/service.db), files in data/pictures/
// and their thumbnails in data/thumbnails/.
// A picture is acknowledged only once its file and its row are durable; a crash at any moment
// leaves the whole picture or nothing, and `recover` at start removes what a crash left over.
// Sign-in sessions are rows too, which go with their account and outlive a restart. One
// instance serves a data folder, so the counted attempts and the form key live in its memory.
class SqliteStore : public Store
{
public:
    explicit SqliteStore(const std::string& dataFolder);

    Recovered recover() override;
    std::string describe() const override { return data_; }

    void addPicture(const Picture& picture, std::string_view bytes) override;
    std::unique_ptr<StagedPicture> stagePicture(std::string_view bytes) override;
    void addStagedPicture(const Picture& picture, StagedPicture& staged) override;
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
    std::string formKey() override { return formKey_; }

private:
    // Commits the row with whatever other rows wait at the same time, in one transaction:
    // one sync of the log for all of them.
    void commitRow(const Picture& picture);
    // A picture's file: `temp` written and synced; then renamed to its name and its row
    // committed, or nothing of it left (but a temp kept when the name was taken and
    // `keepIfTaken`).
    void writeFile(const std::string& temp, std::string_view bytes);
    void publish(const Picture& picture, const std::string& temp, bool keepIfTaken);
    struct PendingRow
    {
        const Picture* picture;
        bool done = false;
        std::exception_ptr error;
    };
    std::vector<std::string> namesWhere(const char* sql, std::int64_t value);
    void unlinkPicture(const std::string& name);

    std::string data_;
    std::string pictures_;
    std::string thumbnails_; // data/thumbnails/, a file by its picture's name
    Database writer_;
    Database reader_;
    std::mutex queueLock_;
    std::condition_variable committed_;
    std::vector<PendingRow*> queue_;
    bool committing_ = false;

    std::string formKey_;
};

} // namespace service
