#include "platform/wayland/GlobalHotkeysPortal.h"

#include "platform/wayland/Portal.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <algorithm>
#include <cstring>
#include <map>

namespace platform {

namespace {

using portal::DesktopPath;
using portal::newToken;
using portal::Service;
const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

struct Shortcut
{
    QString id;
    QVariantMap options;
};
using ShortcutList = QList<Shortcut>;

// One shortcut travels as a D-Bus structure: the identifier, then its options. QtDBus needs this
// operator and its counterpart to register the type, and both must keep the same field order.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace platform

// The macro has to stand outside any namespace, so platform is closed before it and opened again
// after, and it has to come before the first use of these types in a QVariant.
Q_DECLARE_METATYPE(platform::Shortcut)
Q_DECLARE_METATYPE(platform::ShortcutList)

namespace platform {

namespace {

// Atoms of this run: an identifier per name, the same for every call with that name.
class NamedAtoms
{
public:
    quint32 add(const QString& name)
    {
        // emplace leaves a known name alone and returns its entry, so the names A, B, A get 1, 2,
        // 1. Nothing is erased, so size plus one is still unused when a new name comes, and zero
        // is not given out.
        return atoms_.emplace(name, quint32(atoms_.size() + 1)).first->second;
    }

private:
    std::map<QString, quint32> atoms_;
};

// Where a desktop lets no program take a combination: nothing is registered, and the state
// line tells the user to bind the command in the desktop's own settings.
class DesktopBoundHotkeys final : public GlobalHotkeys
{
public:
    quint32 addAtom(const QString& name) override { return atoms_.add(name); }
    void deleteAtom(quint32) override {}
    bool registerHotKey(quint32, quint32, quint32) override { return false; }
    bool unregisterHotKey(quint32) override { return false; }
    Binding binding() const override { return Binding::DesktopBinds; }

private:
    NamedAtoms atoms_;
};

// The same name at every start, for this user's portal: a desktop that keeps its own list of
// programs' shortcuts finds this program's again, and asks the user only once.
QString sessionToken()
{
    return QStringLiteral("vantelo_capture");
}

ShortcutList shortcutsIn(const QVariant& value)
{
    ShortcutList list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    return list;
}

// One portal session holds the current combinations; each change closes it and binds the new
// set in a new one, which every version of the interface allows. The combinations go with the
// session's creation (a desktop may take them there and ignore the binding) and with the
// binding; they count as bound only once an answer of the desktop lists them.
class PortalHotkeys final : public GlobalHotkeys
{
    Q_OBJECT
public:
    PortalHotkeys() : bus_(QDBusConnection::sessionBus())
    {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<ShortcutList>();
        bus_.connect(Service, DesktopPath, Interface, QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusMessage)));
        bus_.connect(Service, DesktopPath, Interface, QStringLiteral("ShortcutsChanged"), this,
                     SLOT(onShortcutsChanged(QDBusMessage)));
    }

    ~PortalHotkeys() override { closeSession(); }

    quint32 addAtom(const QString& name) override { return atoms_.add(name); }
    void deleteAtom(quint32) override {}

    // True means that the key has a portal name and a bind is due, not that the desktop has
    // agreed: its answer comes later. Registering an id again replaces its trigger.
    bool registerHotKey(quint32 id, quint32 modifiers, quint32 virtualKey) override
    {
        const QString trigger = portalTrigger(modifiers, virtualKey);
        if (trigger.isEmpty())
            return false;
        triggers_[id] = trigger;
        scheduleBind();
        return true;
    }

    // Removing the last combination leaves the map empty, and startBind() then closes the session
    // without asking for another.
    bool unregisterHotKey(quint32 id) override
    {
        if (triggers_.erase(id) == 0)
            return false;
        scheduleBind();
        return true;
    }

    Binding binding() const override { return binding_; }
    QString boundTrigger() const override { return boundTrigger_; }

public slots:
    // The whole message: QtDBus takes no slot with an object path among typed arguments.
    void onActivated(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2)
            return;
        const QString session = arguments.at(0).value<QDBusObjectPath>().path();
        const QString shortcut = arguments.at(1).toString();
        if (session != session_ || !shortcut.startsWith(QLatin1String("capture-")))
            return;
        bool ok = false;
        const quint32 id = shortcut.mid(8).toUInt(&ok);
        if (!ok || !triggers_.count(id))
            return;
        // A press is the desktop's plainest answer.
        if (binding_ != Binding::Bound)
            setBinding(Binding::Bound, boundTrigger_);
        QMetaObject::invokeMethod(
            this, [this, id] { emit hotKeyPressed(id); }, Qt::QueuedConnection);
    }

    void onShortcutsChanged(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != session_)
            return;
        judge(shortcutsIn(arguments.at(1)), Binding::Waiting);
    }

