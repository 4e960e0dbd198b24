/*
 * Creates certificates and writes them into the folders that openssl_store.cpp reads.
 * issueCertificate makes a fresh key and a certificate signed by an issuer or by itself, and
 * returns both as PEM text without touching the disk. addToStore turns such a pair into an entry's
 * folder, replacing what was there. importPkcs12 unpacks a password-protected file, pairs
 * certificates with their keys and passes each certificate through addToStore, so both routes end
 * in the same layout. Store paths start from storeRootOf, which the reader uses as well.
 */
#include "platform/certificates/store_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/certificates/openssl_handles.h"
#include "platform/core/error.h"
#include "platform/core/sha256.h"
#include "platform/files/host_write.h"

namespace platform::certificates {

namespace fs = std::filesystem;

namespace {

using namespace detail;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

[[noreturn]] void failed(std::string_view what) {
    throw Error(kOutOfMemory).withContext(std::string(what) + ": " + openSslReason());
}

X509Ptr readCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
    if (!x) {
        failed("issuer certificate");
    }
    return x;
}

KeyPtr readKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
    if (!key) {
        failed("issuer key");
    }
    return key;
}

// `x` must already have its public key when the value is "hash", since the subject key identifier
// is computed from it through this context. X509_add_ext stores a copy, so `ext` still frees its
// own.
void addExtension(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || !X509_add_ext(x, ext.get(), -1)) {
        failed("certificate extension");
    }
}

void writeHost(const fs::path& file, const std::string& bytes, mode_t mode) {
    const int fd = openHostForWriting(file, HostWrite::Truncate, mode);
    ::fchmod(fd, mode);
    // write() may take fewer bytes than asked, so the loop goes on from `done`: of 5000 bytes, a
    // first call that takes 4096 leaves 904 for the next. A signal that comes before anything is
    // written gives EINTR, and the same bytes are tried again.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw errorFromErrno(err).withContext(file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so the file counts as written only
    // once close() has succeeded.
    if (::close(fd) != 0) {
        throw errorFromErrno(errno).withContext(file.string());
    }
}

} // namespace

fs::path storeRootOf(const MachineConfig& config) {
    fs::path root = config.ini.get("certificates", "store", "certificates");
    // With the directory /etc/app the default gives /etc/app/certificates; an absolute setting is
    // used as it stands.
    return root.is_relative() ? config.directory / root : root;
}

// The steps depend on each other. The subject comes before the issuer name, which a self-signed
// certificate copies from itself; the public key comes before the key identifier hashed from it;
// the signature comes last, since it covers all the rest and a later change would break it.
IssuedCertificate issueCertificate(const CertificateRequest& request, const IssuedCertificate* issuer) {
    KeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr x(X509_new());
    if (!key || !x) {
        failed("new key");
    }
    X509_set_version(x.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), request.serial);
    X509_NAME* name = X509_get_subject_name(x.get());
    for (const auto& [field, value] : request.subject) {
        if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0)) {
            failed("subject " + field);
        }
    }
    const std::time_t from = std::chrono::system_clock::to_time_t(request.validFrom);
    const std::time_t to = std::chrono::system_clock::to_time_t(request.validTo);
    if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), from) ||
        !ASN1_TIME_set(X509_getm_notAfter(x.get()), to) || !X509_set_pubkey(x.get(), key.get())) {
        failed("certificate");
    }

    X509Ptr issuerCert = issuer ? readCertificate(issuer->certificatePem) : nullptr;
    KeyPtr issuerKey = issuer ? readKey(issuer->keyPem) : nullptr;
    // Without an issuer the certificate stands as its own signer, here and in the choice of the
    // signing key below, which makes it self-signed.
    X509* signer = issuer ? issuerCert.get() : x.get();
    if (!X509_set_issuer_name(x.get(), X509_get_subject_name(signer))) {
        failed("issuer name");
    }
    addExtension(x.get(), signer, NID_basic_constraints, request.authority ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(x.get(), signer, NID_key_usage,
                 request.authority ? "critical,keyCertSign,cRLSign"
                                   : "critical,digitalSignature,keyAgreement");
    addExtension(x.get(), signer, NID_subject_key_identifier, "hash");
    if (!X509_sign(x.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256())) {
        failed("signature");
    }

    Bio certOut(BIO_new(BIO_s_mem()));
    Bio keyOut(BIO_new(BIO_s_mem()));
    if (!certOut || !keyOut || !PEM_write_bio_X509(certOut.get(), x.get()) ||
        !PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        failed("PEM");
    }
    return {bioText(certOut.get()), bioText(keyOut.get())};
}

void addToStore(const MachineConfig& config, std::string_view store, std::string_view entry,
                const IssuedCertificate& certificate, const StoreProperties& properties) {
    const fs::path folder = storeRootOf(config) / std::string(store) / std::string(entry);
    std::error_code ec;
    // Clears the whole entry first because the key and name files are written only when given, and
    // the reader goes by their presence: leftovers would be taken as belonging to the new
    // certificate.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) {
        throw errorFromErrno(ec.value(), true).withContext(folder.string());
    }
    writeHost(folder / "certificate.pem", certificate.certificatePem, 0644);
    if (properties.withKey) {
        writeHost(folder / "key.pem", certificate.keyPem, 0600);
    }
    if (properties.friendlyName) {
        writeHost(folder / "friendly-name.txt", *properties.friendlyName + "\n", 0644);
    }
    std::string ini = "[properties]\n";
    ini += std::string("exportable = ") + (properties.exportable ? "yes" : "no") + "\n";
    ini += std::string("archived = ") + (properties.archived ? "yes" : "no") + "\n";
    writeHost(folder / "properties.ini", ini, 0644);
}

