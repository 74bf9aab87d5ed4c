#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// Everything the service can be told, from its config file and its command line.
struct Settings
{
    std::string listen; // empty: defaultListenAddress()
    std::string data;   // empty: the user's (or the system unit's) data folder
    // A PostgreSQL connection string: accounts and pictures there instead of the data folder.
    std::string database;
    // Its password file, for the operator's commands (root may read it); the system unit gets
    // it as its credential "pgpass".
    std::string passwordFile;
    std::string baseUrl; // empty: http:// + the listening address + /
    std::uint64_t maxBody = 16 * 1024 * 1024;
    // 8192 x 8192: two 8K screens side by side fit; a viewer needs 256 MiB to show it.
    std::uint64_t maxPixels = 8192ull * 8192;
    std::chrono::seconds anonymousLifetime{24 * 3600};
    // Pictures without an account: whether they are taken at all, how many per address in a
    // window (0: no limit), and how many bytes of them are kept in all (0: no limit).
    bool anonymousUploads = true;
    unsigned anonymousPerAddress = 60;
    std::chrono::seconds anonymousWindow{3600};
    std::uint64_t anonymousQuota = 1024ull * 1024 * 1024;
    // Whether anyone may make an account on the sign-up page.
    bool signUp = true;
    std::chrono::seconds sweepInterval{60};
    std::chrono::seconds idleTimeout{30};
    std::chrono::seconds requestTimeout{300};
    unsigned networkThreads = 2;
    unsigned workerThreads = 16;
    // The threads that make the gallery's thumbnails (each decodes a whole picture).
    unsigned thumbnailThreads = 2;
    unsigned maxConnections = 512;
    // Per client address; behind a trusted proxy, per address it names.
    unsigned connectionsPerAddress = 32;
    // A request that has been arriving for longer than requestGrace must have come at least at
    // this rate (bytes per second) since its first byte, or it is cut; 0: no floor.
    std::uint64_t requestMinRate = 1024;
    std::chrono::seconds requestGrace{10};
    // Request bodies hold at most bodyMemory in all; one over spoolAbove, or one that finds
    // the memory taken, is kept in a file in the data folder's spool/ while it is answered.
    std::uint64_t bodyMemory = 64 * 1024 * 1024;
    std::uint64_t spoolAbove = 8 * 1024 * 1024;
    // Wrong passwords (login_check.php, uploads, sign-in) per address and per login in a window
    // before each further try waits: loginDelay after the first, doubling up to loginDelayMax.
    unsigned loginFailures = 10;
    std::chrono::seconds loginWindow{24 * 3600};
    std::chrono::seconds loginDelay{2};
    std::chrono::seconds loginDelayMax{15 * 60};
    // An address that gave an account's right password stays known to it for so long.
    std::chrono::seconds knownAddressLifetime{90 * 86400};
    // How many password checks may wait for the slow hash in all, per address and per account.
    unsigned passwordChecks = 64;
    unsigned passwordChecksPerAddress = 4;
    unsigned passwordChecksPerAccount = 8;
    unsigned signUpsPerAddress = 5;
    std::chrono::seconds signUpWindow{3600};
    unsigned pageSize = 20;
    // A line on standard error for every request answered.
    bool accessLog = false;
    // Addresses of reverse proxies whose X-Real-IP names the client.
    std::vector<std::string> trustedProxies;
    // What an operator's command needs to act on the same data as this run: its --config and
    // --data arguments (" --config FILE --data DIR"), for the commands a page tells of.
    std::string sameData;
    // Test runs only (--test): a file whose number of seconds is added to the clock.
    bool test = false;
    std::string testClockFile;
    // Test runs only: picture names from this seed (VANTELO_SERVICE_NAME_SEED) instead of random.
    std::string testNameSeed;
};

// The password file libpq is to read: none when PGPASSFILE names one; else the unit's
// credential "pgpass" ($CREDENTIALS_DIRECTORY/pgpass, systemd's LoadCredential=) when there
// is one; else the config's password_file (empty: libpq's own ~/.pgpass).
std::string postgresPasswordFile(const Settings& settings);

// The connection string with its password, wherever it stands, replaced by "***".
std::string maskPassword(const std::string& connection);

// A config file's lines "key = value" ('#' starts a comment) applied over `settings`.
// Returns an error text, empty when all is well.
std::string readConfigFile(const std::string& path, Settings& settings);
// One setting by its config file key; an error text, empty when it took.
std::string applySetting(const std::string& key, const std::string& value, Settings& settings);

// The data folder when none was given: the system unit's state folder, else the user's.
std::string defaultDataFolder();

// Where `serve` listens when told nothing: 127.0.0.1:8642 under the system unit, else the
// port of the user's own (20000 + uid mod 12768), where that user's program looks for it, so
// two users of one machine never meet in one service.
std::string defaultListenAddress();

// "HOST:PORT" split; nullopt when it is not one.
struct ListenAddress
{
    std::string host;
    std::uint16_t port = 0;
};
std::optional<ListenAddress> parseListen(const std::string& text);

} // namespace service
