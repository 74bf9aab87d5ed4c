#include "service/Settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include <libpq-fe.h>
#include <unistd.h>

namespace service {
namespace {

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::uint64_t> number(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || text.empty())
        return std::nullopt;
    return value;
}

// Bytes: a number with an optional K, M or G (powers of 1024).
std::optional<std::uint64_t> bytes(std::string text)
{
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
            unit = 1024;
            break;
        case 'M':
            unit = 1024 * 1024;
            break;
        case 'G':
            unit = 1024 * 1024 * 1024;
            break;
        default:
            break;
        }
        if (unit != 1)
            text.pop_back();
    }
    auto n = number(text);
    // Past an exbibyte a size is a mistake, and its product could wrap.
    if (!n || *n > (std::uint64_t(1) << 60) / unit)
        return std::nullopt;
    return *n * unit;
}

// A duration: a number of seconds, or with s, m, h or d.
std::optional<std::chrono::seconds> duration(std::string text)
{
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 's':
            unit = 1;
            text.pop_back();
            break;
        case 'm':
            unit = 60;
            text.pop_back();
            break;
        case 'h':
            unit = 3600;
            text.pop_back();
            break;
        case 'd':
            unit = 86400;
            text.pop_back();
            break;
        default:
            break;
        }
    }
    auto n = number(text);
    // Past a century a duration is a mistake, and added to a time it could wrap.
    if (!n || *n > std::uint64_t(100) * 366 * 86400 / unit)
        return std::nullopt;
    return std::chrono::seconds(*n * unit);
}

} // namespace

std::string applySetting(const std::string& key, const std::string& value, Settings& s)
{
    auto count = [&](unsigned& into, unsigned least) -> std::string {
        auto n = number(value);
        if (!n || *n < least || *n > 1'000'000)
            return key + " wants a whole number of at least " + std::to_string(least);
        into = static_cast<unsigned>(*n);
        return {};
    };
    auto time = [&](std::chrono::seconds& into) -> std::string {
        auto d = duration(value);
        if (!d || d->count() == 0)
            return key + " wants a duration such as 30s, 15m, 24h or 7d";
        into = *d;
        return {};
    };
    if (key == "listen") {
        if (!parseListen(value))
            return "listen wants ADDRESS:PORT, for example 127.0.0.1:8642";
        s.listen = value;
    } else if (key == "data") {
        s.data = value;
    } else if (key == "database") {
        // libpq's own complaint may quote a piece of the password: it is not passed on.
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(value.c_str(), &error);
        PQfreemem(error);
        if (!options || value.empty())
            return "database wants a PostgreSQL connection string, for example "
                   "postgresql://vantelo@db.example.org/vantelo or host=... dbname=...";
        PQconninfoFree(options);
        s.database = value;
    } else if (key == "base_url") {
        // The program takes a reply for an address only when it holds "http://" or "https://".
        if ((value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) ||
            value.back() != '/')
            return "base_url must start with http:// or https:// and end with /";
        s.baseUrl = value;
    } else if (key == "password_file") {
        s.passwordFile = value;
    } else if (key == "max_body") {
        auto b = bytes(value);
        if (!b || *b < 1024)
            return "max_body wants a size such as 16M";
        s.maxBody = *b;
    } else if (key == "max_pixels") {
        auto n = number(value);
        if (!n || *n == 0)
            return "max_pixels wants a whole number";
        s.maxPixels = *n;
    } else if (key == "anonymous_uploads" || key == "sign_up" || key == "access_log") {
        if (value != "on" && value != "off")
            return key + " wants on or off";
        (key == "sign_up"      ? s.signUp
         : key == "access_log" ? s.accessLog
                               : s.anonymousUploads) = value == "on";
    } else if (key == "anonymous_per_address") {
        auto n = number(value);
        if (!n || *n > 1'000'000'000)
            return "anonymous_per_address wants a whole number, or 0 for no limit";
        s.anonymousPerAddress = static_cast<unsigned>(*n);
    } else if (key == "anonymous_window") {
        return time(s.anonymousWindow);
    } else if (key == "anonymous_quota") {
        auto b = bytes(value);
        if (!b)
            return "anonymous_quota wants a size such as 1G, or 0 for no limit";
        s.anonymousQuota = *b;
    } else if (key == "anonymous_lifetime") {
        return time(s.anonymousLifetime);
    } else if (key == "sweep_interval") {
        return time(s.sweepInterval);
    } else if (key == "idle_timeout") {
        return time(s.idleTimeout);
    } else if (key == "request_timeout") {
        return time(s.requestTimeout);
    } else if (key == "network_threads") {
        return count(s.networkThreads, 1);
    } else if (key == "worker_threads") {
        return count(s.workerThreads, 1);
    } else if (key == "thumbnail_threads") {
        return count(s.thumbnailThreads, 1);
    } else if (key == "max_connections") {
        return count(s.maxConnections, 1);
    } else if (key == "connections_per_address") {
        return count(s.connectionsPerAddress, 1);
    } else if (key == "request_min_rate") {
        auto b = bytes(value);
        if (!b)
            return "request_min_rate wants a size per second such as 1K, or 0 for no floor";
        s.requestMinRate = *b;
    } else if (key == "body_memory" || key == "spool_above") {
        auto b = bytes(value);
        if (!b)
            return key + " wants a size such as 64M";
        (key == "body_memory" ? s.bodyMemory : s.spoolAbove) = *b;
    } else if (key == "request_grace") {
        return time(s.requestGrace);
    } else if (key == "login_failures") {
        return count(s.loginFailures, 1);
    } else if (key == "login_window") {
        return time(s.loginWindow);
    } else if (key == "login_delay") {
        return time(s.loginDelay);
    } else if (key == "login_delay_max") {
        return time(s.loginDelayMax);
    } else if (key == "known_address_lifetime") {
        return time(s.knownAddressLifetime);
    } else if (key == "password_checks") {
        return count(s.passwordChecks, 1);
    } else if (key == "password_checks_per_address") {
        return count(s.passwordChecksPerAddress, 1);
    } else if (key == "password_checks_per_account") {
        return count(s.passwordChecksPerAccount, 1);
    } else if (key == "sign_ups_per_address") {
        return count(s.signUpsPerAddress, 1);
    } else if (key == "sign_up_window") {
        return time(s.signUpWindow);
    } else if (key == "page_size") {
        return count(s.pageSize, 1);
    } else if (key == "trusted_proxy") {
        s.trustedProxies.push_back(value);
    } else if (key == "test_clock_file") {
        s.testClockFile = value;
    } else {
        return "unknown setting " + key;
    }
    return {};
}

std::string readConfigFile(const std::string& path, Settings& settings)
{
    std::ifstream in(path);
    if (!in)
        return "cannot read the config file " + path;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return path + ":" + std::to_string(number) + ": a line must read key = value";
        auto error = applySetting(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), settings);
        if (!error.empty())
            return path + ":" + std::to_string(number) + ": " + error;
    }
    return {};
}

