/*
 * Hashes a text or a file through OpenSSL's EVP interface and gives the digest as lower-case hex.
 * Both entry points use a Digest in the same order: construct it, add the bytes in one or more
 * pieces, then call hex once. A failure inside OpenSSL throws std::runtime_error, while an
 * unreadable file gives an empty optional.
 */
#include "Platform/hub/Sha256.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvel::platform::Sha256 {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(const char* data, std::size_t size) {
        if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 failed");
    }
    // Finishes the context, so no bytes can be added afterwards. Each byte gives two digits, high
    // half first: 0xaf becomes "af".
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) throw std::runtime_error("SHA-256 failed");
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0xf];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

}  // namespace

std::string ofText(std::string_view bytes) {
    Digest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
}

std::optional<std::string> ofFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    Digest digest;
    std::vector<char> buffer(1 << 20);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The read that meets the end also fails, yet gcount still tells how many bytes came, and
        // these must be hashed before the loop stops.
        digest.add(buffer.data(), static_cast<std::size_t>(file.gcount()));
    }
    // A read error ends the loop too, but without eof; the digest would then cover only part of
    // the file.
    if (!file.eof()) return std::nullopt;
    return digest.hex();
}

}  // namespace quorvel::platform::Sha256
