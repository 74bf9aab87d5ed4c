/*
 * Keeps pictures as files and everything else as SQLite rows, ordering the steps so that a crash
 * never leaves a row committed before its file is durable. An upload goes to a temporary file, is
 * synced, renamed, and only then gets its row; removal runs the other way, row first. Changes go
 * through the writer connection and most lookups through the reader, each under its own lock.
 * Those locks are not recursive, so a method lets go of one before calling another method that
 * takes it. recover() has to run before uploads start, since it takes unfinished ones for
 * leftovers.
 */
#include "service/SqliteStore.h"
#include "service/Fd.h"
#include "service/SqliteStatement.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <sodium.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

// Atomic because uploads on several threads read it; nothing here sets it back to false.
std::atomic<bool> faultPointsOn{false};

// Eight random hexadecimal digits: two threads' temporary files never meet.
std::string randomSuffix()
{
    char out[9];
    std::snprintf(out, sizeof out, "%08x", randombytes_random());
    return out;
}

// Syncing a file does not make its directory entry durable; a rename or removal survives a power
// cut only once the folder itself is synced.
void syncFolder(const std::string& folder)
{
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::fsync(dir.fd) != 0)
        failWithErrno("cannot sync " + folder);
}

using Statement = SqliteStatement;

void exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is SQLite's own allocation, so it is copied and freed before the throw.
        std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("database: " + text);
    }
}

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction
{
public:
    // IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot fail
    // later when it turns to writing.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // Reached by an early return as well as by an exception, and also when COMMIT itself
        // failed, since done_ is set only after it.
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

} // namespace

void enableFaultPoints()
{
    faultPointsOn = true;
}

bool faultPointsEnabled()
{
    return faultPointsOn;
}

// With the variable set to "renamed", the process dies at that step of publish(). SIGKILL cannot
// be caught, so no destructor or handler tidies up, just as in a real crash.
void faultPoint(const char* step)
{
    if (!faultPointsOn)
        return;
    const char* wanted = std::getenv("VANTELO_SERVICE_FAULT_POINT");
    if (wanted && std::strcmp(wanted, step) == 0)
        std::raise(SIGKILL);
}

Database::Database(const std::string& path, bool create)
{
    // NOMUTEX turns off SQLite's own locking of the connection, so whoever uses handle() while
    // other threads run must hold lock().
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed; it is null only when memory ran out, and closing null does nothing.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    // Waits up to 10,000 ms for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 10000);
    // The write-ahead log lets pages be read while an upload commits; FULL syncs every commit.
    exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
}

Database::~Database()
{
    sqlite3_close(db_);
}

