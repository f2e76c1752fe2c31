#include "app/KeychainStore.h"

#include "kit/FileSystemError.h"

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
// only a look that does not unlock tells it from no item.
bool hasItem(GHashTable* attributes)
{
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    // Not even the search answered: the item may well be there.
    const bool any = found != nullptr || error != nullptr;
    g_clear_error(&error);
    g_list_free_full(found, g_object_unref);
    return any;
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
    GError* error = nullptr;
    if (!value) {
        // Removing is never reported as a failure: no item is the usual case.
        secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
        g_clear_error(&error);
        return;
    }
    QByteArray data = value->toUtf8();
    const QByteArray collection = m_collection.toUtf8();
    // The service replaces an item with the same attributes in this one call,
    // so the old secret stays when the write is refused.
    const gboolean stored = secret_password_storev_sync(schema(), attributes.table,
        m_collection.isEmpty() ? SECRET_COLLECTION_DEFAULT : collection.constData(), "Velmora site",
        data.constData(), nullptr, &error);
    data.fill('\0');
    if (!stored || error) {
        const int code = error ? error->code : -1;
        g_clear_error(&error);
        throw FileSystemError(tr("The keyring refused the password (%1).").arg(code));
    }
}

std::optional<QString> KeychainStore::get(const QString& account) const
{
    try {
        return read(account);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::optional<QString> KeychainStore::read(const QString& account) const
{
    Attributes attributes(m_service, account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &error);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    if (!value) {
        if (failed || hasItem(attributes.table))
            throw FileSystemError(tr("The keyring could not be read."));
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    secret_value_unref(value);
    if (decoder.hasError())
        throw FileSystemError(tr("The keyring could not be read."));
    return text;
}
