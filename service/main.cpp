// vantelo-image-service: the image service Vantelo uploads to, and its operator's commands.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "service/Accounts.h"
#include "service/Backup.h"
#include "service/Limits.h"
#include "service/Logins.h"
#include "service/Md5.h"
#include "service/Migrate.h"
#include "service/Server.h"
#include "service/Service.h"
#include "service/Settings.h"
#include "service/Store.h"
#include "service/Text.h"

using namespace service;

namespace {

// Printed as it stands by --help. The defaults named in it are plain text tied to nothing in the
// code, so a changed default must be changed here too.
constexpr const char* Usage = R"(Usage:
  vantelo-image-service serve [--listen ADDRESS:PORT] [--data DIR] [--base-url URL]
                              [--config FILE]
  vantelo-image-service account add|reset-password|remove LOGIN [--data DIR | --config FILE]
  vantelo-image-service picture remove NAME [--data DIR | --config FILE]
  vantelo-image-service stats [--data DIR | --config FILE]
  vantelo-image-service limits list|lift ADDRESS-OR-LOGIN [--data DIR | --config FILE]
  vantelo-image-service migrate --from-sqlite DIR --config FILE
  vantelo-image-service backup DEST [--data DIR | --config FILE]
  vantelo-image-service --help

The image service Vantelo uploads screenshots to: upload/upload.php, login_check.php,
i/NAME (the pictures), p/NAME (a picture's page), t/NAME (its thumbnail), user/LOGIN (an
account's gallery), sign_up/ and lost_pass/ below the base address.

Options:
  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:20000 + uid mod 12768, the user's
                         own port the program looks at; 127.0.0.1:8642 under the system unit);
                         sockets passed by systemd (LISTEN_FDS) take its place
  --data DIR             accounts and pictures (default $STATE_DIRECTORY under systemd, else
                         $XDG_DATA_HOME/vantelo-image-service)
  --base-url URL         the address replies and pages use, ending in / (default http:// and
                         the listening address); the public address behind a reverse proxy
  --config FILE          a file of lines "key = value"; the command line goes over it
  --test                 test runs only: honours test_clock_file and the fault points
                         (VANTELO_SERVICE_FAULT_POINT), which no real service wants

Config file keys (and defaults); a size takes K, M or G, a time s, m, h or d:
  listen = ADDRESS:PORT         as --listen
  data = DIR                    as --data
  base_url = URL                as --base-url
  database = CONNECTION         accounts and pictures in PostgreSQL instead of the data
                                folder, for instances behind one address: a URI such as
                                postgresql://vantelo@db.example.org/vantelo or key=value
                                words; a password here is never shown
  password_file = FILE          libpq's password file for it, unless PGPASSFILE names one
                                or the system unit has the credential "pgpass"
                                (LoadCredential=)
  max_body = 16M                a request body over it is refused while it arrives
  max_pixels = 67108864         a picture with more pixels (8192 x 8192) is refused, as is
                                one more than 16384 pixels wide or high
  anonymous_lifetime = 24h      how long a picture without a known account is kept
  anonymous_uploads = on        off: pictures are kept for accounts only
  anonymous_per_address = 60    pictures without an account from one address (counted by
                                each instance) within anonymous_window; 0: no limit per
                                address
  anonymous_window = 1h         the time anonymous_per_address counts over
  anonymous_quota = 1G          bytes of pictures without an account kept in all; 0: no
                                limit on their bytes
  sign_up = on                  off: the sign-up page makes no accounts
  sweep_interval = 60s          how often expired pictures are removed
  idle_timeout = 30s            a client that sends nothing for so long is cut off
  request_timeout = 300s        the longest one request may take to arrive
  network_threads = 2           threads for the connections
  worker_threads = 16           threads that answer requests (they mostly wait for the disk)
  thumbnail_threads = 2         threads that make the gallery's thumbnails
  max_connections = 512         connections in all
  connections_per_address = 32  connections from one address (behind trusted_proxy, per
                                address it names)
  request_min_rate = 1K         the slowest a request may arrive (bytes a second) once it
                                has been arriving for request_grace, or it is cut; 0: no
                                floor, only request_timeout
  request_grace = 10s           how long a request may arrive slower than request_min_rate
  body_memory = 64M             request bodies held in memory in all; one that finds it
                                taken waits in a file in the data folder's spool/; 0: every
                                body waits in a file
  spool_above = 8M              a body larger than this waits in a file instead; 0: every
                                body waits in a file
  login_failures = 10           wrong passwords per address, and per login, within
                                login_window before each further try waits
  login_window = 24h            the time login_failures counts over
  login_delay = 2s              the wait after the latest failure past login_failures,
                                twice as long with each one more
  login_delay_max = 15m         the longest such wait
  known_address_lifetime = 90d  how long an address that gave an account's right password
                                stays known to it, waiting only for its own failures
  password_checks = 64          right or wrong passwords and new accounts' passwords
                                waiting for the slow hash in all; more are answered "busy"
  password_checks_per_address = 4   of them from one address
  password_checks_per_account = 8   of them for one account
  sign_ups_per_address = 5      sign-up attempts per address within sign_up_window
  sign_up_window = 1h           the time sign_ups_per_address counts over
  page_size = 20                pictures per page of user/LOGIN
  access_log = off              on: a line on standard error for every request answered
  trusted_proxy = ADDRESS       a reverse proxy whose X-Real-IP header names the client
                                (may be given more than once)
  test_clock_file = FILE        with --test only: a number of seconds added to the clock
Only the keys that say what 0 means take 0.

limits list shows what the password and sign-up limits count (per address, per login, per
login at a known address) and the addresses known to their accounts; limits lift forgets
the counts of an address or a login, so that it may try again at once. Pictures without an
account are counted by each running instance; a restart forgets those.

Standard error (the journal under systemd) has a line "security: ..." for each wrong
password, limit reached, refused picture and request cut for coming slower than
request_min_rate. GET /health answers 200 "ok" while the store answers, else 503: for a
balancer.

migrate copies an embedded store (the data folder DIR of SQLite and picture files) into the
PostgreSQL store that FILE's database names: accounts with their hashes, pictures with their
comments, dates and expiry. Run again after an interruption it goes on where it stopped. It
ends by comparing counts and checksums of both sides, and exits with 1 when they differ.

backup makes DEST (a new or empty folder) a copy of the embedded store that serve --data
DEST serves as is, taken while the service runs: the database as it was at one moment, and
every picture it names, hard-linked where DEST is on the same filesystem, else copied and
synced; thumbnails too where they were made. A picture removed before it was taken leaves the
copy without its record. For PostgreSQL use its own tools (pg_dump, pg_basebackup).

Operator commands read the password from the terminal, or from standard input when it is
not a terminal; never from the command line.
)";