    void onSessionCreated(uint code, const QVariantMap& results)
    {
        disconnectRequest(SLOT(onSessionCreated(uint, QVariantMap)));
        if (code == 0)
            session_ = results.value(QStringLiteral("session_handle")).toString();
        if (dirty_) {
            busy_ = false;
            startBind();
            return;
        }
        if (session_.isEmpty()) {
            busy_ = false;
            // 1: the user said no; anything else: the desktop offers the interface but has no
            // way to bind (a portal without a backend for it).
            setBinding(code == 1 ? Binding::Refused : Binding::DesktopBinds, {});
            return;
        }
        // A desktop that took the combinations with the session says so in its answer; asked
        // to bind them again it would only send the user to its settings.
        if (judge(shortcutsIn(results.value(QStringLiteral("shortcuts"))), Binding::Waiting)) {
            busy_ = false;
            return;
        }
        bind();
    }

    void onBound(uint code, const QVariantMap& results)
    {
        disconnectRequest(SLOT(onBound(uint, QVariantMap)));
        if (dirty_) {
            busy_ = false;
            startBind();
            return;
        }
        if (code != 0) {
            busy_ = false;
            setBinding(code == 1 ? Binding::Refused : Binding::DesktopBinds, {});
            return;
        }
        if (judge(shortcutsIn(results.value(QStringLiteral("shortcuts"))), Binding::Waiting)) {
            busy_ = false;
            return;
        }
        // An answer without them: the desktop may have taken them with the session; its own
        // list says.
        list();
    }

    void onListed(uint code, const QVariantMap& results)
    {
        disconnectRequest(SLOT(onListed(uint, QVariantMap)));
        busy_ = false;
        if (dirty_) {
            startBind();
            return;
        }
        if (code == 0)
            judge(shortcutsIn(results.value(QStringLiteral("shortcuts"))), Binding::Waiting);
    }

private:
    ShortcutList wanted() const
    {
        ShortcutList shortcuts;
        for (const auto& [id, trigger] : triggers_)
            shortcuts.append({QStringLiteral("capture-%1").arg(id),
                              {{QStringLiteral("description"), QStringLiteral("Screen Capture")},
                               {QStringLiteral("preferred_trigger"), trigger}}});
        return shortcuts;
    }

    // Bound when the desktop's list holds every combination asked for; otherwise `otherwise`.
    // True when bound.
    bool judge(const ShortcutList& listed, Binding otherwise)
    {
        QString described;
        for (const auto& [id, trigger] : triggers_) {
            const QString name = QStringLiteral("capture-%1").arg(id);
            const auto it = std::find_if(listed.begin(), listed.end(),
                                         [&name](const Shortcut& s) { return s.id == name; });
            if (it == listed.end()) {
                setBinding(otherwise, {});
                return false;
            }
            if (described.isEmpty())
                described = it->options.value(QStringLiteral("trigger_description")).toString();
        }
        setBinding(Binding::Bound, described);
        return true;
    }

    void setBinding(Binding binding, const QString& trigger)
    {
        if (binding == binding_ && trigger == boundTrigger_)
            return;
        binding_ = binding;
        boundTrigger_ = trigger;
        emit bindingChanged();
    }

