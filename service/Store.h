#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace service {

struct Picture
{
    std::string name;  // the file's name under pictures/, also the address's last segment
    std::string login; // empty: anonymous
    std::string comment;
    std::string type; // image/png, image/jpeg
    std::int64_t size = 0;
    std::int64_t created = 0; // Unix seconds
    std::int64_t expires = 0; // Unix seconds; 0: kept until removed
};

struct StoreStats
{
    std::int64_t accounts = 0;
    std::int64_t pictures = 0;
    std::int64_t anonymous = 0;
    std::int64_t bytes = 0;
};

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

// The accounts and the pictures: rows in SQLite (data/service.db), files in data/pictures/.
// A picture is acknowledged only once its file and its row are durable; a crash at any moment
// leaves the whole picture or nothing, and `recover` at start removes what a crash left over.
class Store
{
public:
    explicit Store(const std::string& dataFolder);

    const std::string& picturesFolder() const { return pictures_; }

    // Temporary files, files without a row and rows without a file, from an earlier crash.
    // Returns how many of each it removed.
    struct Recovered
    {
        int tempFiles = 0, orphanFiles = 0, orphanRows = 0;
    };
    Recovered recover();

    // Writes the bytes under `name` durably and then commits its row. Throws on failure, after
    // which neither file nor row is left.
    void addPicture(const Picture& picture, std::string_view bytes);
    std::optional<Picture> picture(const std::string& name, std::int64_t now);
    // An account's pictures, newest first; `total` is set to their number.
    std::vector<Picture> picturesOf(const std::string& login, int offset, int count, int* total);
    // Removes the row and then the file; with `owner` only when the picture is that account's.
    bool removePicture(const std::string& name, const std::string* owner = nullptr);
    // Removes what expired by `now`; returns how many.
    int sweep(std::int64_t now);

    bool hasAccount(const std::string& login);
    std::optional<std::string> accountHash(const std::string& login);
    // false when the login is taken.
    bool addAccount(const std::string& login, const std::string& hash, std::int64_t now);
    bool setAccountHash(const std::string& login, const std::string& hash);
    // Removes the account and its pictures.
    bool removeAccount(const std::string& login);

    StoreStats stats();

private:
    // Commits the row with whatever other rows wait at the same time, in one transaction:
    // one sync of the log for all of them.
    void commitRow(const Picture& picture);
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
    Database writer_;
    Database reader_;
    std::mutex queueLock_;
    std::condition_variable committed_;
    std::vector<PendingRow*> queue_;
    bool committing_ = false;
};

// Test runs only: VANTELO_SERVICE_FAULT_POINT names a step of addPicture at which the process
// kills itself, as a power cut would stop it.
void faultPoint(const char* step);
void enableFaultPoints();

} // namespace service
