/*
 * Copies the accounts and pictures of an embedded SQLite store into another store and then proves
 * the copy by reading it back. migrate() drives it: rows come from EmbeddedSource, go through a
 * MigrationTarget, and both sides are summed up in an Inventory of counts and SHA-256 digests that
 * compare() holds against each other. Rows already in the target are left as they are and counted
 * apart, so a run that was cut short can be repeated. Differences found are gathered as sentences
 * in the report, while failures to read or write are thrown and end the run.
 */
#include "service/Migrate.h"
#include "service/SqliteStatement.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

namespace service {
namespace migrate_detail {

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Fields joined with their lengths, so that no two different rows give the same text.
void field(std::string& into, std::string_view value)
{
    // "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; without the lengths both
    // would be "abc".
    into += std::to_string(value.size());
    into += ':';
    into += value;
}

// Takes its input in pieces, so a long list of rows need not be joined first. hexDigest() finishes
// the state: call it once, and add nothing after it.
class Sha256
{
public:
    Sha256() { crypto_hash_sha256_init(&state_); }
    void add(std::string_view bytes)
    {
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    }
    std::string hexDigest()
    {
        unsigned char out[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state_, out);
        return hex(out, sizeof out);
    }

private:
    crypto_hash_sha256_state state_{};
};

// A read-only statement over the source database.
class Query : public SqliteStatement
{
public:
    Query(sqlite3* db, const char* sql) : SqliteStatement(db, sql, "the embedded store") {}
};

} // namespace migrate_detail

using namespace migrate_detail;

struct EmbeddedSource::Handle
{
    sqlite3* db = nullptr;
    // Runs also when the constructor throws, since db_ is built by then; SQLite wants the handle
    // closed even after a failed open, and closing null does nothing. Statements must be gone
    // before, or SQLite refuses to close; the queries here are locals of the methods, so they are.
    ~Handle() { sqlite3_close(db); }
};

EmbeddedSource::EmbeddedSource(const std::string& dataFolder)
    : pictures_(dataFolder + "/pictures"), db_(std::make_unique<Handle>())
{
    const std::string path = dataFolder + "/service.db";
    // Read-only also means that a missing database is an error and not created empty. Without
    // SQLite's own mutex the connection must not be used by two threads at once. SQLite leaves the
    // handle null only when it had no memory for it, which the message below relies on.
    if (sqlite3_open_v2(path.c_str(), &db_->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " +
                                 (db_->db ? sqlite3_errmsg(db_->db) : "out of memory"));
    // In milliseconds: a read waits up to ten seconds for another connection's lock before it
    // fails.
    sqlite3_busy_timeout(db_->db, 10000);
    // A folder that is no store fails here, before anything is copied.
    Query check(db_->db, "SELECT count(*) FROM accounts, pictures WHERE 0");
    // WHERE 0 yields no rows to count, but both tables must exist for the statement to be
    // compiled.
    check.step();
}

// Defined here, where Handle is complete, because the unique_ptr needs its destructor.
EmbeddedSource::~EmbeddedSource() = default;

std::vector<AccountRow> EmbeddedSource::accounts()
{
    // A store no service of pages that can be public has opened: every page private.
    Query column(db_->db,
                 "SELECT count(*) FROM pragma_table_info('accounts') WHERE name = 'page_public'");
    column.step();
    // The count is 0 or 1. The older table gets a literal 0 in the fourth place, so the loop below
    // reads the same four columns either way. The order by login matters to migrate(), which
    // compares two such lists place by place.
    Query q(db_->db, column.integer(0) ? "SELECT login, hash, created, page_public FROM accounts "
                                         "ORDER BY login"
                                       : "SELECT login, hash, created, 0 FROM accounts "
                                         "ORDER BY login");
    std::vector<AccountRow> rows;
    while (q.step())
        rows.push_back({q.text(0), q.text(1), q.integer(2), q.integer(3) != 0});
    return rows;
}

// Sorted by name for the same reason as the accounts: migrate() reads the list twice and compares
// it position by position. The bytes are not loaded here but picture by picture through bytes().
std::vector<Picture> EmbeddedSource::pictures()
{
    Query q(
        db_->db,
        (std::string("SELECT ") + SqlitePictureColumns + " FROM pictures ORDER BY name").c_str());
    std::vector<Picture> rows;
    while (q.step())
        rows.push_back(pictureFrom(q));
    return rows;
}

// A file that cannot be opened gives nullopt, which migrate() reports and passes over; one that
// breaks off while being read throws, so that half a picture is never copied. An empty file is an
// empty string, not nullopt.
std::optional<std::string> EmbeddedSource::bytes(const std::string& name) const
{
    std::ifstream in(pictures_ + "/" + name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + pictures_ + "/" + name);
    return out;
}

std::string sha256Hex(std::string_view bytes)
{
    Sha256 h;
    h.add(bytes);
    return h.hexDigest();
}

// Takes the rows by value to sort them, so the order in which either side lists its accounts does
// not matter. Only login and hash are digested: migrate() reads back just these and fills in 0 for
// the creation time.
std::string accountsDigest(std::vector<AccountRow> rows)
{
    std::sort(rows.begin(), rows.end(),
              [](const AccountRow& a, const AccountRow& b) { return a.login < b.login; });
    Sha256 h;
    for (const AccountRow& r : rows) {
        std::string line;
        field(line, r.login);
        field(line, r.hash);
        h.add(line);
    }
    return h.hexDigest();
}

// The order of the fields is part of the digest. The record's size is left out, as migrate() may
// set it anew for the copy; the digest of the bytes themselves stands in for the content.
std::string pictureDigest(const Picture& p, std::string_view bytes)
{
    std::string row;
    for (const std::string& f :
         {p.name, p.login, p.comment, p.type, std::to_string(p.created), std::to_string(p.expires)})
        field(row, f);
    field(row, sha256Hex(bytes));
    return sha256Hex(row);
}

// Leaves `anonymous` to the caller and the digest over the pictures to finish().
void addPictureTo(Inventory& inventory, const Picture& p, std::string_view bytes)
{
    ++inventory.pictures;
    inventory.bytes += static_cast<std::int64_t>(bytes.size());
    inventory.perPicture[p.name] = pictureDigest(p, bytes);
}

// Call it after the last addPictureTo: the digest is formed from perPicture as it stands now and
// does not follow later additions.
void finish(Inventory& inventory)
{
    Sha256 h;
    for (const auto& [name, digest] : inventory.perPicture) {
        std::string line;
        field(line, name);
        field(line, digest);
        h.add(line);
    }
    inventory.picturesDigest = h.hexDigest();
}

namespace migrate_detail {

// The first few names of a list, for a sentence.
std::string someOf(const std::vector<std::string>& names)
{
    std::string out;
    // Seven names come out as the first five followed by ", ...".
    for (std::size_t i = 0; i < names.size() && i < 5; ++i)
        out += (i ? ", " : "") + names[i];
    if (names.size() > 5)
        out += ", ...";
    return out;
}

// The counts come from the target's own statistics, not from what was read back. Read-back goes by
// the source's names and cannot see other rows, so 10 accounts here against 12 there shows up only
// in these numbers.
void compare(MigrationReport& r, const StoreStats& there)
{
    const Inventory& s = r.source;
    const Inventory& t = r.target;
    auto count = [&](const char* what, std::int64_t source, std::int64_t target) {
        if (source != target)
            r.problems.push_back(
                std::string("the number of ") + what + " differs: " + std::to_string(source) +
                " in the embedded store, " + std::to_string(target) + " in PostgreSQL");
    };
    count("accounts", s.accounts, there.accounts);
    count("pictures", s.pictures, there.pictures);
    count("pictures without an account", s.anonymous, there.anonymous);
    count("bytes of pictures", s.bytes, there.bytes);
    if (s.accountsDigest != t.accountsDigest)
        r.problems.push_back("the account rows differ: their checksums do not match");
    std::vector<std::string> missing, changed;
    for (const auto& [name, digest] : s.perPicture) {
        const auto found = t.perPicture.find(name);
        if (found == t.perPicture.end())
            missing.push_back(name);
        else if (found->second != digest)
            changed.push_back(name);
    }
    if (!missing.empty())
        r.problems.push_back(std::to_string(missing.size()) +
                             " pictures are missing in PostgreSQL: " + someOf(missing));
    if (!changed.empty())
        r.problems.push_back(std::to_string(changed.size()) +
                             " pictures differ in their bytes or their record: " + someOf(changed));
    // Reported only when no single picture explains the difference, so that one cause is not told
    // twice.
    if (s.picturesDigest != t.picturesDigest && missing.empty() && changed.empty())
        r.problems.push_back("the pictures' checksums do not match");
}

} // namespace migrate_detail

namespace migrate_detail {

// Fits a Store to what migrate() asks of a target. It keeps a reference, so the store must outlive
// it.
class StoreTarget : public MigrationTarget
{
public:
    explicit StoreTarget(Store& store) : store_(store) {}
    std::optional<std::string> accountHash(const std::string& login) override
    {
        return store_.accountHash(login);
    }
    bool addAccount(const AccountRow& a) override
    {
        return store_.addAccount(a.login, a.hash, a.created);
    }
    void setPagePublic(const std::string& login, bool shown) override
    {
        store_.setPagePublic(login, shown);
    }
    std::optional<std::pair<Picture, std::string>> picture(const std::string& name) override
    {
        PictureContent content;
        // At time 0 nothing has expired yet: the copy keeps what the source kept.
        auto row = store_.picture(name, 0, &content);
        if (!row)
            return std::nullopt;
        // The store hands out the content either as bytes or as an open file; the file is read
        // into memory below, so the caller sees one form.
        if (!content.file)
            return std::pair{*row, std::move(content.bytes)};
        std::string bytes(content.file->size, '\0');
        std::size_t done = 0;
        // pread may return less than asked for: of 100000 bytes a first call may bring 65536, and
        // the next asks for 34464 at offset 65536. A return of 0 means the file is shorter than
        // its stated size and must end the loop, which would otherwise never finish.
        while (done < bytes.size()) {
            const ssize_t n = ::pread(content.file->fd, bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(done));
            if (n <= 0)
                throw std::runtime_error("cannot read the picture " + name);
            done += static_cast<std::size_t>(n);
        }
        return std::pair{*row, std::move(bytes)};
    }
    bool addPicture(const Picture& p, std::string_view bytes) override
    {
        // A taken name is an ordinary answer here, as migrate() counts it as already there. Other
        // exceptions pass through and stop the migration.
        try {
            store_.addPicture(p, bytes);
            return true;
        } catch (const NameTaken&) {
            return false;
        }
    }
    StoreStats stats() override { return store_.stats(); }

private:
    Store& store_;
};

} // namespace migrate_detail

std::unique_ptr<MigrationTarget> targetIn(Store& store)
{
    return std::make_unique<StoreTarget>(store);
}

// Accounts go first, because their conflicts decide which pictures are copied. Picture bytes are
// held one picture at a time, the rows all at once. `progress` gets the number done before each
// item, and once more with the total after the last.
MigrationReport migrate(EmbeddedSource& source, MigrationTarget& target, const Progress& progress)
{
    MigrationReport r;
    const std::vector<AccountRow> accounts = source.accounts();
    std::set<std::string> conflicting;
    std::int64_t done = 0;
    for (const AccountRow& a : accounts) {
        progress("accounts", done++, static_cast<std::int64_t>(accounts.size()));
        const auto there = target.accountHash(a.login);
        // A public page stays public; also when a run killed after the account left it out.
        if (!there && target.addAccount(a)) {
            if (a.pagePublic)
                target.setPagePublic(a.login, true);
            ++r.accountsCopied;
            continue;
        }
        // When addAccount refused, someone added the login after the look above, so the hash is
        // asked for again. An account still not found compares unequal to the hash and is treated
        // as a conflict.
        const auto now = there ? there : target.accountHash(a.login);
        if (now == a.hash) {
            if (a.pagePublic)
                target.setPagePublic(a.login, true);
            ++r.accountsThere;
        } else {
            conflicting.insert(a.login);
            r.problems.push_back("the login " + a.login +
                                 " is in PostgreSQL already with another password; its "
                                 "pictures were not copied");
        }
    }
    progress("accounts", done, static_cast<std::int64_t>(accounts.size()));

    const std::vector<Picture> pictures = source.pictures();
    std::vector<std::string> withoutFile;
    done = 0;
    for (const Picture& p : pictures) {
        progress("pictures", done++, static_cast<std::int64_t>(pictures.size()));
        // A record without its file is skipped before the inventory, so it does not count among
        // the source's pictures and is reported only by the sentence below.
        const auto bytes = source.bytes(p.name);
        if (!bytes) {
            withoutFile.push_back(p.name);
            continue;
        }
        addPictureTo(r.source, p, *bytes);
        if (p.login.empty())
            ++r.source.anonymous;
        // Comes after addPictureTo on purpose: the skipped picture still counts in the source, so
        // compare() also lists it as missing unless the target has it.
        if (conflicting.count(p.login))
            continue;
        // The copy's size is that of the bytes just read, whatever the record says. A picture
        // already in the target is not overwritten; if it differs, the check further down finds it
        // by its digest.
        Picture copy = p;
        copy.size = static_cast<std::int64_t>(bytes->size());
        // What a killed run committed is there whole; what it did not is not there at all.
        if (target.picture(p.name) || !target.addPicture(copy, *bytes))
            ++r.picturesThere;
        else
            ++r.picturesCopied;
    }
    progress("pictures", done, static_cast<std::int64_t>(pictures.size()));
    if (!withoutFile.empty())
        r.problems.push_back(std::to_string(withoutFile.size()) +
                             " records of the embedded store have no file and were not copied "
                             "('serve' on that folder removes such records of an interrupted "
                             "upload): " +
                             someOf(withoutFile));

    r.source.accounts = static_cast<std::int64_t>(accounts.size());
    r.source.accountsDigest = accountsDigest(accounts);
    finish(r.source);

    // The other side, read back through the store.
    std::vector<AccountRow> readBack;
    done = 0;
    for (const AccountRow& a : accounts) {
        progress("checking accounts", done++, static_cast<std::int64_t>(accounts.size()));
        // An account that is not found is left out of the list, which makes the two account
        // digests differ.
        if (const auto hash = target.accountHash(a.login))
            readBack.push_back({a.login, *hash, 0});
    }
    progress("checking accounts", done, static_cast<std::int64_t>(accounts.size()));
    r.target.accounts = static_cast<std::int64_t>(readBack.size());
    r.target.accountsDigest = accountsDigest(readBack);
    done = 0;
    const auto total = static_cast<std::int64_t>(r.source.perPicture.size());
    for (const auto& [name, digest] : r.source.perPicture) {
        progress("checking pictures", done++, total);
        if (const auto there = target.picture(name)) {
            addPictureTo(r.target, there->first, there->second);
            if (there->first.login.empty())
                ++r.target.anonymous;
        }
    }
    progress("checking pictures", done, total);
    finish(r.target);
    // Taken after the copying, since compare() sets these totals against the source's.
    r.targetCounts = target.stats();
    compare(r, r.targetCounts);
    // What came into the source meanwhile was not copied: it must not go unnoticed.
    const auto sameNames = [](const std::vector<Picture>& a, const std::vector<Picture>& b) {
        // With both ends given, lists of different length are unequal, so an added or removed row
        // is noticed as well as a replaced one.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Picture& x, const Picture& y) { return x.name == y.name; });
    };
    const auto sameAccounts = [](const std::vector<AccountRow>& a,
                                 const std::vector<AccountRow>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const AccountRow& x, const AccountRow& y) {
                              return x.login == y.login && x.hash == y.hash;
                          });
    };
    if (!sameAccounts(source.accounts(), accounts) || !sameNames(source.pictures(), pictures))
        r.problems.push_back("the embedded store changed while it was copied (does its service "
                             "still run?): stop it and run the migration again");
    return r;
}

} // namespace service
