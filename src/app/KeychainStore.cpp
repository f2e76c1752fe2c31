#include "app/KeychainStore.h"

#include "kit/FileSystemError.h"

#include <QScopeGuard>
#include <QStringDecoder>

#include <libsecret/secret.h>

namespace {

const SecretSchema* schema()
{
    static const SecretSchema schema = {
        "org.velmora.Velmora.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// The attributes that name one item: service and account, nothing else.
struct Attributes {
    QByteArray service;
    QByteArray account;
    GHashTable* table;

    Attributes(const QString& service_, const QString& account_)
        : service(service_.toUtf8())
        , account(account_.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// A locked item whose unlock was dismissed gives no value and no error:
// only a look that does not unlock tells it from no item. None when the look
// itself failed.
std::optional<bool> hasItem(GHashTable* attributes)
{
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    const bool any = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (failed)
        return std::nullopt;
    return any;
}

// libsecret keeps one connection to the service for the whole process, and
// after the keyring ended it still speaks to the one that is gone: the next
// call gets a new connection, to the keyring running now.
void forgetService()
{
    secret_service_disconnect();
}

// Whether a call failed on that connection rather than in the service: the
// bus has no such peer any more, or the service answered with an error
// libsecret does not know (as when a keyring started again does not know the
// session opened with the one before). Worth one more try on a new one.
bool onLostConnection(const GError* error)
{
    return error
        && (error->domain == G_DBUS_ERROR || (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_DBUS_ERROR));
}

// Whether the session bus has a Secret Service or can start one: asked of the
// bus itself, so a failed call is told apart from a desktop without a keyring.
bool serviceReachable()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus)
        return false;
    const auto ask = [bus](const char* method, GVariant* arguments, const char* replyType) {
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            &failure);
        g_clear_error(&failure);
        return reply;
    };
    constexpr const char* name = "org.freedesktop.secrets";
    bool reachable = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        reachable = has;
        g_variant_unref(owned);
    }
    if (!reachable) {
        if (GVariant* startable = ask("ListActivatableNames", nullptr, "(as)")) {
            GVariant* names = g_variant_get_child_value(startable, 0);
            gsize count = 0;
            const gchar** list = g_variant_get_strv(names, &count);
            for (gsize i = 0; i < count && !reachable; ++i)
                reachable = g_strcmp0(list[i], name) == 0;
            g_free(list);
            g_variant_unref(names);
            g_variant_unref(startable);
        }
    }
    g_object_unref(bus);
    return reachable;
}

} // namespace

KeychainStore::KeychainStore(QString service, QString collection)
    : m_service(std::move(service))
    , m_collection(std::move(collection))
{
}

void KeychainStore::set(const std::optional<QString>& value, const QString& account)
{
    Attributes attributes(m_service, account);
    if (!value) {
        // Removing is never reported as a failure: no item is the usual case.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            GError* error = nullptr;
            secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
            const bool lost = onLostConnection(error);
            g_clear_error(&error);
            if (!lost)
                break;
            forgetService();
        }
        return;
    }
    QByteArray data = value->toUtf8();
    const QByteArray collection = m_collection.toUtf8();
    const auto wipe = qScopeGuard([&data] { data.fill('\0'); });
    for (int attempt = 1;; ++attempt) {
        GError* error = nullptr;
        // The service replaces an item with the same attributes in this one
        // call, so the old secret stays when the write is refused.
        const gboolean stored = secret_password_storev_sync(schema(), attributes.table,
            m_collection.isEmpty() ? SECRET_COLLECTION_DEFAULT : collection.constData(), "Velmora site",
            data.constData(), nullptr, &error);
        if (stored && !error)
            return;
        const int code = error ? error->code : -1;
        const bool lost = onLostConnection(error);
        g_clear_error(&error);
        if (lost && attempt == 1) {
            forgetService();
            continue;
        }
        if (!serviceReachable())
            throw FileSystemError(tr("No keyring is available on this desktop, so the password can’t be stored."));
        throw FileSystemError(tr("The keyring refused the password (%1).").arg(code));
    }
}

std::optional<QString> KeychainStore::get(const QString& account) const
{
    SecretReading reading = read(account);
    if (reading.outcome != SecretReading::Outcome::secret)
        return std::nullopt;
    return std::move(reading.value);
}

SecretReading KeychainStore::read(const QString& account) const
{
    using Outcome = SecretReading::Outcome;
    Attributes attributes(m_service, account);
    for (int attempt = 1;; ++attempt) {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &error);
        const bool lost = onLostConnection(error);
        g_clear_error(&error);
        if (value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
            secret_value_unref(value);
            if (decoder.hasError())
                return {Outcome::unreadable, {}};
            return {Outcome::secret, std::move(text)};
        }
        // Asked without unlocking, so only an answer of the service itself
        // tells a locked item from none.
        if (!lost) {
            if (const std::optional<bool> there = hasItem(attributes.table))
                return {*there ? Outcome::unreadable : Outcome::none, {}};
        }
        if (attempt == 2)
            return {Outcome::unreachable, {}};
        forgetService();
    }
}

bool KeychainStore::isAvailable() const
{
    return serviceReachable();
}
