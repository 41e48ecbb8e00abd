#include "session/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace tarven {

Digest sha256(const std::vector<std::uint8_t>& bytes) {
    Digest out{};
    SHA256(bytes.data(), bytes.size(), out.data());
    return out;
}

Digest hmacSha256(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& message) {
    Digest out{};
    unsigned int length = 0;
    // libcrypto wants a non-null key pointer even for an empty key.
    static const std::uint8_t none = 0;
    HMAC(EVP_sha256(), key.empty() ? &none : key.data(), static_cast<int>(key.size()), message.data(),
         message.size(), out.data(), &length);
    return out;
}

Digest pbkdf2HmacSha256(const std::string& password, const std::uint8_t* salt, std::size_t saltLength,
                        int iterations) {
    Digest out{};
    static const std::uint8_t none = 0;
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), saltLength ? salt : &none,
                      static_cast<int>(saltLength), iterations < 1 ? 1 : iterations, EVP_sha256(),
                      static_cast<int>(out.size()), out.data());
    return out;
}

void wipe(void* data, std::size_t length) {
    if (data && length) OPENSSL_cleanse(data, length);
}

void wipe(std::string& text) {
    // The whole buffer, not just the size: a shrunk text keeps old bytes behind its end.
    text.resize(text.capacity());
    wipe(text.data(), text.size());
    text.clear();
}

} // namespace tarven
