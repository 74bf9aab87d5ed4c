/*
 * Keeps pictures, thumbnails, accounts, sessions and attempts in PostgreSQL through libpq, with
 * values sent and read in binary form. Constructing the store brings the schema up to date on a
 * connection of its own, before the pool lends any. After that a call borrows a pooled connection
 * through reading() or writing(), runs its statements with exec(), and gives the connection back
 * when the lease ends. Failures are sorted in one place, failed(): a lost connection is retried
 * once for a read and reported as StoreUnavailable otherwise, while other database errors pass
 * through as exceptions.
 */
#include "service/PostgresStore.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sodium.h>

#include "service/Settings.h"
#include "service/Text.h"

namespace service {
namespace postgres {

struct Migration
{
    // The number must equal the entry's place in the array counted from 1; the constructor refuses
    // to start otherwise.
    const char* file; // NNNN_what.sql: NNNN is the version it brings the schema to
    const char* sql;
};
constexpr Migration Migrations[] = {
#include "PostgresMigrations.inc"
};

// Fixed numbers of PostgreSQL's built-in types. Naming them with each parameter spares the server
// from inferring a type, which matters because the binary bytes are read according to it.
constexpr Oid TextOid = 25, ByteaOid = 17, Int8Oid = 20;
// Advisory lock keys of this service: "vantelo" and a number.
constexpr std::int64_t MigrationLock = 0x76616e74656c6f01;
// Differs from MigrationLock so that a sweep and a migration do not hold each other up.
constexpr std::int64_t SweepLock = 0x76616e74656c6f02;

struct ConnectionDeleter
{
    // PQfinish is due even for a connection that failed to open, so connect() can throw and leave
    // the clean-up to this.
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;
struct ResultDeleter
{
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultDeleter>;

// The connection went while in use. What it was doing is undone, unless it was a commit.
class ConnectionLost : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
// Kept apart from other errors so that addPicture can turn it into NameTaken; anywhere else it
// passes on as a plain runtime_error.
class UniqueViolation : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// libpq ends its messages with a line break, which would split a log line or an exception text
// built around them: "no route\n" becomes "no route". A null message gives an empty string.
std::string trimmed(const char* message)
{
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A parameter in the binary format: text and bytes as they are, numbers in network order.
class Param
{
public:
    // Text and bytes are held as views, not copies, so what they point to must live until exec()
    // returns. Temporaries written inside the exec() call do.
    static Param text(std::string_view v) { return Param(TextOid, v); }
    static Param bytes(std::string_view v) { return Param(ByteaOid, v); }
    static Param int8(std::int64_t v)
    {
        // The number is stored inside the object in big-endian order: 5 becomes seven zero bytes
        // and then 05. Going through the unsigned type keeps the bit pattern of negative values.
        Param p(Int8Oid, {});
        const std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
        std::memcpy(p.number_, &be, sizeof be);
        return p;
    }
    static Param null(Oid type)
    {
        // NULL still carries a type, so the server knows what the missing value would have been.
        Param p(type, {});
        p.null_ = true;
        return p;
    }
    Oid type() const { return type_; }
    // libpq takes a null pointer for SQL NULL: an empty value must still point somewhere.
    const char* data() const
    {
        // Tested before the type, because a NULL of type Int8Oid must not be sent as the zero
        // bytes in number_.
        if (null_)
            return nullptr;
        if (type_ == Int8Oid)
            return number_;
        return view_.data() ? view_.data() : "";
    }
    // For a NULL of type Int8Oid this still says 8, which does no harm: libpq ignores the length
    // when the value pointer is null.
    int size() const { return type_ == Int8Oid ? 8 : static_cast<int>(view_.size()); }

private:
    Param(Oid type, std::string_view v) : type_(type), view_(v) {}
    Oid type_;
    std::string_view view_;
    char number_[8] = {};
    bool null_ = false;
};

// A result in the binary format.
class Result
{
public:
    explicit Result(ResultHandle r) : r_(std::move(r)) {}
    int rows() const { return PQntuples(r_.get()); }
    std::string text(int row, int column) const
    {
        // The length is taken from libpq and not from a terminating zero, since picture bytes may
        // contain zeros. The copy stays valid after the result is freed.
        return std::string(PQgetvalue(r_.get(), row, column),
                           static_cast<std::size_t>(PQgetlength(r_.get(), row, column)));
    }
    std::int64_t int8(int row, int column) const
    {
        std::uint64_t be = 0;
        // A column of type integer is 4 bytes and a sum of bigints is numeric, so queries read
        // through here cast to bigint. SQL NULL has length 0 and throws too, hence the coalesce in
        // those queries.
        if (PQgetlength(r_.get(), row, column) != sizeof be)
            throw std::runtime_error("database: a number of an unexpected size");
        std::memcpy(&be, PQgetvalue(r_.get(), row, column), sizeof be);
        return static_cast<std::int64_t>(be64toh(be));
    }
    bool boolean(int row, int column) const
    {
        // A binary boolean is a single byte. NULL has length 0 and so reads as false.
        return PQgetlength(r_.get(), row, column) == 1 && *PQgetvalue(r_.get(), row, column) != 0;
    }
    bool null(int row, int column) const { return PQgetisnull(r_.get(), row, column) != 0; }
    // PQcmdTuples gives the row count as text, and an empty text for statements that have none,
    // which becomes 0.
    long changed() const { return std::strtol(PQcmdTuples(r_.get()), nullptr, 10); }

private:
    ResultHandle r_;
};

// Turns a failed call into the exception its callers tell apart. `r` may be null, when libpq could
// not even make a result; the message then comes from the connection. The result still belongs to
// the caller and is freed while the exception unwinds, so the message is copied first.
[[noreturn]] void failed(PGconn* c, PGresult* r)
{
    const std::string message = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
    // Checked before the SQLSTATE, since an error that libpq raises itself on a broken connection
    // carries no such code.
    if (PQstatus(c) == CONNECTION_BAD)
        throw ConnectionLost(message);
    // SQLSTATE 23505 is a unique violation. For the others the class is enough: 57P01, sent when
    // an administrator stops the server, matches the prefix 57P and counts as a lost connection
    // although the socket may still look open.
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state && std::strcmp(state, "23505") == 0)
        throw UniqueViolation(message);
    // 08: the connection; 57P: the server shutting down or starting up.
    if (state && (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P", 3) == 0))
        throw ConnectionLost(message);
    throw std::runtime_error("database: " + message);
}

// Runs one statement; the extended protocol used here takes no more than that, which is why
// migrations go through execScript(). It returns for commands and for queries alike and throws
// through failed() for any other status.
Result exec(PGconn* c, const char* sql, std::initializer_list<Param> params = {})
{
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    // By reference on purpose: data() of a number points into the Param itself, so a pointer taken
    // from a loop copy would dangle by the time PQexecParams reads it.
    for (const Param& p : params) {
        types.push_back(p.type());
        values.push_back(p.data());
        lengths.push_back(p.size());
        formats.push_back(1);
    }
    // The last argument asks for binary results, the form that the readers in Result expect.
    ResultHandle r(PQexecParams(c, sql, static_cast<int>(params.size()), types.data(),
                                values.data(), lengths.data(), formats.data(), 1));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        failed(c, r.get());
    return Result(std::move(r));
}

// Several statements in one text, as a migration holds them.
void execScript(PGconn* c, const char* sql)
{
    // PQexec runs the statements in turn, stops at the first that fails and returns the last
    // result, so checking that one status covers the whole script.
    ResultHandle r(PQexec(c, sql));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        failed(c, r.get());
}

// BEGIN ... COMMIT, rolled back when left by an exception.
class Transaction
{
public:
    // If BEGIN throws, the object was never built and its destructor does not run, so no stray
    // ROLLBACK follows.
    explicit Transaction(PGconn* c) : c_(c) { exec(c, "BEGIN"); }
    // On a broken connection nothing is sent, as the server rolls back by itself when the session
    // ends. The result of ROLLBACK is dropped without a check because a destructor must not throw
    // during unwinding.
    ~Transaction()
    {
        if (!done_ && PQstatus(c_) == CONNECTION_OK)
            PQclear(PQexec(c_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit()
    {
        // Set before COMMIT is sent and not after: if the connection goes while waiting for the
        // answer, committing_ is true and done_ is false, which is how addPicture recognises an
        // unknown outcome.
        committing_ = true;
        exec(c_, "COMMIT");
        done_ = true;
    }
    // The connection went during COMMIT: the outcome is the server's to say.
    bool committing() const { return committing_; }

private:
    PGconn* c_;
    bool done_ = false;
    bool committing_ = false;
};

// PostgreSQL takes text as UTF-8 without NUL; a login or a name that is not such text names
// nothing there.
bool storable(std::string_view s)
{
    // The NUL test is needed besides the UTF-8 one, because a zero byte is valid UTF-8 but
    // PostgreSQL refuses it in text.
    return isUtf8(s) && s.find('\0') == std::string_view::npos;
}

// The server's notices ("already exists, skipping" at every start) are no news to an
// operator; its warnings are.
void serverWarning(void*, const PGresult* result)
{
    // The non-localized severity stays "WARNING" whatever language the server writes its messages
    // in.
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && std::string_view(severity) == "WARNING")
        std::cerr << "vantelo-image-service: PostgreSQL: " << trimmed(PQresultErrorMessage(result))
                  << std::endl;
}

// The order is fixed by pictureFrom(), which reads by position. NULL login and expires come back
// as an empty string and 0, the same values that addPicture stores as NULL. A column added here
// also moves the bytes that picture() reads as column 7.
constexpr const char* PictureColumns =
    "name, coalesce(login, ''), comment, type, size, created, coalesce(expires, 0)";

Picture pictureFrom(const Result& r, int row)
{
    Picture p;
    p.name = r.text(row, 0);
    p.login = r.text(row, 1);
    p.comment = r.text(row, 2);
    p.type = r.text(row, 3);
    p.size = r.int8(row, 4);
    p.created = r.int8(row, 5);
    p.expires = r.int8(row, 6);
    return p;
}

// Reading stops at the first character that is no digit, so "0012_what.sql" gives 12.
int versionOf(const char* file)
{
    return std::atoi(file);
}

} // namespace postgres

using namespace postgres;

// Connections opened as they are needed, up to a limit, and kept for the next request. One
// found broken is closed and another opened in its place.
class PostgresStore::Pool
{
public:
    // The masked form is made from the member connection_, not from the parameter, which has been
    // moved from by then. This relies on connection_ being declared before shown_.
    Pool(std::string connection, unsigned most, std::string passwordFile)
        : connection_(std::move(connection)), shown_(maskPassword(connection_)), most_(most),
          passwordFile_(std::move(passwordFile))
    {
    }

    const std::string& shown() const { return shown_; }

    Connection connect() const
    {
        // The connection string's own values come last and win over these.
        const bool passfile = !passwordFile_.empty();
        // Without a password file the list ends one pair sooner, at the first null key. "dbname"
        // carries the whole connection string and stands last so that its settings override the
        // earlier ones.
        const char* keys[] = {"connect_timeout", "application_name",
                              passfile ? "passfile" : "dbname", passfile ? "dbname" : nullptr,
                              nullptr};
        const char* values[] = {"5", "vantelo-image-service",
                                passfile ? passwordFile_.c_str() : connection_.c_str(),
                                passfile ? connection_.c_str() : nullptr, nullptr};
        // The 1 lets libpq expand a dbname that is itself a connection string or URI.
        Connection c(PQconnectdbParams(keys, values, 1));
        if (!c || PQstatus(c.get()) != CONNECTION_OK)
            throw StoreUnavailable("cannot reach the database " + shown_ + ": " +
                                   (c ? trimmed(PQerrorMessage(c.get())) : "out of memory"));
        PQsetNoticeReceiver(c.get(), serverWarning, nullptr);
        return c;
    }

    // Holds one connection for as long as it lives and returns it on destruction, also when an
    // exception passes. It refers to the pool, so it must not outlive it.
    class Lease
    {
    public:
        Lease(Pool& pool, Connection c) : pool_(pool), c_(std::move(c)) {}
        ~Lease() { pool_.giveBack(std::move(c_), lost_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PGconn* get() const { return c_.get(); }
        // Marks this connection for closing and clears the idle ones at once. Its own slot is
        // freed later, in the destructor.
        void lost()
        {
            lost_ = true;
            pool_.dropIdle();
        }

    private:
        Pool& pool_;
        Connection c_;
        bool lost_ = false;
    };

    // Takes an idle connection if a healthy one is left, else opens one while under the limit,
    // else waits with no time limit. With a limit of 2, one connection lent and one idle but
    // broken, the broken one is closed (open_ goes from 2 to 1) and a new one is opened in its
    // slot (back to 2).
    std::unique_ptr<Lease> take()
    {
        std::unique_lock lock(lock_);
        for (;;) {
            while (!idle_.empty()) {
                // The most recently returned connection is tried first.
                Connection c = std::move(idle_.back());
                idle_.pop_back();
                if (healthy(c.get()))
                    return std::make_unique<Lease>(*this, std::move(c));
                --open_;
            }
            if (open_ < most_) {
                // The slot is claimed before the lock is let go, so that other threads cannot
                // exceed the limit while this one connects. Connecting can take seconds, and
                // holding the lock would stall those who return connections.
                ++open_;
                lock.unlock();
                try {
                    return std::make_unique<Lease>(*this, connect());
                } catch (...) {
                    // The claimed slot is given up again and one waiter woken; otherwise each
                    // failed attempt would shrink the pool for good.
                    lock.lock();
                    --open_;
                    freed_.notify_one();
                    throw;
                }
            }
            // Woken either by a returned connection or by a freed slot, so the loop looks at both
            // again. That also covers spurious wake-ups.
            freed_.wait(lock);
        }
    }

    // After one connection broke the others are likely broken too (the server restarted).
    void dropIdle()
    {
        // Declared before the lock guard and so destroyed after it: the connections are closed
        // once the mutex is free.
        std::vector<Connection> gone;
        std::lock_guard lock(lock_);
        // With 5 open and 3 of them idle, 2 remain counted, the ones still lent out. Several slots
        // may come free at once, hence notify_all.
        open_ -= static_cast<unsigned>(idle_.size());
        gone.swap(idle_);
        freed_.notify_all();
    }

private:
    // An idle connection has nothing to read: when it has, the server closed it or said it
    // goes away.
    static bool healthy(PGconn* c)
    {
        if (PQstatus(c) != CONNECTION_OK)
            return false;
        pollfd p{PQsocket(c), POLLIN, 0};
        // A timeout of 0 makes this a look without waiting. A hang-up or socket error also gives a
        // result other than 0, so it too counts as unhealthy.
        return ::poll(&p, 1, 0) == 0;
    }

    void giveBack(Connection c, bool lost)
    {
        std::lock_guard lock(lock_);
        // A connection still inside a transaction is closed rather than kept, or the next
        // borrower's statements would run in the leftover one. A kept connection stays counted in
        // open_.
        if (!lost && c && PQstatus(c.get()) == CONNECTION_OK &&
            PQtransactionStatus(c.get()) == PQTRANS_IDLE)
            idle_.push_back(std::move(c));
        else
            --open_;
        // Right in both cases, since an idle connection and a free slot each let one waiter go on.
        freed_.notify_one();
    }

    std::string connection_;
    std::string shown_;
    unsigned most_;
    std::string passwordFile_;
    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<Connection> idle_;
    // Counts connections lent, idle and being opened, and must not exceed most_. Guarded by lock_,
    // as idle_ is.
    unsigned open_ = 0;
};

namespace {

// Runs `f` on a connection of the pool. A connection found broken: a read runs again once on
// a new one, a write is refused (it may have been done or not; the caller says it failed).
template <typename F> auto onConnection(PostgresStore::Pool& pool, bool retry, F f)
{
    // `f` may run twice when `retry` is set, so it must be repeatable and overwrite what it writes
    // to captured variables. Other exceptions leave at once, with the lease returning the
    // connection.
    for (int attempt = 0;; ++attempt) {
        // Declared inside the loop so that the broken connection's slot is freed before the second
        // take(); with a limit of 1 the retry would otherwise wait for itself.
        auto lease = pool.take();
        try {
            return f(lease->get());
        } catch (const ConnectionLost& e) {
            lease->lost();
            // A read fails for good on its second loss, a write on its first.
            if (!retry || attempt > 0)
                throw StoreUnavailable("lost the connection to the database " + pool.shown() +
                                       ": " + e.what());
        }
    }
}

template <typename F> auto reading(PostgresStore::Pool& pool, F f)
{
    return onConnection(pool, true, f);
}
template <typename F> auto writing(PostgresStore::Pool& pool, F f)
{
    return onConnection(pool, false, f);
}

} // namespace

int PostgresStore::knownVersion()
{
    // The count equals the highest version because the constructor insists on numbers running from
    // 1 without gaps.
    return static_cast<int>(std::size(Migrations));
}

PostgresStore::PostgresStore(const std::string& connection, unsigned connections,
                             const std::string& passwordFile)
    : pool_(std::make_unique<Pool>(connection, std::max(1u, connections), passwordFile))
{
    for (std::size_t i = 0; i < std::size(Migrations); ++i)
        if (versionOf(Migrations[i].file) != static_cast<int>(i) + 1)
            throw std::logic_error(std::string("the migrations are out of order at ") +
                                   Migrations[i].file);
    // One instance migrates; another starting at the same moment waits here and finds the
    // schema current. The lock goes with the connection, also when this throws.
    Connection c = pool_->connect();
    // This connection is not taken from the pool and does not count against its limit; it closes
    // when the constructor ends.
    try {
        // Must come before the version is read: an instance that read it first could run
        // migrations another had just finished.
        exec(c.get(), "SELECT pg_advisory_lock($1)", {Param::int8(MigrationLock)});
        exec(c.get(), "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, "
                      "file text NOT NULL, applied timestamptz NOT NULL DEFAULT now())");
        const std::int64_t current =
            exec(c.get(), "SELECT coalesce(max(version), 0)::bigint FROM schema_migrations")
                .int8(0, 0);
        if (current > knownVersion())
            throw std::runtime_error("the database " + pool_->shown() +
                                     " has the schema of version " + std::to_string(current) +
                                     ", newer than this vantelo-image-service knows (" +
                                     std::to_string(knownVersion()) +
                                     "): a newer release has used it; run that one, not this");
        // With 4 migrations known and the schema at 2, this runs 3 and 4. Each has its own
        // transaction, so a failure in 4 leaves the database at 3 and the next start goes on from
        // there.
        for (const Migration& m : Migrations) {
            const int version = versionOf(m.file);
            if (version <= current)
                continue;
            Transaction t(c.get());
            try {
                execScript(c.get(), m.sql);
            } catch (const ConnectionLost&) {
                // Passed on unchanged so that the outer handler reports an unreachable database,
                // not a failed migration. It has to stand before the std::exception handler, which
                // would catch it too.
                throw;
            } catch (const std::exception& e) {
                // Rolled back whole: the schema stays at the version before.
                throw std::runtime_error(std::string("the migration ") + m.file +
                                         " failed: " + e.what());
            }
            faultPoint("migrated");
            // Recorded in the same transaction as the script, so the version number and the schema
            // change together or not at all.
            exec(c.get(), "INSERT INTO schema_migrations (version, file) VALUES ($1, $2)",
                 {Param::int8(version), Param::text(m.file)});
            t.commit();
            std::cerr << "vantelo-image-service: brought the database's schema to version "
                      << version << " (" << m.file << ")" << std::endl;
        }
        exec(c.get(), "SELECT pg_advisory_unlock($1)", {Param::int8(MigrationLock)});
    } catch (const ConnectionLost& e) {
        throw StoreUnavailable("lost the connection to the database " + pool_->shown() + ": " +
                               e.what());
    }
}

// Defined here, where Pool is a complete type, as the unique_ptr needs that to delete it.
PostgresStore::~PostgresStore() = default;

std::string PostgresStore::describe() const
{
    return "the database " + pool_->shown();
}

void PostgresStore::addPicture(const Picture& p, std::string_view bytes)
{
    // Becomes true only if the connection was lost during COMMIT. A loss before that leaves
    // nothing stored and is reported directly.
    bool unknown = false;
    try {
        writing(*pool_, [&](PGconn* c) {
            Transaction t(c);
            try {
                // An empty login and an expiry of 0 are stored as NULL. The comment goes as bytes,
                // so it is not held to the UTF-8 rule for text.
                exec(c,
                     "INSERT INTO pictures (name, login, comment, type, size, created, expires, "
                     "bytes) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                     {Param::text(p.name),
                      p.login.empty() ? Param::null(TextOid) : Param::text(p.login),
                      Param::bytes(p.comment), Param::text(p.type), Param::int8(p.size),
                      Param::int8(p.created),
                      p.expires ? Param::int8(p.expires) : Param::null(Int8Oid),
                      Param::bytes(bytes)});
            } catch (const UniqueViolation&) {
                throw NameTaken("the picture name " + p.name + " is taken");
            }
            faultPoint("inserted");
            try {
                t.commit();
            } catch (const ConnectionLost&) {
                unknown = t.committing();
                throw;
            }
        });
    } catch (const StoreUnavailable&) {
        // Whether a commit that lost its answer took: the row says, once the database answers.
        if (!unknown)
            throw;
        // Creation time and size are compared besides the name, so that another picture which
        // holds the name is not taken for this one. If the database is still away, reading()
        // throws its own StoreUnavailable.
        const bool there = reading(*pool_, [&](PGconn* c) {
            return exec(c, "SELECT 1 FROM pictures WHERE name = $1 AND created = $2 AND size = $3",
                        {Param::text(p.name), Param::int8(p.created), Param::int8(p.size)})
                       .rows() == 1;
        });
        // Rethrows the error of the lost commit; when the row is there, the call ends as a normal
        // success.
        if (!there)
            throw;
    }
    faultPoint("committed");
}

std::optional<Picture> PostgresStore::picture(const std::string& name, std::int64_t now,
                                              PictureContent* content)
{
    if (!storable(name))
        return std::nullopt;
    // An expiry equal to `now` already hides the picture, the same boundary at which sweep()
    // deletes it: with expires 100 it is found at 99 and gone at 100.
    const std::string sql = std::string("SELECT ") + PictureColumns + (content ? ", bytes" : "") +
                            " FROM pictures WHERE name = $1 AND (expires IS NULL OR expires > $2)";
    return reading(*pool_, [&](PGconn* c) -> std::optional<Picture> {
        const Result r = exec(c, sql.c_str(), {Param::text(name), Param::int8(now)});
        if (r.rows() == 0)
            return std::nullopt;
        // Column 7 exists only when the bytes were asked for; without `content` they are not
        // fetched at all.
        if (content)
            content->bytes = r.text(0, 7);
        return pictureFrom(r, 0);
    });
}

std::vector<Picture> PostgresStore::picturesOf(const std::string& login, int offset, int count,
                                               int* total)
{
    if (!storable(login)) {
        if (total)
            *total = 0;
        return {};
    }
    return reading(*pool_, [&](PGconn* c) {
        // Counts the login's pictures regardless of offset and count, so a caller can work out the
        // number of pages.
        if (total)
            *total = static_cast<int>(
                exec(c, "SELECT count(*) FROM pictures WHERE login = $1", {Param::text(login)})
                    .int8(0, 0));
        // `added` settles the order of pictures with the same creation value, so that pages
        // neither repeat nor skip one. An offset of 20 with a count of 10 gives the 21st to the
        // 30th.
        const Result r = exec(c,
                              (std::string("SELECT ") + PictureColumns +
                               " FROM pictures WHERE login = $1 ORDER BY created DESC, added DESC "
                               "LIMIT $2 OFFSET $3")
                                  .c_str(),
                              {Param::text(login), Param::int8(count), Param::int8(offset)});
        std::vector<Picture> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(pictureFrom(r, i));
        return out;
    });
}

// Without an owner the name alone decides. With one, both must match, and false does not tell a
// missing picture from someone else's. A picture stored without a login matches no owner.
bool PostgresStore::removePicture(const std::string& name, const std::string* owner)
{
    if (!storable(name) || (owner && !storable(*owner)))
        return false;
    return writing(*pool_, [&](PGconn* c) {
        const Result r = owner
                             ? exec(c, "DELETE FROM pictures WHERE name = $1 AND login = $2",
                                    {Param::text(name), Param::text(*owner)})
                             : exec(c, "DELETE FROM pictures WHERE name = $1", {Param::text(name)});
        return r.changed() > 0;
    });
}

int PostgresStore::sweep(std::int64_t now, std::int64_t attemptsBefore)
{
    return writing(*pool_, [&](PGconn* c) {
        // The lock below belongs to this transaction and ends with it. Leaving early with 0 rolls
        // back, which frees nothing but the transaction itself.
        Transaction t(c);
        // One sweeper at a time; the others have nothing to do meanwhile.
        if (!exec(c, "SELECT pg_try_advisory_xact_lock($1)", {Param::int8(SweepLock)})
                 .boolean(0, 0))
            return 0;
        // The pictures removed make up the return value; sessions and attempts are cleared without
        // being counted.
        const long removed =
            exec(c, "DELETE FROM pictures WHERE expires IS NOT NULL AND expires <= $1",
                 {Param::int8(now)})
                .changed();
        exec(c, "DELETE FROM sessions WHERE expires <= $1", {Param::int8(now)});
        exec(c, "DELETE FROM attempts WHERE at < $1", {Param::int8(attemptsBefore)});
        t.commit();
        return static_cast<int>(removed);
    });
}

bool PostgresStore::hasAccount(const std::string& login)
{
    return accountHash(login).has_value();
}

std::optional<std::string> PostgresStore::accountHash(const std::string& login)
{
    if (!storable(login))
        return std::nullopt;
    return reading(*pool_, [&](PGconn* c) -> std::optional<std::string> {
        const Result r =
            exec(c, "SELECT hash FROM accounts WHERE login = $1", {Param::text(login)});
        if (r.rows() == 0)
            return std::nullopt;
        return r.text(0, 0);
    });
}

std::vector<std::string> PostgresStore::logins()
{
    return reading(*pool_, [&](PGconn* c) {
        const Result r = exec(c, "SELECT login FROM accounts", {});
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    });
}

bool PostgresStore::addAccount(const std::string& login, const std::string& hash, std::int64_t now)
{
    // Throws instead of returning false, because false means that the login already exists.
    if (!storable(login))
        throw std::runtime_error("a login must be UTF-8 text");
    // An existing login makes the insert change 0 rows rather than fail, so two simultaneous calls
    // for one login cannot both return true.
    return writing(*pool_, [&](PGconn* c) {
        return exec(c,
                    "INSERT INTO accounts (login, hash, created) VALUES ($1, $2, $3) "
                    "ON CONFLICT (login) DO NOTHING",
                    {Param::text(login), Param::text(hash), Param::int8(now)})
                   .changed() == 1;
    });
}

bool PostgresStore::setAccountHash(const std::string& login, const std::string& hash)
{
    if (!storable(login))
        return false;
    return writing(*pool_, [&](PGconn* c) {
        // One transaction, so the new hash cannot take effect while sessions opened under the old
        // one remain.
        Transaction t(c);
        const bool changed = exec(c, "UPDATE accounts SET hash = $1 WHERE login = $2",
                                  {Param::text(hash), Param::text(login)})
                                 .changed() == 1;
        exec(c, "DELETE FROM sessions WHERE login = $1", {Param::text(login)});
        t.commit();
        return changed;
    });
}

bool PostgresStore::removeAccount(const std::string& login)
{
    if (!storable(login))
        return false;
    // Its pictures and sessions go with it (ON DELETE CASCADE), in the same statement.
    return writing(*pool_, [&](PGconn* c) {
        return exec(c, "DELETE FROM accounts WHERE login = $1", {Param::text(login)}).changed() ==
               1;
    });
}

StoreStats PostgresStore::stats()
{
    return reading(*pool_, [&](PGconn* c) {
        // count(login) skips NULLs, so 10 pictures of which 7 have a login give 3 anonymous. A
        // single statement makes the four figures describe the same moment.
        const Result r = exec(c, "SELECT (SELECT count(*) FROM accounts), count(*), "
                                 "count(*) - count(login), coalesce(sum(size), 0)::bigint "
                                 "FROM pictures");
        StoreStats st;
        st.accounts = r.int8(0, 0);
        st.pictures = r.int8(0, 1);
        st.anonymous = r.int8(0, 2);
        st.bytes = r.int8(0, 3);
        return st;
    });
}

std::optional<bool> PostgresStore::pagePublic(const std::string& login)
{
    if (!storable(login))
        return std::nullopt;
    // An unknown login gives nullopt, which is distinct from an account whose page is not public.
    return reading(*pool_, [&](PGconn* c) -> std::optional<bool> {
        const Result r =
            exec(c, "SELECT page_public FROM accounts WHERE login = $1", {Param::text(login)});
        if (r.rows() == 0)
            return std::nullopt;
        return r.boolean(0, 0);
    });
}

bool PostgresStore::setPagePublic(const std::string& login, bool shown)
{
    if (!storable(login))
        return false;
    return writing(*pool_, [&](PGconn* c) {
        // Param has no boolean, so the flag travels as 1 or 0 and is compared in SQL. Setting the
        // value it already has still counts as a changed row and returns true.
        return exec(c, "UPDATE accounts SET page_public = $1::bigint <> 0 WHERE login = $2",
                    {Param::int8(shown ? 1 : 0), Param::text(login)})
                   .changed() == 1;
    });
}

std::optional<std::string> PostgresStore::thumbnail(const std::string& name)
{
    if (!storable(name))
        return std::nullopt;
    return reading(*pool_, [&](PGconn* c) -> std::optional<std::string> {
        const Result r =
            exec(c, "SELECT bytes FROM thumbnails WHERE name = $1", {Param::text(name)});
        if (r.rows() == 0)
            return std::nullopt;
        return r.text(0, 0);
    });
}

void PostgresStore::addThumbnail(const std::string& name, std::string_view jpeg)
{
    if (!storable(name))
        return;
    // A picture gone (removed, swept) keeps none.
    writing(*pool_, [&](PGconn* c) {
        // Selecting from pictures makes the insert add nothing when the name is gone. An existing
        // thumbnail is replaced.
        exec(c,
             "INSERT INTO thumbnails (name, bytes) SELECT name, $2 FROM pictures WHERE name = $1 "
             "ON CONFLICT (name) DO UPDATE SET bytes = EXCLUDED.bytes",
             {Param::text(name), Param::bytes(jpeg)});
        return 0;
    });
}

std::int64_t PostgresStore::anonymousBytes()
{
    // Adds up pictures that have an expiry, whatever their login, unlike the anonymous count in
    // stats(). No such rows give 0.
    return reading(*pool_, [&](PGconn* c) {
        return exec(c, "SELECT coalesce(sum(size), 0)::bigint FROM pictures "
                       "WHERE expires IS NOT NULL")
            .int8(0, 0);
    });
}

void PostgresStore::openSession(const std::string& key, const std::string& login,
                                std::int64_t expires)
{
    writing(*pool_, [&](PGconn* c) {
        exec(c, "INSERT INTO sessions (key, login, expires) VALUES ($1, $2, $3)",
             {Param::text(key), Param::text(login), Param::int8(expires)});
        return 0;
    });
}

std::optional<std::string> PostgresStore::sessionLogin(const std::string& key, std::int64_t now)
{
    if (!storable(key))
        return std::nullopt;
    return reading(*pool_, [&](PGconn* c) -> std::optional<std::string> {
        // A session ends at the very second of its expiry, which is also when sweep() may delete
        // it.
        const Result r = exec(c, "SELECT login FROM sessions WHERE key = $1 AND expires > $2",
                              {Param::text(key), Param::int8(now)});
        if (r.rows() == 0)
            return std::nullopt;
        return r.text(0, 0);
    });
}

void PostgresStore::closeSession(const std::string& key)
{
    if (!storable(key))
        return;
    writing(*pool_, [&](PGconn* c) {
        exec(c, "DELETE FROM sessions WHERE key = $1", {Param::text(key)});
        return 0;
    });
}

void PostgresStore::recordAttempt(std::string_view kind, const std::string& key, std::int64_t at)
{
    writing(*pool_, [&](PGconn* c) {
        // The key is sent as bytes, so it may hold input that is not valid UTF-8; latestAttempts()
        // and removeAttempts() must pass it the same way to match.
        exec(c, "INSERT INTO attempts (kind, key, at) VALUES ($1, $2, $3)",
             {Param::text(kind), Param::bytes(key), Param::int8(at)});
        return 0;
    });
}

std::vector<std::int64_t> PostgresStore::latestAttempts(std::string_view kind,
                                                        const std::string& key, std::int64_t since,
                                                        unsigned count)
{
    return reading(*pool_, [&](PGconn* c) {
        // `since` itself is excluded, and the newest come first, so the limit cuts off the oldest.
        const Result r =
            exec(c,
                 "SELECT at FROM attempts WHERE kind = $1 AND key = $2 AND at > $3 "
                 "ORDER BY at DESC LIMIT $4",
                 {Param::text(kind), Param::bytes(key), Param::int8(since), Param::int8(count)});
        std::vector<std::int64_t> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.int8(i, 0));
        return out;
    });
}

std::vector<AttemptCount> PostgresStore::attemptCounts()
{
    return reading(*pool_, [&](PGconn* c) {
        // One row for each pair of kind and key, with the most recently active pair first.
        const Result r = exec(c, "SELECT kind, key, count(*)::bigint, max(at) FROM attempts "
                                 "GROUP BY kind, key ORDER BY max(at) DESC");
        std::vector<AttemptCount> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.text(i, 1), r.int8(i, 2), r.int8(i, 3)});
        return out;
    });
}

int PostgresStore::removeAttempts(std::string_view kind, const std::string& key)
{
    return writing(*pool_, [&](PGconn* c) {
        const Result r = exec(c, "DELETE FROM attempts WHERE kind = $1 AND key = $2",
                              {Param::text(kind), Param::bytes(key)});
        return static_cast<int>(r.changed());
    });
}

std::string PostgresStore::formKey()
{
    // The size is what crypto_generichash_keygen writes, 32 bytes, so the two must stay in step.
    // The key is made outside the lambda, so a retry offers the same one.
    unsigned char fresh[32];
    crypto_generichash_keygen(fresh);
    // The first instance's key stays; every later one reads it.
    return reading(*pool_, [&](PGconn* c) {
        // This writes although it runs under reading(): repeating it is harmless, since a second
        // insert meets the conflict and does nothing. The select then returns the key that was
        // kept, which may not be the fresh one.
        exec(c,
             "INSERT INTO service_keys (purpose, key) VALUES ('form', $1) "
             "ON CONFLICT (purpose) DO NOTHING",
             {Param::bytes(std::string_view(reinterpret_cast<const char*>(fresh), sizeof fresh))});
        return exec(c, "SELECT key FROM service_keys WHERE purpose = 'form'").text(0, 0);
    });
}

} // namespace service