    // Changes while a request runs are bound once it has answered: one request at a time.
    void scheduleBind()
    {
        dirty_ = true;
        setBinding(Binding::Waiting, {});
        if (!busy_)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!busy_ && dirty_)
                        startBind();
                },
                Qt::QueuedConnection);
    }

    void startBind()
    {
        dirty_ = false;
        closeSession();
        // Nothing to ask for (a combination without a key): nothing to wait for either.
        if (triggers_.empty()) {
            setBinding(Binding::OwnGrab, {});
            return;
        }
        busy_ = true;
        setBinding(Binding::Waiting, {});
        // A new session first; its handle comes in the request's answer.
        const QString token = newToken();
        watchRequest(token, SLOT(onSessionCreated(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, Interface,
                                                           QStringLiteral("CreateSession"));
        call.setArguments(
            {QVariantMap{{QStringLiteral("handle_token"), token},
                         {QStringLiteral("session_handle_token"), sessionToken()},
                         {QStringLiteral("shortcuts"), QVariant::fromValue(wanted())}}});
        send(call, SLOT(onSessionCreated(uint, QVariantMap)));
    }

    void bind()
    {
        const QString token = newToken();
        watchRequest(token, SLOT(onBound(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, Interface,
                                                           QStringLiteral("BindShortcuts"));
        call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)),
                           QVariant::fromValue(wanted()), QString(),
                           QVariantMap{{QStringLiteral("handle_token"), token}}});
        send(call, SLOT(onBound(uint, QVariantMap)));
    }

    void list()
    {
        const QString token = newToken();
        watchRequest(token, SLOT(onListed(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, Interface,
                                                           QStringLiteral("ListShortcuts"));
        call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)),
                           QVariantMap{{QStringLiteral("handle_token"), token}}});
        send(call, SLOT(onListed(uint, QVariantMap)));
    }

    // A call the portal refuses has no Response to wait for.
    void send(const QDBusMessage& call, const char* slot)
    {
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, slot] {
            watcher->deleteLater();
            if (!watcher->isError())
                return;
            disconnectRequest(slot);
            busy_ = false;
            if (dirty_) {
                startBind();
                return;
            }
            // A listing the desktop does not offer leaves the binding's own answer standing.
            if (std::strcmp(slot, SLOT(onListed(uint, QVariantMap))) != 0)
                setBinding(Binding::DesktopBinds, {});
        });
    }

    void closeSession()
    {
        if (session_.isEmpty())
            return;
        bus_.asyncCall(QDBusMessage::createMethodCall(
            Service, session_, QStringLiteral("org.freedesktop.portal.Session"),
            QStringLiteral("Close")));
        // Cleared without waiting for the reply to Close, so a second call does nothing.
        session_.clear();
    }

    void watchRequest(const QString& token, const char* slot)
    {
        request_ = portal::requestPath(bus_, token);
        bus_.connect(Service, request_, RequestInterface, QStringLiteral("Response"), this, slot);
    }

    void disconnectRequest(const char* slot)
    {
        bus_.disconnect(Service, request_, RequestInterface, QStringLiteral("Response"), this,
                        slot);
    }

    QDBusConnection bus_;
    NamedAtoms atoms_;
    std::map<quint32, QString> triggers_;
    QString session_;
    QString request_;
    bool busy_ = false;
    bool dirty_ = false;
    Binding binding_ = Binding::OwnGrab; // until the first combination is asked for
    QString boundTrigger_;
};

} // namespace

QString portalKeyName(quint32 key)
{
    if (key >= 'A' && key <= 'Z')
        return QString(QChar(char16_t(key - 'A' + 'a')));
    if (key >= '0' && key <= '9')
        return QString(QChar(char16_t(key)));
    // 0x60 to 0x69 give KP_0 to KP_9, and the next range, 0x70 to 0x87, gives F1 to F24: 0x74 is 4
    // past the start, plus 1 makes F5.
    if (key >= 0x60 && key <= 0x69)
        return QStringLiteral("KP_%1").arg(key - 0x60);
    if (key >= 0x70 && key <= 0x87)
        return QStringLiteral("F%1").arg(key - 0x70 + 1);
    static const std::map<quint32, const char*> names = {
        {0x08, "BackSpace"},  {0x09, "Tab"},         {0x0D, "Return"},    {0x13, "Pause"},
        {0x1B, "Escape"},     {0x20, "space"},       {0x21, "Prior"},     {0x22, "Next"},
        {0x23, "End"},        {0x24, "Home"},        {0x25, "Left"},      {0x26, "Up"},
        {0x27, "Right"},      {0x28, "Down"},        {0x2C, "Print"},     {0x2D, "Insert"},
        {0x2E, "Delete"},     {0x6A, "KP_Multiply"}, {0x6B, "KP_Add"},    {0x6D, "KP_Subtract"},
        {0x6E, "KP_Decimal"}, {0x6F, "KP_Divide"},   {0xBA, "semicolon"}, {0xBB, "equal"},
        {0xBC, "comma"},      {0xBD, "minus"},       {0xBE, "period"},    {0xBF, "slash"},
        {0xC0, "grave"},      {0xDB, "bracketleft"}, {0xDC, "backslash"}, {0xDD, "bracketright"},
        {0xDE, "apostrophe"}};
    const auto it = names.find(key);
    return it == names.end() ? QString() : QString::fromLatin1(it->second);
}

// The modifiers come out in the fixed order control, alt, shift: ModShift with 0x2C gives
// "SHIFT+Print". A key without a name gives an empty trigger, which registerHotKey() turns into a
// refusal.
QString portalTrigger(quint32 modifiers, quint32 virtualKey)
{
    const QString key = portalKeyName(virtualKey);
    if (key.isEmpty())
        return {};
    QString trigger;
    if (modifiers & ModControl)
        trigger += QStringLiteral("CTRL+");
    if (modifiers & ModAlt)
        trigger += QStringLiteral("ALT+");
    if (modifiers & ModShift)
        trigger += QStringLiteral("SHIFT+");
    return trigger + key;
}

std::unique_ptr<GlobalHotkeys> createPortalHotkeys()
{
    // Zero stands for a missing interface and for a bus or portal that could not be asked. The
    // question blocks the caller, for three seconds at the longest.
    if (portal::interfaceVersion(QDBusConnection::sessionBus(), Interface) == 0)
        return std::make_unique<DesktopBoundHotkeys>();
    return std::make_unique<PortalHotkeys>();
}

} // namespace platform

#include "GlobalHotkeysPortal.moc"