// Members are initialised in the order the class declares them, so the folders made inside
// writer_'s argument exist before the database is opened. The reader comes after the writer and
// does not create the file, as the writer has already done so.
SqliteStore::SqliteStore(const std::string& dataFolder)
    : data_(dataFolder), pictures_(dataFolder + "/pictures"),
      thumbnails_(dataFolder + "/thumbnails"),
      writer_((std::filesystem::create_directories(dataFolder + "/pictures"),
               std::filesystem::create_directories(dataFolder + "/thumbnails"),
               ::chmod(dataFolder.c_str(), 0700), dataFolder + "/service.db"),
              true),
      reader_(dataFolder + "/service.db", false)
{
    // Each statement does nothing when its table or index exists, so this runs at every start. A
    // NULL login is a picture without an account, and a NULL expires is one that stays; the expiry
    // index holds only rows that have an expiry.
    exec(writer_.handle(), R"(
        CREATE TABLE IF NOT EXISTS accounts (
            login TEXT PRIMARY KEY,
            hash TEXT NOT NULL,
            created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS pictures (
            name TEXT PRIMARY KEY,
            login TEXT REFERENCES accounts(login) ON DELETE CASCADE,
            comment BLOB NOT NULL,
            type TEXT NOT NULL,
            size INTEGER NOT NULL,
            created INTEGER NOT NULL,
            expires INTEGER);
        CREATE INDEX IF NOT EXISTS pictures_by_login ON pictures(login, created DESC);
        CREATE INDEX IF NOT EXISTS pictures_by_expiry ON pictures(expires) WHERE expires IS NOT NULL;
        CREATE TABLE IF NOT EXISTS sessions (
            key TEXT PRIMARY KEY,
            login TEXT NOT NULL REFERENCES accounts(login) ON DELETE CASCADE,
            expires INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS attempts (
            kind TEXT NOT NULL,
            key BLOB NOT NULL,
            at INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS attempts_by_key ON attempts(kind, key, at DESC);
        CREATE INDEX IF NOT EXISTS attempts_by_time ON attempts(at);
    )");
    // Stores made before pages could be private: every page private until its owner says.
    bool hasPagePublic = false;
    {
        Statement s(writer_.handle(), "SELECT name FROM pragma_table_info('accounts')");
        while (s.step())
            hasPagePublic = hasPagePublic || s.text(0) == "page_public";
    }
    // SQLite has no "add column if missing", hence the look at the table first. A NOT NULL column
    // can be added to existing rows only with a default, here 0 for private.
    if (!hasPagePublic)
        exec(writer_.handle(),
             "ALTER TABLE accounts ADD COLUMN page_public INTEGER NOT NULL DEFAULT 0");
    ::chmod((dataFolder + "/service.db").c_str(), 0600);
    // Drawn afresh for each store object and never written to disk, so formKey() returns another
    // value after a restart.
    unsigned char key[32];
    crypto_generichash_keygen(key);
    formKey_.assign(reinterpret_cast<const char*>(key), sizeof key);
}

// Compares the names in the table with the names in the folder and removes whatever has no
// partner. A live upload looks just like a leftover here: its temporary file has the .tmp- prefix,
// and a renamed file has no row until its commit.
SqliteStore::Recovered SqliteStore::recover()
{
    Recovered r;
    std::set<std::string> rows;
    {
        std::lock_guard lock(writer_.lock());
        Statement s(writer_.handle(), "SELECT name FROM pictures");
        while (s.step())
            rows.insert(s.text(0));
    }
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(pictures_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tmp-", 0) == 0) {
            std::filesystem::remove(entry.path());
            ++r.tempFiles;
        } else if (!rows.count(name)) {
            // The row is committed last on upload and deleted first on removal, so a file without
            // one is an unfinished upload or a finished removal.
            std::filesystem::remove(entry.path());
            ++r.orphanFiles;
        } else {
            files.insert(name);
        }
    }
    // A thumbnail half made, or left by a picture removed while it was being made.
    for (const auto& entry : std::filesystem::directory_iterator(thumbnails_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tmp-", 0) == 0 || !rows.count(name))
            std::filesystem::remove(entry.path());
    }
    std::lock_guard lock(writer_.lock());
    Transaction t(writer_.handle());
    for (const std::string& name : rows)
        if (!files.count(name)) {
            // A row whose file is gone can no longer be served, so it goes too.
            Statement s(writer_.handle(), "DELETE FROM pictures WHERE name = ?");
            s.bind(1, name).step();
            ++r.orphanRows;
        }
    t.commit();
    // Deleted rows are made durable by the commit; the folder needs a sync only when files in it
    // were removed.
    if (r.tempFiles + r.orphanFiles > 0)
        syncFolder(pictures_);
    return r;
}

namespace {

// A file written and synced under a name nobody serves; removed unless it became a picture.
class StagedFile : public StagedPicture
{
public:
    explicit StagedFile(std::string path) : path(std::move(path)) {}
    ~StagedFile() override
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    std::string path; // empty once it is the picture
};

} // namespace

// Returns only when all the bytes are written and synced; on failure it removes the file and
// throws. O_EXCL refuses an existing path, so one upload cannot write into another's temporary
// file. Empty input gives an empty, synced file.
void SqliteStore::writeFile(const std::string& temp, std::string_view bytes)
{
    Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.fd < 0)
        failWithErrno("cannot create " + temp);
    std::size_t done = 0;
    // A test's fault point between the halves of the file.
    const std::size_t chunk =
        faultPointsOn ? std::max<std::size_t>(1, bytes.size() / 2) : bytes.size();
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(file.fd, bytes.data() + done, std::min(chunk, bytes.size() - done));
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
        if (done < bytes.size())
            faultPoint("half-written");
    }
    const bool written = done == bytes.size();
    faultPoint("written");
    if (!written || ::fsync(file.fd) != 0) {
        // unlink may overwrite errno, so the cause of the failure is kept and put back for the
        // message.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        failWithErrno("cannot write " + temp);
    }
    faultPoint("synced");
}

// Takes a file already synced by writeFile() and makes it a picture: rename, folder sync, row. On
// success temp no longer exists; on failure it is gone too, except for a taken name with
// keepIfTaken.
void SqliteStore::publish(const Picture& p, const std::string& temp, bool keepIfTaken)
{
    const std::string final = pictures_ + "/" + p.name;
    // Never over another picture's file: a name taken is the caller's to choose again.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        const int saved = errno;
        // RENAME_NOREPLACE makes the check and the rename one atomic step, so two uploads that
        // chose the same name cannot both get it.
        if (saved == EEXIST) {
            if (!keepIfTaken)
                ::unlink(temp.c_str());
            throw NameTaken("the picture name " + p.name + " is taken");
        }
        ::unlink(temp.c_str());
        errno = saved;
        failWithErrno("cannot rename " + temp);
    }
    faultPoint("renamed");
    // From here the file bears its final name, so a failure has to remove that one. The row comes
    // last because lookups start from it: a picture is not found until its file and folder entry
    // are durable.
    try {
        syncFolder(pictures_);
        faultPoint("folder-synced");
        commitRow(p);
    } catch (...) {
        ::unlink(final.c_str());
        throw;
    }
    faultPoint("committed");
}

