/*
 * Stores, reads and deletes secrets in the desktop's Secret Service through libsecret's blocking
 * calls. An item is found by its service and account attributes under one schema, which the
 * constructor creates and all three operations share. Failures are not thrown: load gives an empty
 * optional, save and remove give false. Each GError is handed to a smart pointer right after the
 * call that may set it, so every return path frees it.
 */
#include "Platform/keyring/SecretServiceKeyring.hpp"

// For searching item paths without making an object for each item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>

namespace quorvel::platform {
namespace {

// These deleters let unique_ptr release what GLib and libsecret hand over, each kind with its own
// function. unique_ptr skips a null pointer, so a result that was not delivered needs no check
// before it is wrapped.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct StringsFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};

}  // namespace

// Owns the schema for the keyring's lifetime. With SECRET_SCHEMA_NONE the schema's name takes part
// in matching, so changing the name makes items stored under the old one unfindable.
struct SecretServiceKeyring::Schema {
    explicit Schema(const std::string& name)
        : schema(secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                   "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}
    ~Schema() { secret_schema_unref(schema); }
    SecretSchema* schema;
};

SecretServiceKeyring::SecretServiceKeyring(const std::string& schemaName)
    : schema_(std::make_unique<Schema>(schemaName)) {}

// Defined after Schema because deleting it needs the complete type.
SecretServiceKeyring::~SecretServiceKeyring() = default;

std::optional<std::string> SecretServiceKeyring::load(const SecretItem& item) const {
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        schema_->schema, nullptr, &error, "service", item.service.c_str(), "account", item.account.c_str(), nullptr));
    std::unique_ptr<GError, ErrorFree> failure(error);
    // A missing item comes back as null without an error, so callers can't tell it from a failed
    // lookup.
    if (failure || !value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes belong to the value, so they are copied before it is released; the explicit length
    // keeps zero bytes inside a secret.
    return std::string(bytes, length);
}

bool SecretServiceKeyring::save(const SecretItem& item, std::string_view label, std::string_view secret) const {
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // A string_view need not end in a zero, which the C call expects of the label.
    const std::string labelText(label);
    GError* error = nullptr;
    // libsecret replaces an item with the same attributes in place; nothing is deleted first.
    const gboolean stored = secret_password_store_binary_sync(
        schema_->schema, SECRET_COLLECTION_DEFAULT, labelText.c_str(), value.get(), nullptr, &error, "service",
        item.service.c_str(), "account", item.account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> failure(error);
    return stored && !failure;
}

// True means that a search afterwards found no matching item, so removing one that never existed
// also succeeds. The clear call's own result is ignored because it is false in that case too.
bool SecretServiceKeyring::remove(const SecretItem& item) const {
    GError* error = nullptr;
    secret_password_clear_sync(schema_->schema, nullptr, &error, "service", item.service.c_str(), "account",
                               item.account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> failure(error);
    if (failure) return false;
    // Items in a locked collection are neither removed nor reported: look for what is left.
    std::unique_ptr<SecretService, ObjectUnref> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    failure.reset(error);
    if (failure || !service) return false;
    std::unique_ptr<GHashTable, TableUnref> attributes(secret_attributes_build(
        schema_->schema, "service", item.service.c_str(), "account", item.account.c_str(), nullptr));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    // Searching by path lists locked items as well, without unlocking them or asking the user.
    const gboolean searched = secret_service_search_for_dbus_paths_sync(
        service.get(), schema_->schema, attributes.get(), nullptr, &unlocked, &locked, &error);
    std::unique_ptr<gchar*, StringsFree> unlockedPaths(unlocked), lockedPaths(locked);
    failure.reset(error);
    // A list ends with a null entry, so a null first entry means no matches, just as a null list
    // does.
    const auto empty = [](gchar** paths) { return !paths || !*paths; };
    return searched && !failure && empty(unlocked) && empty(locked);
}

}  // namespace quorvel::platform
