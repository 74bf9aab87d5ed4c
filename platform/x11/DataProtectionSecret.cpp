#include "platform/DataProtection.h"

#include "platform/x11/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// Qt's "signals" keyword would clash with a GDBus struct member.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
// Long enough for the keyring to be started on demand, short enough not to freeze a save.
constexpr guint keyringLimitMs = 4000;
// How long a cancelled call may take to end before it is left behind.
constexpr guint keyringGraceMs = 1000;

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

struct KeyringTextFree
{
    void operator()(gchar* p) const { secret_password_free(p); }
};
using KeyringText = std::unique_ptr<gchar, KeyringTextFree>;

struct ContextUnref
{
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

struct SourceDestroy
{
    void operator()(GSource* s) const
    {
        g_source_destroy(s);
        g_source_unref(s);
    }
};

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

// Runs one asynchronous keyring call on a main context of its own and waits a bounded time.
// A keyring that asks to be unlocked, or a bus that does not answer, would otherwise hold the
// program: at the limit the call is cancelled, and should even that not end it (the library
// has paths that never call back), it is left behind. The callback therefore keeps its own
// reference to the object that receives the result, never a pointer into this frame.
class KeyringCall
{
public:
    KeyringCall() : context_(g_main_context_new()), carrier_(g_cancellable_new())
    {
        g_main_context_push_thread_default(context_.get());
    }
    ~KeyringCall() { g_main_context_pop_thread_default(context_.get()); }
    KeyringCall(const KeyringCall&) = delete;
    KeyringCall& operator=(const KeyringCall&) = delete;

    GCancellable* cancellable() const { return carrier_.get(); }
    GAsyncReadyCallback callback() const { return done; }
    gpointer callbackData() const { return g_object_ref(carrier_.get()); }

    // The call's result; null when it did not end in time.
    GAsyncResult* wait()
    {
        const std::unique_ptr<GSource, SourceDestroy> cancelAt(
            g_timeout_source_new(keyringLimitMs));
        g_source_set_callback(cancelAt.get(), cancel, carrier_.get(), nullptr);
        g_source_attach(cancelAt.get(), context_.get());

        bool givenUp = false;
        const std::unique_ptr<GSource, SourceDestroy> giveUpAt(
            g_timeout_source_new(keyringLimitMs + keyringGraceMs));
        g_source_set_callback(giveUpAt.get(), giveUp, &givenUp, nullptr);
        g_source_attach(giveUpAt.get(), context_.get());

        while (!result() && !givenUp)
            g_main_context_iteration(context_.get(), TRUE);
        return result();
    }

private:
    static constexpr const char* resultKey = "vantelo-result";

    GAsyncResult* result() const
    {
        return static_cast<GAsyncResult*>(g_object_get_data(G_OBJECT(carrier_.get()), resultKey));
    }

    static void done(GObject*, GAsyncResult* result, gpointer carrier)
    {
        g_object_set_data_full(G_OBJECT(carrier), resultKey, g_object_ref(result), g_object_unref);
        g_object_unref(carrier);
    }

    static gboolean cancel(gpointer cancellable)
    {
        g_cancellable_cancel(G_CANCELLABLE(cancellable));
        return G_SOURCE_REMOVE;
    }

    static gboolean giveUp(gpointer flag)
    {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }

    std::unique_ptr<GMainContext, ContextUnref> context_;
    GObjectPtr<GCancellable> carrier_;
};

class SecretServiceProtection : public DataProtection
{
public:
    SecretServiceProtection()
    {
        ready_ = sodium_init() >= 0;
        schema_.name = "org.vantelo.SettingsKey";
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    std::optional<QByteArray> protect(const QByteArray& plain) override
    {
        if (!ready_)
            return std::nullopt;
        char format = keyringFormat;
        const unsigned char* key = keyringKey(true);
        if (!key) {
            format = keyFileFormat;
            key = fileKey(true);
        }
        if (!key)
            return std::nullopt;

        QByteArray blob(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                        Qt::Uninitialized);
        auto* out = reinterpret_cast<unsigned char*>(blob.data());
        out[0] = static_cast<unsigned char>(format);
        unsigned char* nonce = out + 1;
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<unsigned long long>(plain.size()), nonce, key);
        return blob;
    }