// The name is already chosen, so the temporary file can carry it; a taken name costs the file, and
// the caller has to pass the bytes again.
void SqliteStore::addPicture(const Picture& p, std::string_view bytes)
{
    const std::string temp = pictures_ + "/.tmp-" + p.name;
    writeFile(temp, bytes);
    publish(p, temp, false);
}

std::unique_ptr<StagedPicture> SqliteStore::stagePicture(std::string_view bytes)
{
    // Random, since the picture's name is not chosen yet; recover() removes what a crash left.
    std::string temp = pictures_ + "/.tmp-staged-" + randomSuffix() + randomSuffix();
    writeFile(temp, bytes);
    return std::make_unique<StagedFile>(std::move(temp));
}

// After NameTaken the staged file is still there, and the caller may try again with another name
// without writing the bytes a second time. After success or another failure it is used up, and a
// further call throws logic_error.
void SqliteStore::addStagedPicture(const Picture& p, StagedPicture& staged)
{
    // The reference cast throws std::bad_cast for a StagedPicture that did not come from this
    // class.
    auto& file = dynamic_cast<StagedFile&>(staged);
    if (file.path.empty())
        throw std::logic_error("a staged picture added twice");
    // Whatever follows the rename, the file is no longer the staged one to remove: publish
    // removes it itself when it fails.
    try {
        publish(p, file.path, true);
    } catch (const NameTaken&) {
        throw;
    } catch (...) {
        file.path.clear();
        throw;
    }
    // The path now belongs to no file of ours; clearing it keeps the destructor from unlinking it
    // and marks the object as used.
    file.path.clear();
}

