#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/Store.h"

namespace service {

struct AccountRow
{
    std::string login;
    std::string hash; // as stored: the argon2id text, never hashed again
    std::int64_t created = 0;
    bool pagePublic = false; // its page lists its pictures to anyone
};

// The embedded store's data folder (service.db and pictures/), read only: the migration never
// changes what it copies from.
class EmbeddedSource
{
public:
    explicit EmbeddedSource(const std::string& dataFolder);
    ~EmbeddedSource();
    EmbeddedSource(const EmbeddedSource&) = delete;
    EmbeddedSource& operator=(const EmbeddedSource&) = delete;

    std::vector<AccountRow> accounts();
    // Every picture's row, in name order.
    std::vector<Picture> pictures();
    // The file's bytes; nullopt when the row has no file.
    std::optional<std::string> bytes(const std::string& name) const;

private:
    struct Handle;
    std::string pictures_;
    std::unique_ptr<Handle> db_;
};

// Where the migration writes: the shared store, through the calls the service itself uses.
class MigrationTarget
{
public:
    virtual ~MigrationTarget() = default;
    // The account's stored hash.
    virtual std::optional<std::string> accountHash(const std::string& login) = 0;
    // The hash as it is and the date it was made; false when the login is there already.
    virtual bool addAccount(const AccountRow& account) = 0;
    // The owner's choice of who sees the account's page.
    virtual void setPagePublic(const std::string& login, bool shown) = 0;
    // The row and the bytes, expired or not.
    virtual std::optional<std::pair<Picture, std::string>> picture(const std::string& name) = 0;
    // The row and the bytes in one step: after a kill either both are there or neither.
    // false when the name is there already.
    virtual bool addPicture(const Picture& picture, std::string_view bytes) = 0;
    virtual StoreStats stats() = 0;
};

// The shared store as the migration's target.
std::unique_ptr<MigrationTarget> targetIn(Store& store);

// Counts and digests of one side, for comparing the two.
struct Inventory
{
    std::int64_t accounts = 0;
    std::string accountsDigest; // SHA-256 of the sorted logins and hashes, hex
    std::int64_t pictures = 0;
    std::int64_t bytes = 0;
    std::int64_t anonymous = 0;
    std::string picturesDigest;                    // SHA-256 over the sorted rows and their bytes
    std::map<std::string, std::string> perPicture; // name -> SHA-256 of row and bytes
};

std::string sha256Hex(std::string_view bytes);
std::string accountsDigest(std::vector<AccountRow> rows);
// A picture's row and bytes in one digest: what must be equal on both sides.
std::string pictureDigest(const Picture& p, std::string_view bytes);
void addPictureTo(Inventory& inventory, const Picture& p, std::string_view bytes);
// Fills picturesDigest from perPicture.
void finish(Inventory& inventory);

struct MigrationReport
{
    int accountsCopied = 0, accountsThere = 0;
    int picturesCopied = 0, picturesThere = 0;
    std::vector<std::string> problems; // plain sentences, each a reason the result differs
    Inventory source, target;          // target: the source's rows read back from the target
    StoreStats targetCounts;           // everything the target holds
    bool matches() const { return problems.empty(); }
};

// Progress lines: what is being done, done so far, of how many.
using Progress = std::function<void(const std::string& stage, std::int64_t done, std::int64_t of)>;

// Copies accounts, then pictures, skipping what an earlier run already copied, then compares
// both sides: every row and picture of the source read back from the target, and the target's
// counts, which show anything more it holds. Stops at the first failure of the target (an
// exception): running it again goes on.
MigrationReport migrate(EmbeddedSource& source, MigrationTarget& target, const Progress& progress);

} // namespace service
