#include "platform/DataProtection.h"

#include "platform/linux/DurableFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

// Qt's "signals" keyword would clash with a GDBus struct member.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Secrets are sealed with one random key per user. The key lives in the Secret Service; where
// none answers, in a file that only the user can read. The first byte of a blob says which of
// the two holds its key, so that blobs made with either stay readable when the other one is
// what answers today.
//
//   blob = format byte | nonce | secretbox(plain)

namespace platform {
namespace {

constexpr std::size_t keySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t keyTextSize =
    sodium_base64_ENCODED_LEN(keySize, sodium_base64_VARIANT_ORIGINAL);
constexpr char keyringFormat = 1;
constexpr char keyFileFormat = 2;
// Long enough for the keyring to be started on demand, short enough not to hold a save.
constexpr qint64 keyringLimitMs = 4000;

const char* const application = "Vantelo";

// Guarded memory that is wiped when released.
struct SodiumFree
{
    void operator()(void* p) const { sodium_free(p); }
};
using SecretKey = std::unique_ptr<unsigned char, SodiumFree>;
using SecretText = std::unique_ptr<char, SodiumFree>;

struct GObjectUnref
{
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree
{
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Removes a temporary file unless it was taken over.
class TemporaryPath
{
public:
    explicit TemporaryPath(QByteArray path) : path_(std::move(path)) {}
    ~TemporaryPath() { ::unlink(path_.constData()); }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const char* get() const { return path_.constData(); }

private:
    QByteArray path_;
};

SecretKey allocateKey()
{
    return SecretKey(static_cast<unsigned char*>(sodium_malloc(keySize)));
}

SecretKey randomKey()
{
    SecretKey key = allocateKey();
    if (key)
        randombytes_buf(key.get(), keySize);
    return key;
}

SecretKey keyFromText(const char* text, std::size_t length)
{
    SecretKey key = allocateKey();
    std::size_t decoded = 0;
    if (!key ||
        sodium_base642bin(key.get(), keySize, text, length, "\n\r ", &decoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != keySize)
        return {};
    return key;
}

SecretText keyToText(const unsigned char* key)
{
    SecretText text(static_cast<char*>(sodium_malloc(keyTextSize)));
    if (text)
        sodium_bin2base64(text.get(), keyTextSize, key, keySize, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// What a keyring call found. Written by the call's thread before `state` becomes Done.
struct KeyringJob
{
    enum State { Running, Prompting, Done };
    std::atomic<int> state{Running};
    KeyProblem problem = KeyProblem::None;
    SecretKey key;
};

// What outlives a keyring call that the event loop stopped waiting for.
struct KeyringShared
{
    std::mutex mutex;
    bool unlockAsked = false;
    QObject* receiver = nullptr; // cleared when the protection object goes
    std::function<void()> onUnlocked;
};

const SecretSchema* keyringSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vantelo.SettingsKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct ListFree
{
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct HashUnref
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The keyring's calls block; they run on a thread of their own so that the event loop goes
// on. None is ever cancelled: cancelling an open unlock prompt brings some keyring daemons
// down. An unlock prompt is left to the user for as long as they take; the caller does not
// wait for it, and hears through the unlocked handler when it was answered.
void fetchKey(const std::shared_ptr<KeyringJob>& job, const std::shared_ptr<KeyringShared>& shared,
              bool mayAskToUnlock)
{
    const auto finish = [&](KeyProblem problem) {
        job->problem = problem;
        job->state.store(KeyringJob::Done, std::memory_order_release);
    };
    GError* rawError = nullptr;
    const GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (!service || error)
        return finish(KeyProblem::NoKeyring);

    const std::unique_ptr<GHashTable, HashUnref> attributes(
        secret_attributes_build(keyringSchema(), "application", application, nullptr));
    rawError = nullptr;
    const std::unique_ptr<GList, ListFree> items(secret_service_search_sync(
        service.get(), keyringSchema(), attributes.get(), SECRET_SEARCH_NONE, nullptr, &rawError));
    error.reset(rawError);
    if (error)
        return finish(KeyProblem::NoKeyring);
    if (!items)
        return finish(KeyProblem::KeyringKeyMissing);
    auto* item = static_cast<SecretItem*>(items->data);

    bool unlockedByPrompt = false;
    if (secret_item_get_locked(item)) {
        {
            const std::lock_guard lock(shared->mutex);
            if (!mayAskToUnlock || shared->unlockAsked)
                return finish(KeyProblem::KeyringLocked);
            shared->unlockAsked = true;
        }
        // From here on the caller does not wait: the user may take their time with the prompt.
        job->problem = KeyProblem::KeyringLocked;
        job->state.store(KeyringJob::Prompting, std::memory_order_release);
        GList one{item, nullptr, nullptr};
        GList* rawUnlocked = nullptr;
        rawError = nullptr;
        secret_service_unlock_sync(service.get(), &one, nullptr, &rawUnlocked, &rawError);
        error.reset(rawError);
        const std::unique_ptr<GList, ListFree> unlocked(rawUnlocked);
        if (!unlocked)
            return finish(KeyProblem::KeyringLocked);
        unlockedByPrompt = true;
    }

    rawError = nullptr;
    const bool loaded = secret_item_load_secret_sync(item, nullptr, &rawError);
    error.reset(rawError);
    const std::unique_ptr<SecretValue, ValueUnref> value(loaded ? secret_item_get_secret(item)
                                                                : nullptr);
    gsize length = 0;
    const gchar* text = value ? secret_value_get(value.get(), &length) : nullptr;
    // A value that is no key opens nothing; sealing replaces it.
    job->key = text ? keyFromText(text, length) : SecretKey();
    finish(job->key ? KeyProblem::None : KeyProblem::KeyringKeyMissing);

    if (unlockedByPrompt) {
        const std::lock_guard lock(shared->mutex);
        if (shared->receiver) {
            QMetaObject::invokeMethod(
                shared->receiver,
                [shared] {
                    std::function<void()> handler;
                    {
                        const std::lock_guard inner(shared->mutex);
                        handler = shared->onUnlocked;
                    }
                    if (handler)
                        handler();
                },
                Qt::QueuedConnection);
        }
    }
}

// Puts a new key into the default collection, unless that is locked (storing would prompt).
void storeKey(const std::shared_ptr<KeyringJob>& job, const char* keyText)
{
    const auto finish = [&](KeyProblem problem) {
        job->problem = problem;
        job->state.store(KeyringJob::Done, std::memory_order_release);
    };
    GError* rawError = nullptr;
    const GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (!service || error)
        return finish(KeyProblem::NoKeyring);
    rawError = nullptr;
    const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
    error.reset(rawError);
    if (!collection || error)
        return finish(KeyProblem::NoKeyring);
    if (secret_collection_get_locked(collection.get()))
        return finish(KeyProblem::KeyringLocked);
    rawError = nullptr;
    const bool stored = secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT,
                                                   "Vantelo settings key", keyText, nullptr,
                                                   &rawError, "application", application, nullptr);
    error.reset(rawError);
    finish(stored ? KeyProblem::None : KeyProblem::NoKeyring);
}

// Runs `work` on a thread of its own and waits for it while the event loop paints and runs
// its timers (input and sockets wait until the call is back, so no handler runs halfway
// through a load or save). Gives up after keyringLimitMs, or at once when the call
// stops to prompt the user; the thread is then left to finish on its own.
void runKeyringCall(const std::shared_ptr<KeyringJob>& job, std::function<void()> work)
{
    std::thread thread(std::move(work));
    const auto busy = [&] {
        return job->state.load(std::memory_order_acquire) == KeyringJob::Running;
    };
    QElapsedTimer clock;
    clock.start();
    // Before the event loop runs (at start-up) there is no window to keep alive: the caller
    // simply waits, and nothing of the program runs halfway through its start.
    if (QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread() &&
        QThread::currentThread()->loopLevel() > 0) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!busy() || clock.elapsed() >= keyringLimitMs)
                loop.quit();
        });
        poll.start();
        if (busy())
            loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    } else {
        while (busy() && clock.elapsed() < keyringLimitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (job->state.load(std::memory_order_acquire) == KeyringJob::Done)
        thread.join();
    else
        thread.detach(); // holds its own references to everything it touches
}

class SecretServiceProtection : public DataProtection
{
public:
    SecretServiceProtection() : receiver_(std::make_unique<QObject>())
    {
        ready_ = sodium_init() >= 0;
        shared_->receiver = receiver_.get();
    }

    ~SecretServiceProtection() override
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
        shared_->onUnlocked = nullptr;
    }

    void setUnlockedHandler(std::function<void()> handler) override
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->onUnlocked = std::move(handler);
    }

    SealResult seal(const QByteArray& plain) override
    {
        SealResult result;
        if (!ready_) {
            result.failure = QStringLiteral("the encryption library could not be started");
            return result;
        }
        char format = keyringFormat;
        const unsigned char* key = freshKeyringKey(result.keyringProblem);
        if (!key) {
            format = keyFileFormat;
            key = fileKey(true);
        }
        if (!key) {
            result.failure =
                QStringLiteral("no keyring took its key, and the key file \"%1\" could not be %2")
                    .arg(QDir::toNativeSeparators(keyFilePath()), keyFileFailure_);
            return result;
        }

        QByteArray blob(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                        Qt::Uninitialized);
        auto* out = reinterpret_cast<unsigned char*>(blob.data());
        out[0] = static_cast<unsigned char>(format);
        unsigned char* nonce = out + 1;
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<unsigned long long>(plain.size()), nonce, key);
        result.blob = blob;
        return result;
    }