// The first thread to find nobody committing takes the whole queue and commits it; the others
// sleep until their row is done. Say A is committing alone when B and C queue up: when A finishes,
// B may wake first and commit both rows with one sync, and C then wakes to find its own done.
void SqliteStore::commitRow(const Picture& p)
{
    // Lives on this thread's stack while others hold a pointer to it, which works because the loop
    // does not end before done is set.
    PendingRow mine{&p, false, nullptr};
    std::unique_lock queue(queueLock_);
    queue_.push_back(&mine);
    while (!mine.done) {
        // Waking up promises nothing: the row may be done, or still queued with no one committing,
        // so the loop checks both again.
        if (committing_) {
            committed_.wait(queue);
            continue;
        }
        // This thread commits for all that wait, itself included.
        committing_ = true;
        std::vector<PendingRow*> batch;
        batch.swap(queue_);
        // Let go during the slow commit so that other uploads can queue meanwhile; they form the
        // next batch.
        queue.unlock();
        std::exception_ptr error;
        try {
            std::lock_guard lock(writer_.lock());
            Transaction t(writer_.handle());
            // Declared after the transaction, so it is finalised before a rollback runs.
            Statement s(writer_.handle(),
                        "INSERT INTO pictures (name, login, comment, type, size, created, expires) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)");
            for (PendingRow* row : batch) {
                const Picture& r = *row->picture;
                // One compiled INSERT serves every row; the reset also clears the last row's
                // values.
                s.reset();
                s.bind(1, r.name);
                // An empty login is stored as NULL because the foreign key would otherwise demand
                // an account with an empty name.
                if (r.login.empty())
                    s.bindNull(2);
                else
                    s.bind(2, r.login);
                s.bindBlob(3, r.comment).bind(4, r.type).bind(5, r.size).bind(6, r.created);
                // 0 means no expiry and is stored as NULL, which pictureFrom() turns back into 0.
                if (r.expires)
                    s.bind(7, r.expires);
                else
                    s.bindNull(7);
                s.step();
            }
            t.commit();
        } catch (...) {
            // Caught rather than passed on at once: leaving here would keep committing_ true and
            // the waiting threads asleep for good.
            error = std::current_exception();
        }
        queue.lock();
        for (PendingRow* row : batch) {
            // One transaction has one outcome, so when an insert or the commit fails, every row of
            // the batch gets the same exception and each publish() removes its own file.
            row->error = error;
            row->done = true;
        }
        committing_ = false;
        committed_.notify_all();
    }
    if (mine.error)
        std::rethrow_exception(mine.error);
}