    std::optional<QByteArray> unprotect(const QByteArray& blob) override
    {
        constexpr qsizetype overhead = 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        if (!ready_ || blob.size() < overhead)
            return std::nullopt;
        const unsigned char* key = nullptr;
        if (blob[0] == keyringFormat)
            key = keyringKey(false);
        else if (blob[0] == keyFileFormat)
            key = fileKey(false);
        if (!key)
            return std::nullopt;

        const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData()) + 1;
        const unsigned char* sealed = nonce + crypto_secretbox_NONCEBYTES;
        const auto sealedSize =
            static_cast<unsigned long long>(blob.size() - 1 - crypto_secretbox_NONCEBYTES);
        QByteArray plain(blob.size() - overhead, Qt::Uninitialized);
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed,
                                       sealedSize, nonce, key) != 0)
            return std::nullopt;
        return plain;
    }

private:
    // Without a session bus address the library would try to start a bus of its own; there is
    // then no keyring worth asking.
    bool keyringReachable() const
    {
        return !keyringFailed_ && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    }

    const unsigned char* keyringKey(bool create)
    {
        if (keyringKey_ || !keyringReachable())
            return keyringKey_.get();

        KeyringCall lookup;
        secret_password_lookup(&schema_, lookup.cancellable(), lookup.callback(),
                               lookup.callbackData(), "application", application, nullptr);
        GAsyncResult* found = lookup.wait();
        GError* rawError = nullptr;
        const KeyringText text(found ? secret_password_lookup_nonpageable_finish(found, &rawError)
                                     : nullptr);
        const ErrorPtr error(rawError);
        if (!found || error) {
            keyringFailed_ = true;
            return nullptr;
        }
        if (text)
            keyringKey_ = keyFromText(text.get(), std::strlen(text.get()));
        if (keyringKey_ || !create)
            return keyringKey_.get();

        // None yet (or one that is no key at all, which opens nothing and may as well go).
        SecretKey made = randomKey();
        const SecretText madeText = made ? keyToText(made.get()) : SecretText();
        if (!madeText)
            return nullptr;
        KeyringCall store;
        secret_password_store(&schema_, SECRET_COLLECTION_DEFAULT, "Vantelo settings key",
                              madeText.get(), store.cancellable(), store.callback(),
                              store.callbackData(), "application", application, nullptr);
        GAsyncResult* stored = store.wait();
        GError* rawStoreError = nullptr;
        const bool ok = stored && secret_password_store_finish(stored, &rawStoreError);
        const ErrorPtr storeError(rawStoreError);
        if (!ok) {
            keyringFailed_ = true;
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
        const files::FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0)
            return errno == ENOENT ? FileState::Absent : FileState::Unreadable;
        struct stat st
        {
        };
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return FileState::Unreadable;
        // A copy that others could read is taken back to the user alone.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::fchmod(fd.get(), S_IRUSR | S_IWUSR);

        constexpr std::size_t capacity = keyTextSize + 16;
        const SecretText text(static_cast<char*>(sodium_malloc(capacity)));
        if (!text)
            return FileState::Unreadable;
        std::size_t length = 0;
        while (length < capacity) {
            const ssize_t n = ::read(fd.get(), text.get() + length, capacity - length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return FileState::Unreadable;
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
        if (state == FileState::Read || state == FileState::Unreadable || !create)
            return fileKey_.get();

        const QString folder = QFileInfo(path).absolutePath();
        if (!files::ensurePrivateFolder(folder))
            return nullptr;

        SecretKey made = randomKey();
        const SecretText text = made ? keyToText(made.get()) : SecretText();
        if (!text)
            return nullptr;
        QByteArray pattern = encoded + ".XXXXXX";
        const files::FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC)); // made 0600
        if (fd.get() < 0)
            return nullptr;
        const TemporaryPath temporary(pattern);
        const std::size_t length = std::strlen(text.get());
        if (::write(fd.get(), text.get(), length) != static_cast<ssize_t>(length) ||
            ::write(fd.get(), "\n", 1) != 1 || ::fsync(fd.get()) != 0)
            return nullptr;
        // link() never replaces: when another copy of the program made a key meanwhile, that
        // key wins. A damaged key opens nothing and is replaced.
        const bool placed = state == FileState::Absent
                                ? ::link(temporary.get(), encoded.constData()) == 0
                                : ::rename(temporary.get(), encoded.constData()) == 0;
        if (!placed) {
            if (errno == EEXIST && readKeyFile(encoded) == FileState::Read)
                return fileKey_.get();
            return nullptr;
        }
        files::syncFolder(folder);
        fileKey_ = std::move(made);
        return fileKey_.get();
    }

    bool ready_ = false;
    SecretSchema schema_{};
    bool keyringFailed_ = false;
    SecretKey keyringKey_;
    SecretKey fileKey_;
};

} // namespace

std::unique_ptr<DataProtection> createDataProtection()
{
    return std::make_unique<SecretServiceProtection>();
}

} // namespace platform
