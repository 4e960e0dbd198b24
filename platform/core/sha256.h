#pragma once
// SHA-256 (OpenSSL's EVP interface) of bytes that arrive in parts, and the lower-case hexadecimal
// form of a digest as sha256sum prints it.

#include <array>
#include <string>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
    // Throws std::runtime_error when the library offers no SHA-256.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* bytes, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest; the object starts afresh afterwards.
    Sha256Digest finish();

private:
    struct Context;
    Context* context_;
};

Sha256Digest sha256(std::string_view bytes);
std::string hexDigest(const Sha256Digest& digest);
// The digest of 64 hexadecimal digits (either case); false for anything else.
bool parseHexDigest(std::string_view text, Sha256Digest& digest);

} // namespace platform
