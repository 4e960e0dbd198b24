// The certificate stores as folders of the machine, read and written with OpenSSL.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/certificates/certificate_store.h"
#include "platform/certificates/openssl_handles.h"
#include "platform/certificates/store_writer.h"
#include "platform/core/error.h"
#include "platform/core/ini.h"
#include "platform/core/secret_file.h"
#include "platform/core/text.h"

namespace platform::certificates {

namespace fs = std::filesystem;

namespace {

// store_writer.cpp spells these names out again in addToStore and entryHolding, so a change here
// must be made there too. Of an entry's files only certificate.pem is required: read() takes a
// missing one of the others as no key, no friendly name or default properties.
constexpr const char* kSection = "certificates";
constexpr const char* kCertificateFile = "certificate.pem";
constexpr const char* kKeyFile = "key.pem";
constexpr const char* kPropertiesFile = "properties.ini";
constexpr const char* kFriendlyNameFile = "friendly-name.txt";

using namespace detail;
using BigNum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;
using TrustStore = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;

// A file of a store's entry by the names the store gives them ("My\zz-halfwritten: certificate.pem"),
// never by its host path: the description reaches the backup log.
std::string storeName(const fs::path& file) {
    return file.parent_path().parent_path().filename().string() + "\\" +
           file.parent_path().filename().string() + ": " + file.filename().string();
}

[[noreturn]] void unreadable(const fs::path& file, const std::string& why) {
    throw Error(kPathFileAccessError, "Certificate store entry " + storeName(file) + " " + why)
        .withContext(file.string());
}

[[noreturn]] void buildFailed(std::string_view what) {
    throw Error(kOutOfMemory).withContext("PKCS #12 " + std::string(what) + ": " + openSslReason());
}

std::string readHostFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // Only a definite no from exists() is reported as missing; when the check itself fails,
        // for instance on a folder that may not be searched, the text says the file cannot be
        // opened.
        unreadable(file, fs::exists(file, ec) || ec ? "cannot be opened" : "is missing");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        unreadable(file, "cannot be read");
    }
    return bytes.str();
}

X509Ptr parsePem(const fs::path& file) {
    const std::string pem = readHostFile(file);
    // The memory BIO reads straight from `pem` without copying it, so the string has to outlive
    // the BIO; locals are destroyed in reverse order, which sees to that.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
    if (!x) {
        unreadable(file, "is not a PEM certificate (" + openSslReason() + ")");
    }
    return x;
}

X509Ptr fromDer(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x) {
        throw Error(kPathFileAccessError).withContext("certificate: " + openSslReason());
    }
    return x;
}

std::string toDer(X509* x) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    if (n < 0) {
        throw Error(kPathFileAccessError).withContext("certificate: " + openSslReason());
    }
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

// "CN=..., OU=..., O=..., C=...": the most specific part first, as Windows shows names, with
// UTF-8 kept as it is.
std::string nameText(const X509_NAME* name) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The separator is a number held in a few bits, not a set of independent flags. RFC2253 brings
    // 1 << 16 (comma without a space) and CPLUS_SPC is 2 << 16; if the mask were not cleared
    // first, they would merge to 3 << 16, which selects semicolons. Dropping ESC_MSB keeps bytes
    // above 127 from being written as hex escapes.
    const unsigned long flags =
        (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) {
        return {};
    }
    return bioText(bio.get());
}

// Upper-case hex in whole bytes, without a prefix: serial 10 gives "0A" and 4660 gives "1234".
// Empty when the number cannot be converted.
std::string serialText(X509* x) {
    BigNum bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr));
    if (!bn) {
        return {};
    }
    char* hex = BN_bn2hex(bn.get());
    std::string text = hex ? hex : "";
    OPENSSL_free(hex);
    return text;
}