// An unknown name, an expired picture and, when content is asked for, a file that cannot be opened
// all give nullopt. A picture that expires at 100 is found at 99 and not at 100.
std::optional<Picture> SqliteStore::picture(const std::string& name, std::int64_t now,
                                            PictureContent* content)
{
    std::optional<Picture> found;
    {
        std::lock_guard lock(reader_.lock());
        // The joined string is a temporary that lasts to the end of this declaration; that is
        // enough, as SQLite has compiled the text by then.
        Statement s(reader_.handle(), (std::string("SELECT ") + SqlitePictureColumns +
                                       " FROM pictures WHERE name = ? AND "
                                       "(expires IS NULL OR expires > ?)")
                                          .c_str());
        s.bind(1, name).bind(2, now);
        if (!s.step())
            return std::nullopt;
        found = pictureFrom(s);
    }
    if (content) {
        // Opened after the lock is released, so a removal may come in between and the open then
        // fails. Once open, the file stays readable even if it is unlinked.
        const int fd = ::open((pictures_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st
        {
        };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            return std::nullopt;
        }
        content->file = std::make_shared<OpenFile>(fd, static_cast<unsigned long long>(st.st_size));
    }
    return found;
}

// Newest first, with rowid settling equal times so that pages keep a stable order. An offset of 20
// and a count of 10 give the 21st to the 30th picture; total, when wanted, counts them all
// regardless of the page.
std::vector<Picture> SqliteStore::picturesOf(const std::string& login, int offset, int count,
                                             int* total)
{
    std::lock_guard lock(reader_.lock());
    if (total) {
        Statement c(reader_.handle(), "SELECT count(*) FROM pictures WHERE login = ?");
        c.bind(1, login).step();
        *total = static_cast<int>(c.integer(0));
    }
    Statement s(reader_.handle(), (std::string("SELECT ") + SqlitePictureColumns +
                                   " FROM pictures WHERE login = ? "
                                   "ORDER BY created DESC, rowid DESC LIMIT ? OFFSET ?")
                                      .c_str());
    s.bind(1, login).bind(2, std::int64_t(count)).bind(3, std::int64_t(offset));
    std::vector<Picture> out;
    while (s.step())
        out.push_back(pictureFrom(s));
    return out;
}

// Results are ignored: a thumbnail may never have been made, and recover() removes a file that
// stays behind without its row.
void SqliteStore::unlinkPicture(const std::string& name)
{
    ::unlink((pictures_ + "/" + name).c_str());
    ::unlink((thumbnails_ + "/" + name).c_str());
}

// A null owner removes whoever's picture it is. With an owner the check is part of the DELETE
// itself, so a wrong owner and an unknown name both give false and touch no file.
bool SqliteStore::removePicture(const std::string& name, const std::string* owner)
{
    {
        std::lock_guard lock(writer_.lock());
        Statement s(writer_.handle(), owner ? "DELETE FROM pictures WHERE name = ? AND login = ?"
                                            : "DELETE FROM pictures WHERE name = ?");
        s.bind(1, name);
        if (owner)
            s.bind(2, *owner);
        s.step();
        if (s.changes() == 0)
            return false;
    }
    // The row goes first: a crash between the two leaves a file that recover() removes.
    unlinkPicture(name);
    return true;
}

// The SQL needs exactly one parameter and the name as its first column. The names are returned as
// copies, so the lock is free again when the caller goes on to remove them.
std::vector<std::string> SqliteStore::namesWhere(const char* sql, std::int64_t value)
{
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(), sql);
    s.bind(1, value);
    std::vector<std::string> names;
    while (s.step())
        names.push_back(s.text(0));
    return names;
}

// Deletes expired sessions, attempts older than attemptsBefore and pictures whose expiry has come,
// and returns the number of pictures alone. "expires <= now" is the exact opposite of the test in
// picture(), so only pictures no longer served at that time are taken.
int SqliteStore::sweep(std::int64_t now, std::int64_t attemptsBefore)
{
    {
        std::lock_guard lock(writer_.lock());
        Statement s(writer_.handle(), "DELETE FROM sessions WHERE expires <= ?");
        s.bind(1, now).step();
    }
    {
        std::lock_guard lock(writer_.lock());
        Statement s(writer_.handle(), "DELETE FROM attempts WHERE at < ?");
        s.bind(1, attemptsBefore).step();
    }
    const auto names =
        namesWhere("SELECT name FROM pictures WHERE expires IS NOT NULL AND expires <= ?", now);
    int removed = 0;
    // Each removal takes the writer lock for itself, letting uploads in between. A picture someone
    // else removed since the query gives false and is not counted.
    for (const std::string& name : names)
        removed += removePicture(name, nullptr) ? 1 : 0;
    return removed;
}

bool SqliteStore::hasAccount(const std::string& login)
{
    return accountHash(login).has_value();
}

std::vector<std::string> SqliteStore::logins()
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(), "SELECT login FROM accounts");
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

std::optional<std::string> SqliteStore::accountHash(const std::string& login)
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(), "SELECT hash FROM accounts WHERE login = ?");
    s.bind(1, login);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

// A login already present is left as it is and gives false; the primary key decides, so two
// simultaneous sign-ups cannot both succeed.
bool SqliteStore::addAccount(const std::string& login, const std::string& hash, std::int64_t now)
{
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(),
                "INSERT OR IGNORE INTO accounts (login, hash, created) VALUES (?, ?, ?)");
    s.bind(1, login).bind(2, hash).bind(3, now).step();
    return s.changes() == 1;
}

