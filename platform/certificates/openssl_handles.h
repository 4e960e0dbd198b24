#pragma once
// Owners of OpenSSL objects, and the texts of OpenSSL's failures, for the certificate store's reader
// and writer. Internal to platform/certificates.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace platform::certificates::detail {

template <class T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
inline void freeX509Stack(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
inline void freeBagStack(STACK_OF(PKCS12_SAFEBAG) * s) {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}
inline void freeSafeStack(STACK_OF(PKCS7) * s) {
    sk_PKCS7_pop_free(s, PKCS7_free);
}

using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Freer<PKCS12, PKCS12_free>>;
using X509Stack = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), freeX509Stack>>;
using BagStack = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Freer<STACK_OF(PKCS12_SAFEBAG), freeBagStack>>;
using SafeStack = std::unique_ptr<STACK_OF(PKCS7), Freer<STACK_OF(PKCS7), freeSafeStack>>;

// OpenSSL's reason for its last failure ("unknown reason" when it gave none); its error queue is
// emptied.
inline std::string openSslReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown reason";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The pass-phrase callback handed to every read of a PEM key or certificate. It gives no pass
// phrase: without it OpenSSL asks for one on the terminal and waits for a person, which an
// unattended run must never do; a key protected by a pass phrase fails to read instead. `asked`,
// when given, is the bool that records that a pass phrase was asked for.
inline int noPassPhrase(char* /*buffer*/, int /*size*/, int /*encrypting*/, void* asked) {
    if (asked != nullptr) {
        *static_cast<bool*>(asked) = true;
    }
    return -1;
}

// The bytes written to a memory BIO.
inline std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

} // namespace platform::certificates::detail