// Makes a path hold whatever the working directory is, for the options collected in
// Settings::sameData. The error_code form does not throw; when the path cannot be resolved it is
// used as it was given.
std::string absolutePath(const std::string& path)
{
    std::error_code e;
    const auto absolute = std::filesystem::absolute(path, e);
    return e ? path : absolute.string();
}

// Returns the exit status for a wrong command line, 2, so that callers can return its result
// directly; a command that was understood but failed gives 1.
int usageError(const std::string& message)
{
    std::cerr << "vantelo-image-service: " << message << "\n"
              << "Try 'vantelo-image-service --help'.\n";
    return 2;
}

// Reads the options that follow the command words into settings.
std::string readOptions(const std::vector<std::string>& args, std::size_t from, bool serve,
                        Settings& settings)
{
    Settings commandLine;
    // Settings from the command line wait here until the config file has been read, so that they
    // are applied over it in whatever order the options came: with --data A --config F, the folder
    // is A even when F names another.
    std::vector<std::pair<std::string, std::string>> given;
    std::string config;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i onto it, so that the loop does
        // not read it as an option again. It is false only when no argument is left.
        auto value = [&](std::string& into) -> bool {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--config") {
            if (!value(config))
                return "--config wants a file";
        } else if (a == "--data") {
            if (!value(v))
                return "--data wants a folder";
            given.emplace_back("data", v);
        } else if (serve && a == "--listen") {
            // This option, --base-url and --test belong to serve alone; after another command they
            // fall through to the unknown argument below.
            if (!value(v))
                return "--listen wants ADDRESS:PORT";
            given.emplace_back("listen", v);
        } else if (serve && a == "--base-url") {
            if (!value(v))
                return "--base-url wants an address";
            given.emplace_back("base_url", v);
        } else if (serve && a == "--test") {
            // Goes straight into settings instead of waiting in given, so it is already set while
            // the config file is read.
            settings.test = true;
        } else {
            return "unknown argument " + a;
        }
    }
    if (!config.empty()) {
        // An empty string means success, here as in this function's own result; any other is the
        // message main hands to usageError.
        if (auto error = readConfigFile(config, settings); !error.empty())
            return error;
        settings.sameData += " --config " + absolutePath(config);
    }
    // Options are applied under their config file keys, which is why --base-url was kept as
    // base_url.
    for (const auto& [key, v] : given) {
        if (auto error = applySetting(key, v, settings); !error.empty())
            return error;
        if (key == "data")
            settings.sameData += " --data " + absolutePath(v);
    }
    // Defaults come last and fill only what neither the file nor the command line has set.
    if (settings.data.empty())
        settings.data = defaultDataFolder();
    if (settings.listen.empty())
        settings.listen = defaultListenAddress();
    return {};
}