std::string defaultDataFolder()
{
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string first(state);
        return first.substr(0, first.find(':'));
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/vantelo-image-service";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/vantelo-image-service";
}

std::string defaultListenAddress()
{
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state)
        return "127.0.0.1:8642";
    return "127.0.0.1:" + std::to_string(20000 + ::getuid() % 12768);
}

std::optional<ListenAddress> parseListen(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto port = number(text.substr(colon + 1));
    if (!port || *port > 65535)
        return std::nullopt;
    return ListenAddress{host, static_cast<std::uint16_t>(*port)};
}

std::string postgresPasswordFile(const Settings& settings)
{
    if (std::getenv("PGPASSFILE"))
        return {};
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY")) {
        std::string file = std::string(credentials) + "/pgpass";
        if (::access(file.c_str(), R_OK) == 0)
            return file;
    }
    return settings.passwordFile;
}

namespace {

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// key = value words read as libpq reads them: a value quoted in '' or bare up to the next
// space, a backslash taking the next character as it is in either; each password's value
// becomes ***. What follows a word libpq could not read is masked whole.
std::string maskedWords(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && space(text[i]))
            out += text[i++];
        const std::size_t keyStart = i;
        while (i < n && text[i] != '=' && !space(text[i]))
            ++i;
        const std::string key = text.substr(keyStart, i - keyStart);
        out += key;
        while (i < n && space(text[i]))
            out += text[i++];
        if (i >= n)
            break;
        if (text[i] != '=') {
            if (!key.empty())
                continue; // libpq refuses it; the next word is read on
            out += "***"; // nothing readable is left
            break;
        }
        out += text[i++];
        while (i < n && space(text[i]))
            out += text[i++];
        const std::size_t valueStart = i;
        if (i < n && text[i] == '\'') {
            for (++i; i < n && text[i] != '\''; ++i)
                if (text[i] == '\\')
                    ++i;
            i = std::min(i + 1, n);
        } else {
            for (; i < n && !space(text[i]); ++i)
                if (text[i] == '\\')
                    ++i;
            i = std::min(i, n);
        }
        out += key == "password" ? std::string("***") : text.substr(valueStart, i - valueStart);
    }
    return out;
}

} // namespace

std::string maskPassword(const std::string& connection)
{
    std::string out = connection;
    const bool uri = out.rfind("postgresql://", 0) == 0 || out.rfind("postgres://", 0) == 0;
    if (uri) {
        // postgresql://user:password@host...: a password may hold '/', '?' or '@' where
        // libpq would not take them, so everything from the user's colon to the last '@' goes.
        const auto start = out.find("://") + 3;
        const auto at = out.rfind('@');
        if (at != std::string::npos && at >= start) {
            const auto colon = out.find(':', start);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
        static const std::regex query("([?&]password=)[^&]*");
        out = std::regex_replace(out, query, "$1***");
    } else {
        out = maskedWords(out);
    }
    // The password as libpq reads it, wherever else it stands (an odd form the patterns miss).
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    PQfreemem(error);
    std::string password;
    for (auto* o = options; o && o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val)
            password = o->val;
    PQconninfoFree(options);
    if (!password.empty())
        for (auto at = out.find(password); at != std::string::npos; at = out.find(password, at + 3))
            out.replace(at, password.size(), "***");
    return out;
}

} // namespace service
