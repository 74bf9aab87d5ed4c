/*
 * Copies a data folder that may be in use into a new one, in an order that keeps the copy
 * consistent. SQLite's backup interface first copies the database under a temporary name; the rows
 * of that copy, not of the source, then decide which pictures and thumbnails are linked or copied.
 * Rows whose picture has vanished are deleted from the copy. The database gets its real name only
 * after it and the picture folders are synced, so the rename marks the backup as complete.
 */
#include "service/Backup.h"
#include "service/Fd.h"
#include "service/SqliteStatement.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

// With O_DIRECTORY this syncs a folder, which makes the names in it durable; syncing a file alone
// does not ensure that.
void syncPath(const std::string& path, int flags)
{
    Fd f(::open(path.c_str(), flags | O_CLOEXEC));
    if (f.fd < 0 || ::fsync(f.fd) != 0)
        failWithErrno("cannot sync " + path);
}

class Connection
{
public:
    Connection(const std::string& path, int flags)
    {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed
        // here, since the destructor does not run when the constructor throws. The message is
        // copied first because it belongs to the handle.
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_, 10000);
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

enum class Taken { Linked, Copied, Gone };

// The file `from` as `to`: a hard link where both are on one filesystem, else a synced copy.
// Gone when `from` was removed before it could be taken; once linked or opened, a removal
// can no longer take the bytes away.
Taken take(const std::string& from, const std::string& to, std::int64_t* size)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        struct stat st
        {
        };
        // Read through the new name, which stays even if the source is removed after the link.
        if (::stat(to.c_str(), &st) != 0)
            failWithErrno("cannot read " + to);
        *size = st.st_size;
        return Taken::Linked;
    }
    if (errno == ENOENT)
        return Taken::Gone;
    // These three mean that a link cannot be made here (another filesystem, links not permitted,
    // too many links), while the bytes may still be readable. Other errors end the backup.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK)
        failWithErrno("cannot link " + from + " to " + to);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        if (errno == ENOENT)
            return Taken::Gone;
        failWithErrno("cannot read " + from);
    }
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0)
        failWithErrno("cannot create " + to);
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWithErrno("cannot read " + from);
        if (n == 0)
            break;
        // write() may take fewer bytes than asked: with n = 1000 and a first write of 600, the
        // next one starts at 600 and asks for 400.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                failWithErrno("cannot write " + to);
            done += w;
        }
        total += n;
    }
    if (::fsync(out.fd) != 0)
        failWithErrno("cannot write " + to);
    *size = total;
    return Taken::Copied;
}