// The password, from the terminal without echo (asked twice when `twice`), or a line of input.
std::optional<std::string> readPassword(bool twice)
{
    auto line = [](std::string& out) { return static_cast<bool>(std::getline(std::cin, out)); };
    // Input from a pipe or a file is a single line: it gets no prompt and is not asked for again,
    // even with twice.
    if (!::isatty(STDIN_FILENO)) {
        std::string p;
        if (!line(p))
            return std::nullopt;
        // getline takes off the line feed but leaves the carriage return of a CRLF line, which
        // would otherwise become part of the password.
        if (!p.empty() && p.back() == '\r')
            p.pop_back();
        return p;
    }
    termios old{};
    ::tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    // Only the echo is turned off; the terminal still collects a whole line, so backspace works as
    // usual.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echo is off just while one line is read and comes back whether or not the read succeeded, so
    // a failed prompt does not leave the terminal silent. TCSAFLUSH also discards what was typed
    // before the prompt.
    auto ask = [&](const char* prompt, std::string& out) {
        // Prompts go to standard error, which keeps standard output for the command's result.
        std::cerr << prompt << std::flush;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        const bool ok = line(out);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        // The Enter that ended the input was not echoed, so the cursor still stands on the
        // prompt's line.
        std::cerr << "\n";
        return ok;
    };
    std::string first, second;
    if (!ask("Password: ", first))
        return std::nullopt;
    // The second prompt appears only with twice. Input that ends there counts as a password that
    // differs.
    if (twice && (!ask("Password again: ", second) || second != first)) {
        std::cerr << "vantelo-image-service: the two passwords differ\n";
        return std::nullopt;
    }
    return first;
}

std::int64_t wallClock()
{
    return Clock("").now();
}

// Runs account add, reset-password and remove, and returns the exit status. The caller must have
// checked what: the last branch treats anything but add as a reset.
int accountCommand(const std::string& what, const std::string& login, Settings& settings)
{
    // opened owns the store and must live as long as the reference taken from it below.
    const auto opened = openStore(settings);
    Store& store = *opened;
    DigestHasher hasher;
    // Removing needs no password, so it is done before anything is asked.
    if (what == "remove") {
        if (!store.removeAccount(login)) {
            std::cerr << "vantelo-image-service: there is no account " << login << "\n";
            return 1;
        }
        std::cout << "Removed the account " << login << " and its pictures.\n";
        return 0;
    }
    // The login is judged before the prompt, so that nobody types a password twice for a login
    // that is then refused. The existing logins go along for the comparison with look-alikes.
    if (what == "add")
        if (const std::string problem = newLoginProblem(login, store.logins()); !problem.empty())
            return usageError(problem);
    // A reset needs an account that exists; asking here keeps a mistyped login from reaching the
    // prompt.
    if (what == "reset-password" && !store.hasAccount(login)) {
        std::cerr << "vantelo-image-service: there is no account " << login << "\n";
        return 1;
    }
    if (what == "add" && store.hasAccount(login)) {
        std::cerr << "vantelo-image-service: the login " << login << " is taken\n";
        return 1;
    }
    const auto password = readPassword(true);
    if (!password || password->empty()) {
        std::cerr << "vantelo-image-service: no password was given\n";
        return 1;
    }
    // These steps must stay the same as for a password that is sent to the service: passwordBytes
    // chooses Latin-1 or UTF-8, md5UpperHex makes the digest a program sends, and the hash of that
    // digest is what the store keeps. An e with an acute accent typed as c3 a9 goes into the
    // digest as the single byte e9.
    const std::string hash = hasher.hash(md5UpperHex(passwordBytes(*password)));
    if (what == "add") {
        // The check above was only an early answer. While the password was typed another process
        // may have taken the login, so the result of addAccount decides.
        if (!store.addAccount(login, hash, wallClock())) {
            std::cerr << "vantelo-image-service: the login " << login << " is taken\n";
            return 1;
        }
        std::cout << "Added the account " << login << ".\n";
    } else {
        store.setAccountHash(login, hash);
        std::cout << "Set a new password for " << login << ".\n";
    }
    return 0;
}