    OpenResult open(const QByteArray& blob) override
    {
        constexpr qsizetype overhead = 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        if (!ready_ || blob.size() < overhead)
            return {std::nullopt, KeyProblem::Damaged};
        const unsigned char* key = nullptr;
        KeyProblem problem = KeyProblem::Damaged;
        if (blob[0] == keyringFormat) {
            key = keyringKey(problem);
        } else if (blob[0] == keyFileFormat) {
            key = fileKey(false);
            if (!key)
                problem = keyFileState_ == FileState::Absent ? KeyProblem::KeyFileMissing
                                                             : KeyProblem::Damaged;
        }
        if (!key)
            return {std::nullopt, problem};

        const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData()) + 1;
        const unsigned char* sealed = nonce + crypto_secretbox_NONCEBYTES;
        const auto sealedSize =
            static_cast<unsigned long long>(blob.size() - 1 - crypto_secretbox_NONCEBYTES);
        QByteArray plain(blob.size() - overhead, Qt::Uninitialized);
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed,
                                       sealedSize, nonce, key) != 0)
            return {std::nullopt, KeyProblem::Damaged};
        return {plain, KeyProblem::None};
    }

private:
    // Without a session bus address the library would try to start a bus of its own; there is
    // then no keyring worth asking.
    bool keyringReachable() const
    {
        return !keyringSilent_ && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    }

    // Asks the keyring for the key, prompting to unlock at most once per run.
    std::shared_ptr<KeyringJob> fetch(bool mayAskToUnlock)
    {
        auto job = std::make_shared<KeyringJob>();
        runKeyringCall(job, [job, shared = shared_, mayAskToUnlock] {
            fetchKey(job, shared, mayAskToUnlock);
        });
        noteSilence(*job);
        return job;
    }

    // A keyring that let a call run out of time is not asked again in this run.
    void noteSilence(KeyringJob& job)
    {
        if (job.state.load(std::memory_order_acquire) == KeyringJob::Running) {
            keyringSilent_ = true;
            job.problem = KeyProblem::NoKeyring;
        }
    }

    // The key for opening: the one of this run, else the keyring's.
    const unsigned char* keyringKey(KeyProblem& problem)
    {
        if (keyringKey_)
            return keyringKey_.get();
        if (!keyringReachable()) {
            problem = KeyProblem::NoKeyring;
            return nullptr;
        }
        const std::shared_ptr<KeyringJob> job = fetch(true);
        if (job->state.load(std::memory_order_acquire) != KeyringJob::Done || !job->key) {
            problem = job->problem == KeyProblem::None ? KeyProblem::NoKeyring : job->problem;
            return nullptr;
        }
        keyringKey_ = std::move(job->key);
        return keyringKey_.get();
    }

    // The key for sealing: asked afresh each time, so that a key deleted meanwhile is noticed
    // and replaced instead of sealing with a key that exists nowhere any more.
    const unsigned char* freshKeyringKey(KeyProblem& problem)
    {
        if (!keyringReachable()) {
            problem = KeyProblem::NoKeyring;
            return nullptr;
        }
        const std::shared_ptr<KeyringJob> job = fetch(false);
        if (job->state.load(std::memory_order_acquire) == KeyringJob::Done && job->key) {
            keyringKey_ = std::move(job->key);
            return keyringKey_.get();
        }
        if (job->problem != KeyProblem::KeyringKeyMissing) {
            problem = job->problem == KeyProblem::None ? KeyProblem::NoKeyring : job->problem;
            return nullptr;
        }

        SecretKey made = randomKey();
        auto madeText = std::make_shared<SecretText>(made ? keyToText(made.get()) : SecretText());
        if (!*madeText)
            return nullptr;
        auto store = std::make_shared<KeyringJob>();
        runKeyringCall(store, [store, madeText] { storeKey(store, madeText->get()); });
        noteSilence(*store);
        if (store->state.load(std::memory_order_acquire) != KeyringJob::Done ||
            store->problem != KeyProblem::None) {
            problem = store->problem == KeyProblem::None ? KeyProblem::NoKeyring : store->problem;
            return nullptr;
        }
        keyringKey_ = std::move(made);
        return keyringKey_.get();
    }

    static QString keyFilePath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QLatin1Char('/') + QLatin1String(application) + QStringLiteral("/key");
    }

    enum class FileState { Absent, Damaged, Unreadable, Read };

    FileState readKeyFile(const QByteArray& path)
    {
        const auto unreadable = [this](const QString& why) {
            keyFileUnread_ = why;
            return FileState::Unreadable;
        };
        const auto systemSays = [&](int error) {
            return unreadable(QString::fromLocal8Bit(std::strerror(error)));
        };
        const files::FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0) {
            const int error = errno;
            struct stat link
            {
            };
            if (error == ELOOP && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
                return unreadable(QStringLiteral("it is a symbolic link, and a key is never read "
                                                 "through one"));
            return error == ENOENT ? FileState::Absent : systemSays(error);
        }
        struct stat st
        {
        };
        if (::fstat(fd.get(), &st) != 0)
            return systemSays(errno);
        if (S_ISDIR(st.st_mode))
            return systemSays(EISDIR);
        if (!S_ISREG(st.st_mode))
            return unreadable(QStringLiteral("it is no regular file"));
        // A copy that others could read is taken back to the user alone.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::fchmod(fd.get(), S_IRUSR | S_IWUSR);

        constexpr std::size_t capacity = keyTextSize + 16;
        const SecretText text(static_cast<char*>(sodium_malloc(capacity)));
        if (!text)
            return systemSays(ENOMEM);
        std::size_t length = 0;
        while (length < capacity) {
            const ssize_t n = ::read(fd.get(), text.get() + length, capacity - length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return systemSays(errno);
            if (n == 0)
                break;
            length += static_cast<std::size_t>(n);
        }
        fileKey_ = length < capacity ? keyFromText(text.get(), length) : SecretKey();
        return fileKey_ ? FileState::Read : FileState::Damaged;
    }

    const unsigned char* fileKey(bool create)
    {
        if (fileKey_)
            return fileKey_.get();
        const QString path = keyFilePath();
        const QByteArray encoded = QFile::encodeName(path);
        const FileState state = readKeyFile(encoded);
        keyFileState_ = state;
        const auto failed = [this](const char* what, int error) -> const unsigned char* {
            keyFileFailure_ = QStringLiteral("%1: %2").arg(
                QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
            return nullptr;
        };
        if (state == FileState::Unreadable && create) {
            keyFileFailure_ = QStringLiteral("read: %1").arg(keyFileUnread_);
            return nullptr;
        }
        if (state == FileState::Read || state == FileState::Unreadable || !create)
            return fileKey_.get();

        const QString folder = QFileInfo(path).absolutePath();
        errno = 0;
        if (!files::ensurePrivateFolder(folder))
            return failed("made", errno ? errno : ENOTDIR);

        SecretKey made = randomKey();
        const SecretText text = made ? keyToText(made.get()) : SecretText();
        if (!text)
            return failed("made", ENOMEM);
        QByteArray pattern = encoded + ".XXXXXX";
        const files::FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC)); // made 0600
        if (fd.get() < 0)
            return failed("made", errno);
        const TemporaryPath temporary(pattern);
        const std::size_t length = std::strlen(text.get());
        const auto put = [&](const char* bytes, std::size_t size) {
            const ssize_t n = ::write(fd.get(), bytes, size);
            if (n >= 0 && std::size_t(n) != size)
                errno = ENOSPC; // a short write: the disk is full
            return n >= 0 && std::size_t(n) == size;
        };
        if (!put(text.get(), length) || !put("\n", 1) || ::fsync(fd.get()) != 0)
            return failed("written", errno);
        // link() never replaces: when another copy of the program made a key meanwhile, that
        // key wins. A damaged key opens nothing and is replaced.
        const bool placed = state == FileState::Absent
                                ? ::link(temporary.get(), encoded.constData()) == 0
                                : ::rename(temporary.get(), encoded.constData()) == 0;
        if (!placed) {
            const int error = errno;
            if (error == EEXIST && readKeyFile(encoded) == FileState::Read)
                return fileKey_.get();
            return failed("made", error);
        }
        files::syncFolder(folder);
        fileKey_ = std::move(made);
        return fileKey_.get();
    }

    bool ready_ = false;
    bool keyringSilent_ = false;
    SecretKey keyringKey_;
    SecretKey fileKey_;
    FileState keyFileState_ = FileState::Absent;
    QString keyFileFailure_; // what went wrong when the key file was last to be made
    QString keyFileUnread_;  // why it could not be read, when it could not
    std::shared_ptr<KeyringShared> shared_ = std::make_shared<KeyringShared>();
    std::unique_ptr<QObject> receiver_;
};

} // namespace

std::unique_ptr<DataProtection> createDataProtection()
{
    return std::make_unique<SecretServiceProtection>();
}

} // namespace platform