// The new hash and the end of the account's sessions are one transaction, so no session opened
// before the change outlasts it.
bool SqliteStore::setAccountHash(const std::string& login, const std::string& hash)
{
    std::lock_guard lock(writer_.lock());
    Transaction t(writer_.handle());
    Statement s(writer_.handle(), "UPDATE accounts SET hash = ? WHERE login = ?");
    s.bind(1, hash).bind(2, login).step();
    // Read before the DELETE below, which would replace the count.
    const bool changed = s.changes() == 1;
    Statement d(writer_.handle(), "DELETE FROM sessions WHERE login = ?");
    d.bind(1, login).step();
    t.commit();
    return changed;
}

// The names are read in the same transaction that deletes the account, so no picture can be added
// between the two and lose its row by cascade while its file stays unlisted.
bool SqliteStore::removeAccount(const std::string& login)
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(writer_.lock());
        Transaction t(writer_.handle());
        Statement s(writer_.handle(), "SELECT name FROM pictures WHERE login = ?");
        s.bind(1, login);
        while (s.step())
            names.push_back(s.text(0));
        Statement d(writer_.handle(), "DELETE FROM accounts WHERE login = ?");
        d.bind(1, login).step();
        // Counts only the account's own row, not those removed by cascade. Returning here rolls
        // the transaction back.
        if (d.changes() == 0)
            return false;
        // Their rows and sessions go with the account (ON DELETE CASCADE).
        t.commit();
    }
    // Files go only after the commit; unlinking them earlier would leave rows without files if the
    // commit failed.
    for (const std::string& name : names)
        unlinkPicture(name);
    return true;
}

StoreStats SqliteStore::stats()
{
    std::lock_guard lock(reader_.lock());
    StoreStats st;
    Statement a(reader_.handle(), "SELECT count(*) FROM accounts");
    a.step();
    st.accounts = a.integer(0);
    // count(login) skips NULLs, so 10 pictures of which 7 have a login give 3 anonymous ones. The
    // sum over an empty table is NULL, which coalesce turns into 0.
    Statement p(reader_.handle(), "SELECT count(*), count(*) - count(login), "
                                  "coalesce(sum(size), 0) FROM pictures");
    p.step();
    st.pictures = p.integer(0);
    st.anonymous = p.integer(1);
    st.bytes = p.integer(2);
    return st;
}

// nullopt means there is no such account, which differs from false, a page kept private.
std::optional<bool> SqliteStore::pagePublic(const std::string& login)
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(), "SELECT page_public FROM accounts WHERE login = ?");
    s.bind(1, login);
    if (!s.step())
        return std::nullopt;
    return s.integer(0) != 0;
}

bool SqliteStore::setPagePublic(const std::string& login, bool shown)
{
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(), "UPDATE accounts SET page_public = ? WHERE login = ?");
    s.bind(1, std::int64_t(shown ? 1 : 0)).bind(2, login).step();
    // SQLite counts matched rows even when the value stays the same, so false means only that the
    // login is unknown.
    return s.changes() == 1;
}