// Progress on the terminal: one line rewritten in place, or a line every tenth of the way when
// the output is no terminal.
class ProgressLine
{
public:
    // Asks about standard error because the progress is written there; redirecting standard output
    // does not change its form.
    ProgressLine() : terminal_(::isatty(STDERR_FILENO) != 0) {}
    void operator()(const std::string& stage, std::int64_t done, std::int64_t of)
    {
        const auto now = std::chrono::steady_clock::now();
        const bool last = done == of;
        if (terminal_) {
            // Redraws at most ten times a second, but lets the final count through, or the line
            // would stop short of the total and lack its line end.
            if (!last && now - shown_ < std::chrono::milliseconds(100))
                return;
            shown_ = now;
            // The carriage return goes back over the line before, and the blanks at the end cover
            // what a slightly longer one left.
            std::cerr << "\r" << stage << ": " << done << " of " << of << "   "
                      << (last ? "\n" : "") << std::flush;
            return;
        }
        // For 250 items the step is 25, which gives a line at each multiple of 25. Below ten items
        // of / 10 is 0, and the 1 keeps the remainder below from dividing by zero.
        const std::int64_t step = std::max<std::int64_t>(1, of / 10);
        if (stage != stage_ || done % step == 0 || last) {
            // A count that is reported again for the same stage, such as a repeated final one, is
            // written once.
            if (stage == stage_ && done == lastDone_)
                return;
            stage_ = stage;
            lastDone_ = done;
            std::cerr << stage << ": " << done << " of " << of << std::endl;
        }
    }

private:
    bool terminal_;
    std::chrono::steady_clock::time_point shown_{};
    std::string stage_;
    // No real count is -1, so a first report of 0 is not taken for a repeat.
    std::int64_t lastDone_ = -1;
};

