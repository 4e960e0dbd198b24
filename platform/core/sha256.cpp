/*
 * Computes SHA-256 digests with OpenSSL and converts them to and from hexadecimal text. Bytes are
 * fed in through any number of updates, and finish returns the digest and readies the same object
 * for the next message. The one-shot function runs that sequence on a temporary object.
 */
#include "platform/core/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/core/text.h"

namespace platform {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : context_(new Context) {
    context_->ctx = EVP_MD_CTX_new();
    // The destructor does not run when a constructor throws, so both allocations are released
    // here; EVP_MD_CTX_free accepts null.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_->ctx);
        delete context_;
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_->ctx);
    delete context_;
}

void Sha256::update(const void* bytes, std::size_t size) {
    EVP_DigestUpdate(context_->ctx, bytes, size);
}

Sha256Digest Sha256::finish() {
    Sha256Digest d{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, d.data(), &length);
    // A finalised context takes no more data until it is initialised again.
    EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
    return d;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 s;
    s.update(bytes);
    return s.finish();
}

std::string hexDigest(const Sha256Digest& d) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * d.size());
    for (unsigned char c : d) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool parseHexDigest(std::string_view text, Sha256Digest& digest) {
    if (text.size() != 2 * digest.size()) {
        return false;
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

} // namespace platform
