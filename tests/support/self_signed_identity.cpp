/*
 * Makes a P-256 key and a certificate signed with that same key, all in memory through OpenSSL,
 * and returns both as PEM text. The certificate is filled in field by field and signed last, since
 * the signature covers what was set before it.
 */
#include "support/self_signed_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QHostAddress>
#include <QUuid>

#include <stdexcept>

namespace idealoom::testing {
namespace {

// `write` fills a memory BIO. The data pointer belongs to that BIO, so the bytes are copied into
// the QByteArray before it is freed.
QByteArray pemOf(auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

}  // namespace

std::pair<QByteArray, QByteArray> selfSignedIdentity(const QString& host) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        throw std::runtime_error("could not make a test certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    const QByteArray hostName = host.toUtf8();
    // A store looks an issuer up by its name: two self-signed certificates must not share one.
    const QByteArray unique = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // Valid from an hour ago, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    // This points into the certificate, so the entries added below land in its subject directly.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(hostName.constData()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(unique.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    const QByteArray alternative = (QHostAddress(host).isNull() ? "DNS:" : "IP:") + hostName;
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alternative.constData());
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(certificate, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(certificate, key, EVP_sha256());
    const QByteArray certificatePem = pemOf([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
    const QByteArray keyPem =
        pemOf([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return {certificatePem, keyPem};
}

}  // namespace idealoom::testing