// Copies the embedded store in the folder from into PostgreSQL and prints both sides for
// comparison. The exit status is 0 only when the report matches, so a script can rely on it.
int migrateCommand(const std::string& from, Settings& settings)
{
    // Without a database setting openStore would choose SQLite, and the copy would go into a data
    // folder.
    if (settings.database.empty())
        return usageError("migrate copies into PostgreSQL: give --config FILE with database = "
                          "a connection string");
    // Made before the target is opened: if this throws, PostgreSQL has not been contacted yet.
    EmbeddedSource source(from);
    auto store = openStore(settings);
    std::cout << "Copying " << from << " into " << store->describe() << std::endl;
    // The target is made from the store; being declared after it, it is also destroyed before it.
    auto target = targetIn(*store);
    ProgressLine progress;
    const MigrationReport r =
        migrate(source, *target, [&](const std::string& stage, std::int64_t done, std::int64_t of) {
            progress(stage, done, of);
        });
    std::cout << "accounts: " << r.accountsCopied << " copied, " << r.accountsThere
              << " were there already\npictures: " << r.picturesCopied << " copied, "
              << r.picturesThere << " were there already\n";
    // Both sides in columns, so that a difference stands out.
    auto side = [](const char* name, std::int64_t accounts, std::int64_t pictures,
                   std::int64_t bytes, const Inventory& digests) {
        // A full row takes 87 characters with its line end, and snprintf would cut a longer one
        // instead of writing past the buffer.
        char line[160];
        // The casts are needed because int64_t is plain long on some platforms while %lld takes
        // long long. Checksums are shown by their first 16 characters only, so rows that look
        // alike prove nothing; matches() decides.
        std::snprintf(line, sizeof line, "%-15s %8lld %9lld %12lld  %-20.16s %-.16s\n", name,
                      static_cast<long long>(accounts), static_cast<long long>(pictures),
                      static_cast<long long>(bytes), digests.accountsDigest.c_str(),
                      digests.picturesDigest.c_str());
        std::cout << line;
    };
    std::cout
        << "                accounts  pictures        bytes  checksum of accounts checksum of "
           "pictures\n";
    // The embedded side's counts and checksums come from one inventory. For PostgreSQL the counts
    // are in targetCounts, and r.target gives the checksums.
    side("embedded store", r.source.accounts, r.source.pictures, r.source.bytes, r.source);
    side("PostgreSQL", r.targetCounts.accounts, r.targetCounts.pictures, r.targetCounts.bytes,
         r.target);
    if (r.matches()) {
        std::cout << "The copy matches: " << r.source.accounts << " accounts, " << r.source.pictures
                  << " pictures, the same counts and checksums on both sides." << std::endl;
        return 0;
    }
    std::cout << "The copy does NOT match:\n";
    for (const std::string& problem : r.problems)
        std::cout << "  - " << problem << "\n";
    std::cout << std::flush;
    return 1;
}

// Copies the data folder into dest and reports what went into it. It returns 0 when the backup is
// complete, and 1 when it failed or the store is not the embedded one.
int backupCommand(const std::string& dest, Settings& settings)
{
    // readOptions fills in a data folder even when a database is set, so without this test the
    // command would copy a folder that does not hold the accounts and pictures in use.
    if (!settings.database.empty()) {
        std::cerr << "vantelo-image-service: the accounts and pictures are in PostgreSQL, which "
                     "backup does not copy: use PostgreSQL's own pg_dump or pg_basebackup (with "
                     "WAL archiving)\n";
        return 1;
    }
    std::cout << "Backing up " << settings.data << " into " << dest << std::endl;
    ProgressLine progress;
    BackupReport r;
    // Caught here and not left to main, so that the hint about an unfinished folder can follow the
    // error.
    try {
        r = backupDataFolder(settings.data, dest,
                             [&](const std::string& stage, std::int64_t done, std::int64_t of) {
                                 progress(stage, done, of);
                             });
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: " << e.what() << std::endl;
        // A folder that holds .tmp-service.db is an unfinished backup, never served by mistake.
        if (std::filesystem::exists(dest + "/.tmp-service.db"))
            std::cerr << "vantelo-image-service: " << dest
                      << " holds an unfinished backup; remove it before trying again\n";
        return 1;
    }
    // Copied pictures are those not linked: 1000 pictures with 990 hard-linked leave 10 copied.
    std::cout << "Backed up " << r.accounts << " accounts and " << r.pictures << " pictures ("
              << r.bytes << " bytes; " << r.linked << " hard-linked, " << r.pictures - r.linked
              << " copied) with " << r.thumbnails << " thumbnails into " << dest;
    if (r.dropped > 0)
        std::cout << "; " << r.dropped << " pictures removed while the backup ran are not in it";
    std::cout << "." << std::endl;
    return 0;
}

