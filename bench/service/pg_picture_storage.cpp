// How PostgreSQL best keeps the pictures: a bytea column (kept out of line as it is, or with
// the default attempt to compress) against large objects (made and read whole by the server's
// lo_from_bytea / lo_get, or streamed by the client's lo_write / lo_read). Each upload is a
// transaction of its own, committed durably; each GET reads one picture whole.
//   service_pg_picture_storage CONNECTION SECONDS CLIENTS PICTURE...
// Prints, per way and picture: uploads/s and GETs/s (of 40 pictures) with p50/p99 in
// milliseconds, and the bytes on disk per picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <endian.h>
#include <libpq-fe.h>
#include <libpq/libpq-fs.h>

namespace {

// Times several ways of storing a picture in PostgreSQL under the same load and prints one row per
// picture and way. main rebuilds the table for a way, runs its put from many clients through load,
// measures the disk use, then runs its get over a few of the stored rows. A way is a table
// definition with two functions, so load knows nothing of how the bytes are kept. Connections and
// results are held by owning pointers, and database errors found by the helpers travel as
// exceptions.
struct ConnectionDeleter
{
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;
struct ResultDeleter
{
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq hands back a connection object even when connecting fails, so it is owned before the
// status is tested and the throw still frees it.
Connection connect(const std::string& info)
{
    Connection c(PQconnectdb(info.c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(c.get()));
    return c;
}

// Takes ownership of the raw result first, so it is cleared on the throwing path as well. A
// command without rows and a query with rows report different success codes, hence the two.
Result check(PGconn* c, PGresult* raw)
{
    Result r(raw);
    const auto s = PQresultStatus(r.get());
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(c));
    return r;
}

// Sends plain SQL and gets values back as text, which is why main parses them with atoll. PQexec
// accepts several statements in one string, and the first way's table definition needs that.
Result exec(PGconn* c, const std::string& sql)
{
    return check(c, PQexec(c, sql.c_str()));
}

// One parameter in the binary format; results in the binary format.
Result execBinary(PGconn* c, const char* sql, const std::vector<std::pair<Oid, std::string>>& ps)
{
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& [type, value] : ps) {
        types.push_back(type);
        // Only pointers are gathered here; the strings in ps own the bytes and outlive the call.
        // The lengths go along because binary values may contain zero bytes.
        values.push_back(value.data());
        lengths.push_back(static_cast<int>(value.size()));
        formats.push_back(1);
    }
    return check(c, PQexecParams(c, sql, static_cast<int>(ps.size()), types.data(), values.data(),
                                 lengths.data(), formats.data(), 1));
}

// Binary parameters travel in network byte order: 1,000,003 becomes the bytes 00 00 00 00 00 0F 42
// 43.
std::string int8(std::int64_t v)
{
    const std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
    return std::string(reinterpret_cast<const char*>(&be), sizeof be);
}

constexpr Oid ByteaOid = 17, Int8Oid = 20, OidOid = 26;

std::string oidBytes(Oid o)
{
    const std::uint32_t be = htobe32(o);
    return std::string(reinterpret_cast<const char*>(&be), sizeof be);
}

// Expects at least one row, with a binary oid in its first column. memcpy is used because libpq's
// value need not be aligned for an integer.
Oid oidOf(const PGresult* r)
{
    std::uint32_t be = 0;
    std::memcpy(&be, PQgetvalue(r, 0, 0), sizeof be);
    return be32toh(be);
}

struct Way
{
    const char* name;
    const char* table; // the table made for it
    std::function<void(PGconn*, std::int64_t id, const std::string& bytes)> put;
    std::function<std::size_t(PGconn*, std::int64_t id)> get;
};

std::vector<Way> ways()
{
    std::vector<Way> out;
    out.push_back({"bytea, stored as it is",
                   "CREATE TABLE pics (id bigint PRIMARY KEY, bytes bytea NOT NULL);"
                   "ALTER TABLE pics ALTER COLUMN bytes SET STORAGE EXTERNAL",
                   [](PGconn* c, std::int64_t id, const std::string& bytes) {
                       execBinary(c, "INSERT INTO pics VALUES ($1, $2)",
                                  {{Int8Oid, int8(id)}, {ByteaOid, bytes}});
                   },
                   [](PGconn* c, std::int64_t id) {
                       Result r = execBinary(c, "SELECT bytes FROM pics WHERE id = $1",
                                             {{Int8Oid, int8(id)}});
                       // With binary results this is the picture's true size; as text, a bytea
                       // would arrive in an escaped, longer form.
                       return static_cast<std::size_t>(PQgetlength(r.get(), 0, 0));
                   }});
    // Reuses the first way's functions, so the two differ only in the column's storage setting:
    // left at its default, the server tries to compress the value.
    out.push_back({"bytea, compression tried",
                   "CREATE TABLE pics (id bigint PRIMARY KEY, bytes bytea NOT NULL)", out[0].put,
                   out[0].get});
    out.push_back({"large object, lo_from_bytea/lo_get",
                   "CREATE TABLE pics (id bigint PRIMARY KEY, object oid NOT NULL)",
                   [](PGconn* c, std::int64_t id, const std::string& bytes) {
                       // Passing 0 lets the server choose a free oid, which the same statement
                       // stores in the row.
                       execBinary(c, "INSERT INTO pics VALUES ($1, lo_from_bytea(0, $2))",
                                  {{Int8Oid, int8(id)}, {ByteaOid, bytes}});
                   },
                   [](PGconn* c, std::int64_t id) {
                       Result r = execBinary(c, "SELECT lo_get(object) FROM pics WHERE id = $1",
                                             {{Int8Oid, int8(id)}});
                       return static_cast<std::size_t>(PQgetlength(r.get(), 0, 0));
                   }});
    out.push_back({"large object, lo_write/lo_read", out[2].table,
                   [](PGconn* c, std::int64_t id, const std::string& bytes) {
                       // Large object descriptors live only inside a transaction; put relies on
                       // the BEGIN and COMMIT that main places around it.
                       const Oid o = lo_creat(c, INV_READ | INV_WRITE);
                       const int fd = lo_open(c, o, INV_WRITE);
                       for (std::size_t done = 0; done < bytes.size();) {
                           // Sends at most 256 KiB at a time: a 600 KiB picture goes as 256, 256
                           // and 88.
                           const std::size_t n =
                               std::min<std::size_t>(256 * 1024, bytes.size() - done);
                           if (lo_write(c, fd, bytes.data() + done, n) != static_cast<int>(n))
                               throw std::runtime_error(PQerrorMessage(c));
                           done += n;
                       }
                       lo_close(c, fd);
                       execBinary(c, "INSERT INTO pics VALUES ($1, $2)",
                                  {{Int8Oid, int8(id)}, {OidOid, oidBytes(o)}});
                   },
                   [](PGconn* c, std::int64_t id) {
                       // The GET load opens no transaction, so this way opens its own for the
                       // descriptor.
                       exec(c, "BEGIN");
                       Result r = execBinary(c, "SELECT object FROM pics WHERE id = $1",
                                             {{Int8Oid, int8(id)}});
                       const int fd = lo_open(c, oidOf(r.get()), INV_READ);
                       std::string buffer(256 * 1024, '\0');
                       std::size_t total = 0;
                       // Zero means the end and a negative value an error; both end the loop, and
                       // main's size comparison notices a short total.
                       for (int n; (n = lo_read(c, fd, buffer.data(), buffer.size())) > 0;)
                           total += static_cast<std::size_t>(n);
                       lo_close(c, fd);
                       exec(c, "COMMIT");
                       return total;
                   }});
    return out;
}

struct Figures
{
    double perSecond = 0, p50 = 0, p99 = 0;
};

// `op` from `clients` threads for `seconds`; op(connection, thread, n) does one.
Figures load(const std::string& info, int clients, double seconds,
             const std::function<void(PGconn*, int, std::int64_t)>& op)
{
    std::vector<double> all;
    std::mutex lock;
    std::atomic<std::int64_t> done{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            // One connection per thread, since libpq does not allow two threads to use one at the
            // same time. Connecting counts in the total time but not in the latencies.
            Connection c = connect(info);
            std::vector<double> mine;
            // The deadline is tested between operations, so one already begun is finished and
            // counted.
            for (std::int64_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
                const auto a = std::chrono::steady_clock::now();
                op(c.get(), t, n);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                        .count());
                ++done;
            }
            // Samples are merged once per thread at its end, which keeps the lock out of the timed
            // operations.
            std::lock_guard g(lock);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads)
        t.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(all.begin(), all.end());
    Figures f;
    f.perSecond = static_cast<double>(done) / took;
    if (!all.empty()) {
        // Positions in the sorted samples: with 200 of them, p50 is at index 100 and p99 at 198.
        // Without samples both stay 0.
        f.p50 = all[all.size() / 2];
        f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s CONNECTION SECONDS CLIENTS PICTURE...\n", argv[0]);
        return 2;
    }
    const std::string info = argv[1];
    const double seconds = std::atof(argv[2]);
    const int clients = std::atoi(argv[3]);
    std::printf("%-36s %9s %10s %8s %8s %10s %8s %8s %12s\n", "way", "picture", "uploads/s",
                "p50 ms", "p99 ms", "GETs/s", "p50 ms", "p99 ms", "disk/picture");
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string picture((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        for (const Way& way : ways()) {
            Connection admin = connect(info);
            exec(admin.get(), "SET client_min_messages = warning");
            exec(admin.get(), "DROP TABLE IF EXISTS pics");
            // Dropping the table leaves its large objects behind. This removes those of the whole
            // database, so CONNECTION must name one kept for the benchmark.
            exec(admin.get(), "SELECT lo_unlink(oid) FROM pg_largeobject_metadata");
            // Returns the freed space to the system, so the size taken later does not include
            // earlier rounds. It cannot run inside a transaction block, hence a call of its own.
            exec(admin.get(), "VACUUM FULL pg_largeobject");
            exec(admin.get(), way.table);
            const std::int64_t stride = 1'000'000;
            const Figures up = load(info, clients, seconds, [&](PGconn* c, int t, std::int64_t n) {
                exec(c, "BEGIN");
                // Gives each client its own id range: client 2 with n = 4 writes 2,000,004. Ranges
                // stay apart below a million uploads per client.
                way.put(c, t * stride + n, picture);
                exec(c, "COMMIT");
            });
            Result count = exec(admin.get(), "SELECT count(*) FROM pics");
            const std::int64_t stored = std::atoll(PQgetvalue(count.get(), 0, 0));
            // The total includes indexes and out-of-line storage. Adding both relations lets one
            // query serve the bytea and the large object ways.
            Result size = exec(admin.get(), "SELECT pg_total_relation_size('pics') + "
                                            "pg_total_relation_size('pg_largeobject')");
            const double perPicture =
                static_cast<double>(std::atoll(PQgetvalue(size.get(), 0, 0))) /
                static_cast<double>(std::max<std::int64_t>(1, stored));
            std::vector<std::int64_t> ids;
            // The same few pictures for every way, all in the server's memory: the GETs
            // compare the ways, not how many pictures each upload phase left.
            Result idRows = exec(admin.get(), "SELECT id FROM pics ORDER BY id LIMIT 40");
            for (int r = 0; r < PQntuples(idRows.get()); ++r)
                ids.push_back(std::atoll(PQgetvalue(idRows.get(), r, 0)));
            const Figures down =
                load(info, clients, seconds, [&](PGconn* c, int t, std::int64_t n) {
                    const std::int64_t id =
                        ids[static_cast<std::size_t>(t * 7919 + n) % ids.size()];
                    if (way.get(c, id) != picture.size())
                        throw std::runtime_error("a picture came back with another size");
                });
            std::printf("%-36s %8.0fK %10.1f %8.2f %8.2f %10.1f %8.2f %8.2f %11.0fK\n", way.name,
                        static_cast<double>(picture.size()) / 1024, up.perSecond, up.p50, up.p99,
                        down.perSecond, down.p50, down.p99, perPicture / 1024);
            std::fflush(stdout);
        }
    }
    return 0;
}