namespace {

using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// The identifier is raw bytes that may include zeros, so it is copied by length. Empty stands for
// a bag without one, which importPkcs12 must not take as a match.
std::string localKeyId(const PKCS12_SAFEBAG* bag) {
    const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (id == nullptr || id->type != V_ASN1_OCTET_STRING) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                       static_cast<std::size_t>(ASN1_STRING_length(id->value.octet_string)));
}

std::string certificatePem(X509* x) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), x)) {
        failed("certificate");
    }
    return bioText(bio.get());
}

// No cipher is given, so the key is written without a pass phrase; noPassPhrase would keep the
// reader from opening a protected one.
std::string keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        failed("private key");
    }
    return bioText(bio.get());
}

std::string derOf(X509* x) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    if (n <= 0) {
        failed("certificate");
    }
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

struct Imported {
    X509Ptr certificate;
    KeyPtr key;
    std::optional<std::string> friendlyName;
    std::string keyId;
};

// The entry of `store` that holds the certificate `der`; empty when none does.
std::string entryHolding(const fs::path& store, const std::string& der) {
    std::error_code ec;
    for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = (it->path() / "certificate.pem").string();
        Bio bio(BIO_new_file(file.c_str(), "rb"));
        X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
        ERR_clear_error();
        // Compared as DER, because PEM texts of the same certificate can differ, for instance in
        // line breaks. An entry whose certificate is missing or damaged is passed over.
        if (x && derOf(x.get()) == der) {
            return it->path().filename().string();
        }
    }
    return {};
}

} // namespace

int importPkcs12(const MachineConfig& config, std::string_view store, std::string_view pkcs12,
                 std::string_view password) {
    const std::string pass(password);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pkcs12.data());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &bytes, static_cast<long>(pkcs12.size())));
    if (!p12 || !PKCS12_verify_mac(p12.get(), pass.c_str(), -1)) {
        failed("the certificate file cannot be opened with the backup password");
    }
    SafeStack safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) {
        failed("certificate file");
    }
    std::vector<Imported> certificates;
    std::vector<std::pair<std::string, KeyPtr>> keys;
    // All bags are decoded before anything is written, so one that cannot be read stops the import
    // with the store unchanged. Keys are gathered apart from certificates because they may come in
    // a later safe, as they do in files from exportPkcs12.
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int kind = OBJ_obj2nid(safe->type);
        // Plain and password-encrypted safes are understood; another kind gives null and fails the
        // import, whereas an unknown kind of bag inside a safe is skipped below.
        BagStack bags(kind == NID_pkcs7_data        ? PKCS12_unpack_p7data(safe)
                      : kind == NID_pkcs7_encrypted ? PKCS12_unpack_p7encdata(safe, pass.c_str(), -1)
                                                    : nullptr);
        if (!bags) {
            failed("certificate file");
        }
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_certBag: {
                Imported c;
                c.certificate.reset(PKCS12_SAFEBAG_get1_cert(bag));
                if (!c.certificate) {
                    failed("certificate");
                }
                if (char* name = PKCS12_get_friendlyname(bag)) {
                    c.friendlyName = name;
                    OPENSSL_free(name);
                }
                c.keyId = localKeyId(bag);
                certificates.push_back(std::move(c));
                break;
            }
            case NID_pkcs8ShroudedKeyBag: {
                P8Ptr info(PKCS12_decrypt_skey(bag, pass.c_str(), -1));
                KeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
                if (!key) {
                    failed("private key");
                }
                keys.emplace_back(localKeyId(bag), std::move(key));
                break;
            }
            case NID_keyBag: {
                // The key info is borrowed from the bag, so unlike the decrypted one above it gets
                // no P8Ptr; owning it would free it twice.
                KeyPtr key(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
                if (!key) {
                    failed("private key");
                }
                keys.emplace_back(localKeyId(bag), std::move(key));
                break;
            }
            default:
                break;
            }
        }
    }
    const fs::path storeFolder = storeRootOf(config) / std::string(store);
    for (Imported& c : certificates) {
        IssuedCertificate issued;
        issued.certificatePem = certificatePem(c.certificate.get());
        StoreProperties properties;
        properties.friendlyName = c.friendlyName;
        properties.withKey = false;
        for (auto& [id, key] : keys) {
            // Two bags without an identifier both give an empty string, so the test for empty
            // stops them from being paired by accident; the check of the key against the
            // certificate then decides. The key stays in the list, as two certificates may share
            // one.
            if (key && ((!c.keyId.empty() && id == c.keyId) ||
                        X509_check_private_key(c.certificate.get(), key.get()) == 1)) {
                issued.keyPem = keyPem(key.get());
                properties.withKey = true;
                break;
            }
        }
        // Keys that did not fit leave errors in the queue, which a later failed() would otherwise
        // report as its reason.
        ERR_clear_error();
        const std::string der = derOf(c.certificate.get());
        // A certificate the store already holds goes back into its own entry, so importing the
        // same file twice adds no copies. A new one is named "restored-" plus the first 16
        // characters of its digest text, so its name depends only on its content.
        std::string entry = entryHolding(storeFolder, der);
        if (entry.empty()) {
            const std::string hex = hexDigest(sha256(der));
            entry = "restored-" + hex.substr(0, 16);
        }
        addToStore(config, store, entry, issued, properties);
    }
    // Counts certificates, not keys; a key that fits none of them is dropped without a word.
    return static_cast<int>(certificates.size());
}

} // namespace platform::certificates