// Starts the service and runs it; the order of the steps matters. The store is recovered before
// the server listens, the server listens before a missing base address is worked out, and Service
// is made only when the settings are complete.
int serve(Settings& settings)
{
    if (settings.test)
        enableFaultPoints();
    // Blocks past spool_above (PostgreSQL's large pictures on their way to a file) are mapped
    // and given back when freed, never kept in the heap for good (glibc's threshold would
    // otherwise grow past them). Bodies and answers up to spool_above come from the heap,
    // which the next request takes again: mapping each anew cost a fifth of the photo's
    // uploads per second (fresh zeroed pages, and each unmap stops every thread's address
    // translations). What the heap keeps is bounded by body_memory, and each sweep gives it
    // back. Fixing the threshold fixes the heap's trim threshold too, at 128 KiB, which would
    // give back and fault in every smaller picture's memory again: 32 MiB instead.
    const std::uint64_t heldInHeap = std::min<std::uint64_t>(
        std::max<std::uint64_t>(settings.spoolAbove, 1 << 20) + (64 << 10), 32 << 20);
    // The threshold is spool_above, raised to at least 1 MiB, plus 64 KiB, and held to 32 MiB: the
    // default of 8M gives 8454144 bytes. The upper bound also keeps the value within the int that
    // mallopt takes.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(heldInHeap));
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    // A client gone while its picture is sent must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Names made from a seed can be foretold, so the environment variable is looked at only in a
    // test run.
    if (settings.test)
        if (const char* seed = std::getenv("VANTELO_SERVICE_NAME_SEED"))
            settings.testNameSeed = seed;
    const auto opened = openStore(settings);
    Store& store = *opened;
    // Done before the server listens, so that no upload to this process is under way while
    // leftovers are removed.
    const auto recovered = store.recover();
    if (recovered.tempFiles + recovered.orphanFiles + recovered.orphanRows > 0)
        std::cerr << "vantelo-image-service: removed what an interrupted run left: "
                  << recovered.tempFiles << " unfinished files, " << recovered.orphanFiles
                  << " files without a record, " << recovered.orphanRows
                  << " records without a file" << std::endl;
    // A clock file named in the config has no effect here unless --test was given too.
    const Clock clock(settings.test ? settings.testClockFile : std::string());
    // Large request bodies wait here, in files without a name; a crash can leave one named.
    {
        std::error_code error;
        const std::string spool = spoolFolder(settings);
        std::filesystem::remove_all(spool, error);
        // create_directories is true only when it made a folder. The result of remove_all needs no
        // check of its own, because an old folder it could not remove makes this false and ends
        // the start.
        if (!std::filesystem::create_directories(spool, error) || error) {
            std::cerr << "vantelo-image-service: cannot make the folder " << spool << ": "
                      << error.message() << std::endl;
            return 1;
        }
    }
    Server server(settings);
    std::string where;
    // Caught here so that the message can name the address that was asked for.
    try {
        where = server.listen();
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: cannot listen on " << settings.listen << ": "
                  << e.what() << std::endl;
        return 1;
    }
    // The base address names the port actually bound (a test's port 0) unless it was given.
    if (settings.baseUrl.empty()) {
        // Searched from the end, because an IPv6 address has colons of its own before the one that
        // leads to the port.
        const auto colon = where.rfind(':');
        const bool defaultPort = where.substr(colon + 1) == "80";
        // Port 80 is what http means without a port, so it is left out; a port such as 8642 stays.
        // The slash at the end is required, since paths such as i/ are appended directly.
        settings.baseUrl = "http://" + (defaultPort ? where.substr(0, colon) : where) + "/";
    }
    Service service(settings, store, clock);
    // Sweeps once before requests are served, so that pictures that expired while the service was
    // down go first. The count is also 0 when another instance is sweeping.
    if (const int removed = service.sweep(); removed > 0)
        std::cerr << "vantelo-image-service: removed " << removed << " expired pictures"
                  << std::endl;
    // Written after listening has succeeded, so the line shows the port really bound and the base
    // address in use.
    std::cout << "vantelo-image-service: listening on " << where << ", serving " << settings.baseUrl
              << " from " << store.describe() << std::endl;
    server.run(service);
    return 0;
}

} // namespace

