/*
 * Wraps a compiled SQL statement so that callers bind values, step through rows and read columns
 * without handling SQLite's result codes for prepare and step. Parameters are numbered from 1 and
 * columns from 0, as in SQLite itself. The statement uses a connection it does not own, which must
 * outlive it.
 */
#pragma once

#include "service/Store.h"

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

// A prepared statement, finalised when it goes; a failure names `what` it ran on.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3* db, const char* sql, const char* what = "database")
        : db_(db), what_(what)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
    ~SqliteStatement() { sqlite3_finalize(stmt_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int i, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die right after the call.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    SqliteStatement& bindBlob(int i, std::string_view bytes)
    {
        sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    SqliteStatement& bind(int i, std::int64_t value)
    {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    SqliteStatement& bindNull(int i)
    {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // true while there is a row.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(what_ + ": " + sqlite3_errmsg(db_));
    }
    // Reads the raw bytes, so embedded zero bytes survive; NULL and a zero-length value both come
    // back as an empty string.
    std::string text(int i) const
    {
        const auto* p = sqlite3_column_blob(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, i))
                 : std::string();
    }
    std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    // Belongs to the connection, not to this statement: read it before another write runs there.
    int changes() const { return sqlite3_changes(db_); }
    // A stepped statement must be reset before it is bound again; clearing makes parameters left
    // unbound NULL.
    void reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    sqlite3* db_;
    std::string what_; // what a failure names
    sqlite3_stmt* stmt_ = nullptr;
};

// A picture's row of the embedded store, as the service and the migration read it.
constexpr const char* SqlitePictureColumns =
    "name, coalesce(login, ''), comment, type, size, created, coalesce(expires, 0)";

// The query must select SqlitePictureColumns first and in that order. A NULL login arrives as
// empty and a NULL expiry as 0.
inline Picture pictureFrom(const SqliteStatement& s)
{
    Picture p;
    p.name = s.text(0);
    p.login = s.text(1);
    p.comment = s.text(2);
    p.type = s.text(3);
    p.size = s.integer(4);
    p.created = s.integer(5);
    p.expires = s.integer(6);
    return p;
}

} // namespace service
