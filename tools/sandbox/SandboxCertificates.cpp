/*
 * Keeps a private CA and a localhost server certificate in a state folder, generating them with
 * OpenSSL when they are missing or unusable. ensureCertificates takes an exclusive lock on the
 * folder and reads the stored PEM files. It then remakes the CA if needed, and remakes the server
 * certificate whenever the CA changed or the stored one fails its checks; each file is written via
 * a rename, and the paths are returned. Keys are P-256, and Key and Cert free their OpenSSL
 * objects when they go out of scope.
 */
#include "SandboxCertificates.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter
{
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

constexpr long kDay = 24 * 60 * 60;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("sandbox certificates: " + what);
}

Key newKey()
{
    // EVP_EC_gen yields null on failure, which is turned into an exception here.
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("cannot generate a key");
    }
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Both issuer and subject are set so that key-identifier extensions can be computed from the
    // two certificates' public keys, which newCertificate sets before any extension is added.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        fail("cannot make extension " + std::string(value));
    }
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Makes an unsigned certificate valid from one day ago for the given number of days, with a random
// serial and the given common name; the caller sets the issuer and extensions and signs it.
Cert newCertificate(EVP_PKEY* key, const char* commonName, long days)
{
    Cert cert(X509_new());
    // Version value 2 means X.509 v3, which is needed for extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial a positive integer.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Starting a day back lets a peer whose clock lags by up to a day still accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("printServer sandbox"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

void writeFile(const fs::path& path, const std::string& text, mode_t mode)
{
    // The text is written to a .new file that is then renamed over the target, so a reader never
    // sees a half-written file; keys are created with mode 0600 and certificates with 0644.
    const fs::path temporary = path.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        fail("cannot write " + temporary.string());
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        fail("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

std::string readFile(const fs::path& path)
{
    // A missing or unreadable file gives an empty string, which the PEM readers below turn into a
    // null result.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return {};
    }
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, count);
    }
    return text;
}

std::string pemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

std::string pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

Cert readCertificate(const fs::path& path)
{
    const std::string text = readFile(path);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

Key readKey(const fs::path& path)
{
    const std::string text = readFile(path);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

// Good for at least another day.
bool stillValid(X509* cert)
{
    // Null, from a missing or unparsable file, counts as invalid. Otherwise notAfter must lie
    // beyond now plus one day, so a certificate expiring within the day is replaced early.
    if (cert == nullptr) {
        return false;
    }
    time_t tomorrow = time(nullptr) + kDay;
    return X509_cmp_time(X509_get0_notAfter(cert), &tomorrow) > 0;
}

} // namespace

SandboxCertificates ensureCertificates(const std::string& stateFolder)
{
    const fs::path folder(stateFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        fail("cannot create " + folder.string() + ": " + error.message());
    }

    // Sandboxes started together on one folder make the files once.
    const int lock = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    // flock blocks until other holders close their descriptor. Closing the fd in Unlock's
    // destructor releases the lock on every exit, including exceptions thrown below.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        fail("cannot lock " + folder.string());
    }
    struct Unlock
    {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    const fs::path caPem = folder / "ca.pem";
    const fs::path caKeyPem = folder / "ca.key";
    const fs::path serverPem = folder / "server.pem";
    const fs::path serverKeyPem = folder / "server.key";

    Cert ca = readCertificate(caPem);
    Key caKey = readKey(caKeyPem);
    bool newCa = false;
    // The CA is remade when it is missing, expires within a day, has no readable key, or its key
    // does not match the certificate.
    if (!stillValid(ca.get()) || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1) {
        caKey = newKey();
        ca = newCertificate(caKey.get(), "printServer sandbox CA", 3650);
        // Self-signed: the issuer is set to the certificate's own subject.
        X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
        addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
        addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
            fail("cannot sign the CA certificate");
        }
        // The key is written before the certificate, so a stop between the two leaves a
        // certificate that does not match the new key, and the key check above catches this on the
        // next run.
        writeFile(caKeyPem, pemOf(caKey.get()), 0600);
        writeFile(caPem, pemOf(ca.get()), 0644);
        newCa = true;
    }

    Cert server = readCertificate(serverPem);
    Key serverKey = readKey(serverKeyPem);
    // A new CA always forces a new server certificate. Otherwise the server certificate is remade
    // if it is expiring, has no key, does not match its key, or cannot be verified with the CA's
    // public key.
    if (newCa || !stillValid(server.get()) || !serverKey ||
        X509_check_private_key(server.get(), serverKey.get()) != 1 ||
        X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1) {
        serverKey = newKey();
        server = newCertificate(serverKey.get(), "localhost", 397);
        X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
        addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
        addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
        addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
        // keyid:always takes the identifier from the CA's subject key identifier, which was added
        // when the CA was made.
        addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
        if (X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
            fail("cannot sign the server certificate");
        }
        writeFile(serverKeyPem, pemOf(serverKey.get()), 0600);
        writeFile(serverPem, pemOf(server.get()), 0644);
    }
    // Returns the paths of the CA certificate, server certificate and server key; the CA key stays
    // only in the folder.
    return {caPem.string(), serverPem.string(), serverKeyPem.string()};
}
