/*
 * Talks to the Secret Service with blocking calls on the session bus. Apart from the check in
 * available(), requests go through call(), which records a test failure on a D-Bus error and
 * returns null, so its callers test the reply before reading it. Locking and unlocking first
 * resolve the "default" alias to a collection path, while labels() searches by attributes and then
 * asks each found item for its label.
 */
#include "support/TestSecretService.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/TestServices.hpp"

namespace quorvel::testing::TestSecretService {
namespace {

// The password scripts/with-test-services unlocks its throwaway keyring with.
constexpr const char* keyringPassword = "ci-password";
constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The process's shared connection, kept for the life of the process.
GDBusConnection* sessionBus() {
    // Initialised once: a failed attempt is remembered as null too and isn't repeated.
    static GDBusConnection* const bus = [] {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error) g_error_free(error);
        return connection;
    }();
    return bus;
}

// Waits up to 10 seconds for the reply. GLib reports a reply whose type differs from replyType as
// an error, so callers can unpack a non-null result without checking its shape.
Variant call(const char* path, const char* interface, const char* method, GVariant* parameters, const char* replyType) {
    GDBusConnection* bus = sessionBus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from launching a service when none owns the name.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, serviceName, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return Variant(reply);
}

std::string defaultCollection() {
    auto reply =
        call(servicePath, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!reply) return {};
    const gchar* path = nullptr;
    // The & borrows the string from the reply; the returned std::string copies it before the reply
    // is released.
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

}  // namespace

bool available() {
    // Comes first, so that a run started by hand doesn't even connect to the bus.
    if (!servicesRequired()) return false;
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    // Asks the bus itself whether the name has an owner. This bypasses call(), because a missing
    // service is an answer here and must not fail the test.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", serviceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Over D-Bus rather than libsecret's search, which leaks a little on every call.
std::vector<std::string> labels(const std::string& schema, const std::string& service, const std::string& account) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema.c_str());
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    // Packing the builder into the parameters also ends it, so it needs no clearing. An item has
    // to match all three attributes.
    auto found = call(servicePath, "org.freedesktop.Secret.Service", "SearchItems",
                      g_variant_new("(a{ss})", &attributes), "(aoao)");
    std::vector<std::string> result;
    if (!found) return result;
    // The reply holds two arrays of paths, the unlocked items and then the locked ones.
    for (gsize list = 0; list < 2; ++list) {
        Variant paths(g_variant_get_child_value(found.get(), list));
        for (gsize index = 0; index < g_variant_n_children(paths.get()); ++index) {
            const gchar* path = nullptr;
            // Borrowed from paths, which outlives its use in this pass.
            g_variant_get_child(paths.get(), index, "&o", &path);
            auto label = call(path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), "(v)");
            // The failure is already recorded by call(); the remaining items are still read.
            if (!label) continue;
            Variant value;
            GVariant* inner = nullptr;
            // Unpacking "v" hands over a reference of its own, which value then releases.
            g_variant_get(label.get(), "(v)", &inner);
            value.reset(inner);
            result.emplace_back(g_variant_get_string(value.get(), nullptr));
        }
    }
    return result;
}

void lockDefaultCollection() {
    const auto collection = defaultCollection();
    // ASSERT_ macros return from the function they stand in, which is why this one and the
    // unlocking one return void.
    ASSERT_FALSE(collection.empty());
    const gchar* objects[] = {collection.c_str()};
    auto reply = call(servicePath, "org.freedesktop.Secret.Service", "Lock",
                      g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), "(aoo)");
    ASSERT_TRUE(reply);
}

// gnome-keyring's own interface for unlocking without a prompt, over a session that sends the password
// as it is.
void unlockDefaultCollection() {
    const auto collection = defaultCollection();
    ASSERT_FALSE(collection.empty());
    auto session = call(servicePath, "org.freedesktop.Secret.Service", "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    ASSERT_TRUE(session);
    const gchar* sessionPath = nullptr;
    GVariant* output = nullptr;
    // "v" yields a reference that has to be released, though the output goes unused in a plain
    // session. sessionPath is borrowed, so session must live until the Close call below.
    g_variant_get(session.get(), "(v&o)", &output, &sessionPath);
    g_variant_unref(output);
    const std::string password(keyringPassword);
    // The secret is made of the session path, empty parameters, the password bytes and a content
    // type. Each @ takes a GVariant that is already built. The byte count comes from the string's
    // size, so no closing null is sent.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    auto reply = call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                      "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
    ASSERT_TRUE(reply);
    // The result is dropped, but an error here still fails the test through call().
    call(sessionPath, "org.freedesktop.Secret.Session", "Close", nullptr, "()");
}

}  // namespace quorvel::testing::TestSecretService