// Picks the command by its first word. Each branch checks its own words, reads the options that
// follow them and opens the store only when both were accepted. The exit status is 0 for success,
// 1 for a failure and 2 for a wrong command line.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usageError("a command is missing");
    // Answered before anything is set up, so help works without settings or a store.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << Usage;
        return 0;
    }
    // The pictures, the database and its journal are the service's alone.
    ::umask(077);
    // Has to come before other uses of libsodium. It returns 1 when the library was initialised
    // already, so only a negative result is a failure.
    if (sodium_init() < 0) {
        std::cerr << "vantelo-image-service: libsodium cannot start\n";
        return 1;
    }
    Settings settings;
    // Exceptions from the settings, the store or a command, StoreUnavailable among them, end as
    // one line on standard error and status 1 instead of terminating the process.
    try {
        if (args[0] == "serve") {
            if (auto e = readOptions(args, 1, true, settings); !e.empty())
                return usageError(e);
            return serve(settings);
        }
        if (args[0] == "account") {
            // The size is tested first, so that args[1] is not read when it is missing; args[2],
            // the login, is sure to be there afterwards.
            if (args.size() < 3 ||
                (args[1] != "add" && args[1] != "reset-password" && args[1] != "remove"))
                return usageError("account wants add, reset-password or remove, and a login");
            if (auto e = readOptions(args, 3, false, settings); !e.empty())
                return usageError(e);
            return accountCommand(args[1], args[2], settings);
        }
        if (args[0] == "picture") {
            if (args.size() < 3 || args[1] != "remove")
                return usageError("picture wants remove and a picture's name");
            if (auto e = readOptions(args, 3, false, settings); !e.empty())
                return usageError(e);
            const auto store = openStore(settings);
            // Called without an owner, so the operator can remove a picture whoever it belongs to.
            if (!store->removePicture(args[2])) {
                std::cerr << "vantelo-image-service: there is no picture " << args[2] << "\n";
                return 1;
            }
            std::cout << "Removed the picture " << args[2] << ".\n";
            return 0;
        }
        if (args[0] == "migrate") {
            // Here --from-sqlite is a fixed second word and not an option for readOptions: it must
            // follow migrate directly, with the folder after it.
            if (args.size() < 3 || args[1] != "--from-sqlite")
                return usageError("migrate wants --from-sqlite and the embedded store's folder");
            if (auto e = readOptions(args, 3, false, settings); !e.empty())
                return usageError(e);
            return migrateCommand(args[2], settings);
        }
        if (args[0] == "backup") {
            // rfind with position 0 tests only the beginning of the word. So backup --data DIR is
            // told that the destination is missing and does not make a folder called --data.
            if (args.size() < 2 || args[1].rfind("--", 0) == 0)
                return usageError("backup wants the folder to make the copy in");
            if (auto e = readOptions(args, 2, false, settings); !e.empty())
                return usageError(e);
            return backupCommand(args[1], settings);
        }
        if (args[0] == "limits") {
            // With lift but no address or login after it both flags stay false, which leads to the
            // usage error.
            const bool list = args.size() >= 2 && args[1] == "list";
            const bool lift = args.size() >= 3 && args[1] == "lift";
            if (!list && !lift)
                return usageError("limits wants list, or lift and an address or a login");
            // list takes no further word, so its options begin one place earlier than those of
            // lift.
            if (auto e = readOptions(args, list ? 2 : 3, false, settings); !e.empty())
                return usageError(e);
            const auto store = openStore(settings);
            if (list) {
                for (const std::string& line : Limits::list(*store))
                    std::cout << line << "\n";
                return 0;
            }
            // The result is the number of attempts forgotten; 0 means that nothing was counted
            // under that name, and is reported as a failure so that a typing error shows.
            const int lifted = Limits::lift(*store, args[2]);
            if (lifted == 0) {
                std::cerr << "vantelo-image-service: nothing is counted for " << args[2] << "\n";
                return 1;
            }
            std::cout << "Lifted the limits on " << args[2] << " (" << lifted
                      << " attempts forgotten).\n";
            return 0;
        }
        if (args[0] == "stats") {
            if (auto e = readOptions(args, 1, false, settings); !e.empty())
                return usageError(e);
            // The store lives only until the end of this statement; the counts are returned by
            // value and stay good after it is closed.
            const StoreStats st = openStore(settings)->stats();
            std::cout << "accounts: " << st.accounts << "\npictures: " << st.pictures
                      << "\nanonymous pictures: " << st.anonymous << "\nbytes: " << st.bytes
                      << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: " << e.what() << std::endl;
        return 1;
    }
    // Each branch above returns, so only a first word that names no command gets here.
    return usageError("unknown command " + args[0]);
}