// A thumbnail is made again from its picture when lost: written whole under a temporary name
// and renamed, never synced to the disk like the picture itself.
std::optional<std::string> SqliteStore::thumbnail(const std::string& name)
{
    Fd file(::open((thumbnails_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st
    {
    };
    // An empty file or one above 16,777,216 bytes (1 << 24) counts as no thumbnail, which also
    // bounds the memory taken below.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || st.st_size <= 0 || st.st_size > (1 << 24))
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the expected size gives nullopt rather than a cut image.
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void SqliteStore::addThumbnail(const std::string& name, std::string_view jpeg)
{
    const std::string final = thumbnails_ + "/" + name;
    // The random part keeps two threads making the same thumbnail apart; the later rename simply
    // replaces the earlier file. The prefix lets recover() find what a crash left.
    const std::string temp = thumbnails_ + "/.tmp-" + randomSuffix() + "-" + name;
    {
        Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.fd < 0)
            failWithErrno("cannot create " + temp);
        std::size_t done = 0;
        while (done < jpeg.size()) {
            const ssize_t n = ::write(file.fd, jpeg.data() + done, jpeg.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int saved = errno;
                ::unlink(temp.c_str());
                errno = saved;
                failWithErrno("cannot write " + temp);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Whole or not at all; a picture removed meanwhile takes its thumbnail along.
    if (::rename(temp.c_str(), final.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        failWithErrno("cannot rename " + temp);
    }
    // With a time of 0, any positive expiry still lies ahead, so this asks only whether the row
    // exists. It comes after the rename because a removal before it would have found no thumbnail
    // to unlink.
    if (!picture(name, 0, nullptr))
        ::unlink(final.c_str());
}

// Goes by the expiry, not by a missing login as stats() does; no such pictures give 0.
std::int64_t SqliteStore::anonymousBytes()
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(),
                "SELECT coalesce(sum(size), 0) FROM pictures WHERE expires IS NOT NULL");
    s.step();
    return s.integer(0);
}

// The login must have an account, or the foreign key makes this throw; so does a key already in
// use.
void SqliteStore::openSession(const std::string& key, const std::string& login,
                              std::int64_t expires)
{
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(), "INSERT INTO sessions (key, login, expires) VALUES (?, ?, ?)");
    s.bind(1, key).bind(2, login).bind(3, expires).step();
}

// A session ends at the very second it expires, whether or not sweep() has deleted its row yet.
std::optional<std::string> SqliteStore::sessionLogin(const std::string& key, std::int64_t now)
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(), "SELECT login FROM sessions WHERE key = ? AND expires > ?");
    s.bind(1, key).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

void SqliteStore::closeSession(const std::string& key)
{
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(), "DELETE FROM sessions WHERE key = ?");
    s.bind(1, key).step();
}

// In the database, not in memory: an address known to its account stays known across a
// restart, and the operator's commands see and lift what the running service counts.
void SqliteStore::recordAttempt(std::string_view kind, const std::string& key, std::int64_t at)
{
    // The key is bound as a blob here and in the queries below; SQLite never treats a blob and a
    // text as equal, so binding it as text in one place would match nothing.
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(), "INSERT INTO attempts (kind, key, at) VALUES (?, ?, ?)");
    s.bind(1, kind).bindBlob(2, key).bind(3, at).step();
}

// Returns at most count times, newest first and strictly later than since. The index on kind, key
// and time matches both the filter and the order.
std::vector<std::int64_t> SqliteStore::latestAttempts(std::string_view kind, const std::string& key,
                                                      std::int64_t since, unsigned count)
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(), "SELECT at FROM attempts WHERE kind = ? AND key = ? AND at > ? "
                                  "ORDER BY at DESC LIMIT ?");
    s.bind(1, kind).bindBlob(2, key).bind(3, since).bind(4, static_cast<std::int64_t>(count));
    std::vector<std::int64_t> out;
    while (s.step())
        out.push_back(s.integer(0));
    return out;
}

// One entry for each kind and key, the most recently active first.
std::vector<AttemptCount> SqliteStore::attemptCounts()
{
    std::lock_guard lock(reader_.lock());
    Statement s(reader_.handle(), "SELECT kind, key, count(*), max(at) FROM attempts "
                                  "GROUP BY kind, key ORDER BY max(at) DESC");
    std::vector<AttemptCount> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.integer(2), s.integer(3)});
    return out;
}

int SqliteStore::removeAttempts(std::string_view kind, const std::string& key)
{
    std::lock_guard lock(writer_.lock());
    Statement s(writer_.handle(), "DELETE FROM attempts WHERE kind = ? AND key = ?");
    s.bind(1, kind).bindBlob(2, key).step();
    // Read while the lock is still held, since another thread's write on this connection would
    // change the count.
    return sqlite3_changes(writer_.handle());
}

} // namespace service