// Certificate times are in UTC, hence timegm; mktime would shift them by the machine's time zone.
// A time that cannot be parsed comes back as the clock's epoch, not as an error.
std::chrono::system_clock::time_point timeOf(const ASN1_TIME* t) {
    std::tm tm{};
    if (!ASN1_TIME_to_tm(t, &tm)) {
        return {};
    }
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// What the INI reader found wrong with `file`, without the host path it names ("line 3: ...").
std::string iniProblem(const fs::path& file, const IniError& e) {
    std::string why = e.what();
    if (why.starts_with(file.string() + ":")) {
        why.erase(0, file.string().size() + 1);
    }
    why.erase(0, why.find_first_not_of(' '));
    return !why.empty() && why[0] >= '0' && why[0] <= '9' ? "line " + why : why;
}

bool yes(const IniDocument& ini, std::string_view key) {
    const std::string v = ini.get("properties", key, "no");
    return equalsNoCase(v, "yes") || equalsNoCase(v, "true") || v == "1";
}

// The folder `name` inside `parent`, matched without regard to letter case.
std::optional<fs::path> childFolder(const fs::path& parent, std::string_view name) {
    std::error_code ec;
    // An exact match wins, so where both "My" and "my" exist the caller gets the one it spelled. A
    // parent that cannot be opened for listing gives nullopt, just like a name that is not there.
    const fs::path exact = parent / std::string(name);
    if (fs::is_directory(exact, ec)) {
        return exact;
    }
    for (const auto& e : fs::directory_iterator(parent, ec)) {
        if (equalsNoCase(e.path().filename().string(), name) && e.is_directory(ec)) {
            return e.path();
        }
    }
    return std::nullopt;
}

// Nothing read from the folders is kept between calls. A Certificate handed out carries the names
// of its store and entry, and exportPkcs12 uses them to go back for the private key, which read()
// does not load. Listing reports damaged entries one by one, while readAll(), which feeds isValid,
// passes over them in silence.
class OpenSslCertificateStore : public CertificateStore {
public:
    explicit OpenSslCertificateStore(const MachineConfig& config) {
        root_ = storeRootOf(config);
        if (auto file = config.ini.get(kSection, "backup_password_file"); file && !file->empty()) {
            passwordFile_ = *file;
            if (passwordFile_.is_relative()) {
                passwordFile_ = config.directory / passwordFile_;
            }
        }
    }

    // In here the parameter `unreadable` hides the function of that name. A missing store gives an
    // empty result, while one that exists but cannot be listed throws.
    std::vector<Certificate> certificates(std::string_view store, std::vector<Error>& unreadable) override {
        std::vector<Certificate> out;
        const std::optional<fs::path> folder = listedStore(store);
        if (!folder) {
            return out;
        }
        std::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            // A code of its own: an entry whose type cannot be found out is left out without
            // setting `ec`, which would end the walk and fail the whole listing.
            std::error_code kind;
            if (it->is_directory(kind)) {
                entries.push_back(it->path());
            }
        }
        if (ec) {
            throw errorFromErrno(ec.value(), true).withContext(folder->string());
        }
        std::sort(entries.begin(), entries.end());
        out.reserve(entries.size());
        // Each entry is read on its own: one written half-way, or damaged, must not hide the others.
        for (const fs::path& entry : entries) {
            try {
                if (std::optional<Certificate> c = read(std::string(store), entry)) {
                    out.push_back(std::move(*c));
                }
            } catch (const Error& e) {
                // Errors the failed entry left in OpenSSL's queue could otherwise be given as the
                // reason for a later, unrelated failure.
                ERR_clear_error();
                unreadable.push_back(e);
            }
        }
        return out;
    }

    // Looks for a chain from the certificate to a root in the trusted store, judged at the time
    // `at` and not now. Certificates of the personal store may fill in the middle of the chain but
    // lend no trust themselves. A certificate whose DER cannot be parsed throws; one that merely
    // fails verification gives false.
    bool isValid(const Certificate& certificate, std::chrono::system_clock::time_point at) override {
        X509Ptr leaf = fromDer(certificate.der);
        TrustStore trusted(X509_STORE_new());
        X509Stack intermediates(sk_X509_new_null());
        // Declared after the objects it will point to, so it is freed before them;
        // X509_STORE_CTX_init takes ownership of none of them.
        StoreCtx ctx(X509_STORE_CTX_new());
        if (!trusted || !intermediates || !ctx) {
            throw Error(kOutOfMemory);
        }
        for (X509Ptr& root : readAll(kTrustedRootStore)) {
            X509_STORE_add_cert(trusted.get(), root.get());
        }
        for (X509Ptr& other : readAll(kPersonalStore)) {
            if (sk_X509_push(intermediates.get(), other.get()) > 0) {
                // Once pushed, the certificate belongs to the stack, whose owner frees its
                // elements as well; keeping it in `other` too would free it twice. After a failed
                // push it stays with `other`.
                other.release();
            }
        }
        if (!X509_STORE_CTX_init(ctx.get(), trusted.get(), leaf.get(), intermediates.get())) {
            throw Error(kOutOfMemory);
        }
        X509_STORE_CTX_set_time(ctx.get(), 0, std::chrono::system_clock::to_time_t(at));
        const bool valid = X509_verify_cert(ctx.get()) == 1;
        ERR_clear_error();
        return valid;
    }

    std::string exportPkcs12(const std::vector<Certificate>& certificates, std::string_view password,
                             bool leaveOutNonExportable) override {
        std::vector<const Certificate*> included;
        for (const Certificate& c : certificates) {
            // A certificate without a private key is included whatever its exportable flag says.
            // For one whose key may not leave, leaveOutNonExportable chooses between dropping the
            // whole certificate, not just its key, and refusing the export.
            if (c.hasPrivateKey && !c.exportable) {
                if (!leaveOutNonExportable) {
                    throw Error(kPrivateKeyNotExportable, kPrivateKeyNotExportableText).withContext(c.entry);
                }
                continue;
            }
            included.push_back(&c);
        }

        const std::string pass(password);
        STACK_OF(PKCS12_SAFEBAG)* certBagsRaw = nullptr;
        STACK_OF(PKCS12_SAFEBAG)* keyBagsRaw = nullptr;
        BagStack certBags, keyBags;
        for (const Certificate* c : included) {
            X509Ptr x = fromDer(c->der);
            PKCS12_SAFEBAG* certBag = PKCS12_add_cert(&certBagsRaw, x.get());
            // PKCS12_add_cert creates the stack on the first call and appends afterwards, so from
            // the second round on `certBagsRaw` is the very pointer certBags holds. reset() alone
            // would free that stack and keep the dead pointer, so the owner lets go first. This
            // precedes the failure check so that the stack has an owner when buildFailed throws.
            certBags.release();
            certBags.reset(certBagsRaw);
            if (!certBag) {
                buildFailed("certificate bag");
            }
            label(certBag, *c);
            if (!c->hasPrivateKey) {
                continue;
            }
            KeyPtr key = readKey(*c);
            if (X509_check_private_key(x.get(), key.get()) != 1) {
                ERR_clear_error();
                unreadable(entryFolder(*c) / kKeyFile, "is not the key of its certificate");
            }
            unsigned char id[EVP_MAX_MD_SIZE];
            unsigned int idLength = 0;
            // The SHA-1 digest, 20 bytes, serves only as a label: the same value goes on the
            // certificate's bag and on its key's bag, and importPkcs12 pairs the two by it.
            if (!X509_digest(x.get(), EVP_sha1(), id, &idLength) ||
                !PKCS12_add_localkeyid(certBag, id, static_cast<int>(idLength))) {
                buildFailed("key identifier");
            }
            PKCS12_SAFEBAG* keyBag =
                PKCS12_add_key(&keyBagsRaw, key.get(), 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, pass.c_str());
            keyBags.release();
            keyBags.reset(keyBagsRaw);
            if (!keyBag || !PKCS12_add_localkeyid(keyBag, id, static_cast<int>(idLength))) {
                buildFailed("key bag");
            }
            label(keyBag, *c);
        }

        // As the stack exists from here on, PKCS12_add_safe appends to it and `safesRaw` stays the
        // object `safes` owns. With nothing to export both bag owners are null and the file gets
        // no safes.
        STACK_OF(PKCS7)* safesRaw = sk_PKCS7_new_null();
        SafeStack safes(safesRaw);
        if (!safes) {
            buildFailed("contents");
        }
        // The certificates encrypted; the keys, each shrouded on its own, in a plain safe.
        if (certBags &&
            !PKCS12_add_safe(&safesRaw, certBags.get(), NID_aes_256_cbc, PKCS12_DEFAULT_ITER, pass.c_str())) {
            buildFailed("certificate safe");
        }
        if (keyBags && !PKCS12_add_safe(&safesRaw, keyBags.get(), -1, 0, nullptr)) {
            buildFailed("key safe");
        }
        Pkcs12Ptr p12(PKCS12_add_safes(safes.get(), 0));
        if (!p12) {
            buildFailed("file");
        }
        // Keyed with the password; importPkcs12 checks it before unpacking anything. A null salt
        // of length 0 has OpenSSL draw a random one.
        if (!PKCS12_set_mac(p12.get(), pass.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256())) {
            buildFailed("integrity check");
        }
        unsigned char* out = nullptr;
        const int n = i2d_PKCS12(p12.get(), &out);
        if (n < 0) {
            buildFailed("encoding");
        }
        std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        OPENSSL_free(out);
        return bytes;
    }

    std::optional<std::string> backupPassword() override {
        if (passwordFile_.empty()) {
            return std::nullopt;
        }
        std::string password, error;
        if (!readSecret(passwordFile_, password, error)) {
            // The standard text alone would read as a lack of access, which is the opposite mend.
            throw Error(kPermissionDenied, "The certificate backup password is refused. " + error)
                .withContext(passwordFile_.string());
        }
        return password;
    }

private:
    fs::path storeFolder(std::string_view store) const {
        std::error_code ec;
        if (!fs::is_directory(root_, ec)) {
            throw Error(kPathNotFound).withContext((root_ / std::string(store)).string());
        }
        std::optional<fs::path> folder = childFolder(root_, store);
        if (!folder) {
            throw Error(kPathNotFound).withContext((root_ / std::string(store)).string());
        }
        return *folder;
    }

    fs::path entryFolder(const Certificate& c) const {
        std::optional<fs::path> folder = childFolder(storeFolder(c.store), c.entry);
        if (!folder) {
            throw Error(kPathNotFound).withContext((root_ / c.store / c.entry).string());
        }
        return *folder;
    }

    // The folder of `store` to list; nullopt when the stores' folder or the store is not there.
    std::optional<fs::path> listedStore(std::string_view store) const {
        const auto folderOrNothing = [](const fs::path& place, std::string_view what) -> bool {
            std::error_code ec;
            const fs::file_status st = fs::status(place, ec);
            // This test has to come before the one on `ec`, because status() can set `ec` for a
            // missing path too; the other way round, an absent store would be an error instead of
            // nothing to list.
            if (st.type() == fs::file_type::not_found) {
                return false;
            }
            if (ec) {
                throw errorFromErrno(ec.value(), true).withContext(place.string());
            }
            if (!fs::is_directory(st)) {
                throw Error(kPathFileAccessError, std::string(what) + " is not a folder")
                    .withContext(place.string());
            }
            return true;
        };
        if (!folderOrNothing(root_, "The folder of the certificate stores")) {
            return std::nullopt;
        }
        std::error_code ec;
        for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (equalsNoCase(name, store) && folderOrNothing(it->path(), "The certificate store " + name)) {
                return it->path();
            }
        }
        if (ec) {
            throw errorFromErrno(ec.value(), true).withContext(root_.string());
        }
        return std::nullopt;
    }

    // The entry as the store lists it; nullopt for an archived certificate, which it does not list.
    std::optional<Certificate> read(std::string store, const fs::path& entry) const {
        Certificate c;
        c.store = std::move(store);
        c.entry = entry.filename().string();
        std::error_code ec;
        const fs::path properties = entry / kPropertiesFile;
        if (fs::exists(properties, ec)) {
            try {
                const IniDocument ini = IniDocument::load(properties);
                c.exportable = yes(ini, "exportable");
                // Decided before certificate.pem is opened, so an archived entry with a damaged
                // certificate is left out without a report.
                if (yes(ini, "archived")) {
                    return std::nullopt;
                }
            } catch (const IniError& e) {
                unreadable(properties, "cannot be read (" + iniProblem(properties, e) + ")");
            }
        }
        X509Ptr x = parsePem(entry / kCertificateFile);
        c.der = toDer(x.get());
        c.subjectName = nameText(X509_get_subject_name(x.get()));
        c.issuerName = nameText(X509_get_issuer_name(x.get()));
        c.serialNumber = serialText(x.get());
        c.validFrom = timeOf(X509_get0_notBefore(x.get()));
        c.validTo = timeOf(X509_get0_notAfter(x.get()));
        // Tells only that a key file is there. Its content is first read on export, so a damaged
        // key shows up then and not in the listing.
        c.hasPrivateKey = fs::exists(entry / kKeyFile, ec);
        if (fs::exists(entry / kFriendlyNameFile, ec)) {
            std::string name = readHostFile(entry / kFriendlyNameFile);
            // addToStore ends the name with a line feed, so a single line end is taken off:
            // "Web\r\n" gives "Web". An empty file gives an empty name, which is not the same as
            // none.
            if (name.ends_with('\n')) {
                name.pop_back();
                if (name.ends_with('\r')) {
                    name.pop_back();
                }
            }
            c.friendlyName = std::move(name);
        }
        return c;
    }

    // Every readable certificate of a store; a missing store or a damaged entry gives nothing.
    std::vector<X509Ptr> readAll(std::string_view store) const {
        std::vector<X509Ptr> out;
        std::error_code ec;
        std::optional<fs::path> folder = childFolder(root_, store);
        if (!folder) {
            return out;
        }
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            try {
                out.push_back(parsePem(it->path() / kCertificateFile));
            } catch (const Error&) {
                ERR_clear_error();
            }
        }
        return out;
    }

    KeyPtr readKey(const Certificate& c) const {
        const fs::path file = entryFolder(c) / kKeyFile;
        std::string pem = readHostFile(file);
        Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        bool passPhraseAsked = false;
        KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, &passPhraseAsked)
                       : nullptr);
        // Wiped on success and failure alike, before the throws below. The BIO points into this
        // buffer and must not be read after this; the key, if there is one, has already been
        // parsed into an object of its own.
        OPENSSL_cleanse(pem.data(), pem.size());
        // noPassPhrase sets the flag when OpenSSL asks, which tells a protected key from a file
        // that is no key at all. This branch does not call openSslReason(), so it empties the
        // error queue itself.
        if (!key && passPhraseAsked) {
            ERR_clear_error();
            unreadable(file, "is protected by a pass phrase, which no unattended run can give; store the key "
                             "without one (owner-only)");
        }
        if (!key) {
            unreadable(file, "is not a PEM private key (" + openSslReason() + ")");
        }
        return key;
    }

    static void label(PKCS12_SAFEBAG* bag, const Certificate& c) {
        if (c.friendlyName && !PKCS12_add_friendlyname_utf8(bag, c.friendlyName->c_str(), -1)) {
            buildFailed("friendly name");
        }
    }

    fs::path root_;
    fs::path passwordFile_;
};

} // namespace

// The store takes from `config` only the two paths it keeps as its own, so `config` need not
// outlive it.
std::unique_ptr<CertificateStore> makeCertificateStore(const MachineConfig& config) {
    return std::make_unique<OpenSslCertificateStore>(config);
}

} // namespace platform::certificates