// A name from the database as one file's name in its folder, nothing else.
bool plainName(const std::string& name)
{
    // The name is appended to folder paths, so a slash or a dot name could lead elsewhere, and a
    // NUL would cut the path short at c_str().
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

// An exception part way leaves what was already made in dest, so another run into that folder is
// refused until it is emptied. progress is called without a test and must hold a function;
// afterSnapshot may be empty.
BackupReport backupDataFolder(
    const std::string& source, const std::string& dest,
    const std::function<void(const std::string&, std::int64_t, std::int64_t)>& progress,
    const std::function<void()>& afterSnapshot)
{
    namespace fs = std::filesystem;
    const std::string sourceDb = source + "/service.db";
    if (!fs::is_regular_file(sourceDb))
        throw std::runtime_error("there is no embedded store in " + source + " (no service.db)");
    std::error_code error;
    // Inside the data folder the copy would be taken for part of the store (a folder among the
    // pictures stops the service at its start).
    {
        const std::string from = fs::weakly_canonical(source, error).string() + "/";
        const std::string to = fs::weakly_canonical(dest, error).string() + "/";
        // The closing slashes make this compare whole folder names: /data/ is no prefix of
        // /data2/, but it is one of /data/copy/. Both directions are tested, and two equal folders
        // are refused as well.
        if (to.rfind(from, 0) == 0 || from.rfind(to, 0) == 0)
            throw std::runtime_error(dest + " is inside the data folder " + source +
                                     " or holds it; a backup goes into a folder of its own");
    }
    if (fs::exists(dest, error)) {
        if (!fs::is_directory(dest, error))
            throw std::runtime_error(dest + " is not a folder; a backup goes into a new or "
                                            "empty folder");
        if (!fs::is_empty(dest, error) || error)
            throw std::runtime_error(dest + " is not empty; a backup goes into a new or empty "
                                            "folder and never over what is there");
    } else if (!fs::create_directories(dest, error) || error) {
        throw std::runtime_error("cannot make the folder " + dest + ": " + error.message());
    }
    ::chmod(dest.c_str(), 0700);

    BackupReport report;
    // Until the end the database has a name the service would not open: a backup cut short
    // is never taken for a whole one.
    const std::string partDb = dest + "/.tmp-service.db";
    {
        Connection to(partDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        {
            // One read transaction over all pages: the copy is the database at one moment,
            // while the service goes on writing to its log.
            Connection from(sourceDb, SQLITE_OPEN_READWRITE);
            sqlite3_backup* b = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
            if (!b)
                throw std::runtime_error(std::string("cannot copy the database: ") +
                                         sqlite3_errmsg(to.handle()));
            int rc = SQLITE_OK;
            do {
                // -1 asks for all remaining pages in one step. Busy and locked leave the backup
                // usable, so the step is repeated after 50 ms; other errors end the loop.
                rc = sqlite3_backup_step(b, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(50);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            // The count has to be read before finish, which frees b. Finish in turn comes before
            // the throw, so that a failed copy is released too.
            const int pages = sqlite3_backup_pagecount(b);
            sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE)
                throw std::runtime_error(std::string("cannot copy the database: ") +
                                         sqlite3_errstr(rc));
            progress("database pages", pages, pages);
        }
        if (afterSnapshot)
            afterSnapshot();

        struct Row
        {
            std::string name;
            std::int64_t size;
        };
        // The list is read in full first, so this SELECT is no longer open when rows are deleted
        // from the same table.
        std::vector<Row> rows;
        {
            SqliteStatement s(to.handle(), "SELECT name, size FROM pictures", "the backup");
            while (s.step())
                rows.push_back({s.text(0), s.integer(1)});
        }
        {
            SqliteStatement s(to.handle(), "SELECT count(*) FROM accounts", "the backup");
            if (s.step())
                report.accounts = s.integer(0);
        }
        const std::string pictures = dest + "/pictures";
        const std::string thumbnails = dest + "/thumbnails";
        if (::mkdir(pictures.c_str(), 0700) != 0 || ::mkdir(thumbnails.c_str(), 0700) != 0)
            failWithErrno("cannot make the folders in " + dest);
        std::vector<std::string> dropped;
        std::int64_t done = 0;
        const auto of = static_cast<std::int64_t>(rows.size());
        progress("pictures", 0, of);
        for (const Row& row : rows) {
            if (!plainName(row.name))
                throw std::runtime_error("the database names a picture that is no plain file "
                                         "name; nothing more is taken");
            std::int64_t size = 0;
            const Taken t =
                take(source + "/pictures/" + row.name, pictures + "/" + row.name, &size);
            if (t == Taken::Gone) {
                // Removed since the snapshot: its row goes too, so that the copy names only
                // what it holds.
                dropped.push_back(row.name);
            } else {
                // A picture that does not match its record fails the whole backup, unlike one that
                // is gone, which only loses its row.
                if (size != row.size)
                    throw std::runtime_error("the picture " + row.name + " has " +
                                             std::to_string(size) + " bytes, its record says " +
                                             std::to_string(row.size));
                ++report.pictures;
                report.bytes += size;
                report.linked += t == Taken::Linked ? 1 : 0;
                std::int64_t thumbnailSize = 0;
                // A missing thumbnail is accepted: it is left out of the count and the picture's
                // row stays.
                if (take(source + "/thumbnails/" + row.name, thumbnails + "/" + row.name,
                         &thumbnailSize) != Taken::Gone)
                    ++report.thumbnails;
            }
            progress("pictures", ++done, of);
        }
        for (const std::string& name : dropped) {
            SqliteStatement s(to.handle(), "DELETE FROM pictures WHERE name = ?", "the backup");
            s.bind(1, name);
            s.step();
        }
        report.dropped = static_cast<std::int64_t>(dropped.size());
        // A file by itself, no log beside it, before it takes its real name.
        SqliteStatement(to.handle(), "PRAGMA journal_mode=DELETE", "the backup").step();
        syncPath(pictures, O_RDONLY | O_DIRECTORY);
        syncPath(thumbnails, O_RDONLY | O_DIRECTORY);
    }
    // The connection is closed by now, and the contents are synced before the name changes;
    // otherwise a power cut could leave a service.db with incomplete data. Syncing dest afterwards
    // makes the rename itself durable.
    syncPath(partDb, O_RDONLY);
    if (::rename(partDb.c_str(), (dest + "/service.db").c_str()) != 0)
        failWithErrno("cannot rename " + partDb);
    syncPath(dest, O_RDONLY | O_DIRECTORY);
    return report;
}

} // namespace service
