/*
 * Builds a small GOST and RSA public key infrastructure while the tests run, and signs data with
 * it through both the platform crypto layer and the openssl command line. generateKey makes the
 * keys. issue turns a CertRequest and a key into an Identity, signed by an issuer's key or by its
 * own key. makePki chains one root to its signers. pki() builds that set once, and the helpers
 * that need the GOST engine call it first. Signatures come from SignDetached through sign(), or
 * from raw OpenSSL CMS calls in SignBytesByAll. TempStores points the store folders at temporary
 * directories through environment variables and puts the old values back when it is destroyed.
 */
#include "support/pki/TestPki.h"

#include "platform/crypto/Cms.h"
#include "platform/crypto/CryptoContext.h"
#include "platform/crypto/CryptoError.h"
#include "platform/base/qvLastError.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/cms.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QProcess>

#include <memory>
#include <stdexcept>

namespace testpki {

using qv::crypto::Certificate;
using qv::crypto::PrivateKey;

namespace {

// Appends the pending OpenSSL reason text to the message and throws, so every OpenSSL failure in
// these helpers reaches the test as a std::runtime_error rather than as a null object.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error((what + QStringLiteral(": ") + qv::crypto::TakeOpenSslReason()).toStdString());
}

// RSA keys always get 2048 bits and ignore paramset. Any other algorithm gets the paramset string
// only when it is non-null. Each step is chained through ok, so a failure at any stage skips the
// rest. The context is freed on both paths, and fail is called only after that.
PrivateKey generateKey(int nid, const char *paramset)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
    EVP_PKEY *key = nullptr;
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0;
    if (ok && nid == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) > 0;
    else if (ok && paramset)
        ok = EVP_PKEY_CTX_ctrl_str(ctx, "paramset", paramset) > 0;
    // Runs only if every earlier step succeeded; otherwise key stays null.
    ok = ok && EVP_PKEY_keygen(ctx, &key) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        fail(QStringLiteral("key generation"));
    PrivateKey result(key);
    EVP_PKEY_free(key);
    return result;
}

// One attribute of a distinguished name: its dotted OID text and its value.
struct NamePart {
    const char *oid;
    QString value;
};

// Each part becomes a new RDN at the end of the name (position -1, set 0). List order is therefore
// the encoding order, and a repeated OID, such as the rich subject's two units, gives separate
// entries. Values go in as UTF-8 so Cyrillic text survives. The caller owns the returned name and
// must free it.
X509_NAME *makeName(const QList<NamePart> &parts)
{
    X509_NAME *name = X509_NAME_new();
    for (const NamePart &p : parts) {
        // The 1 accepts only dotted numeric text, not short or long names.
        ASN1_OBJECT *obj = OBJ_txt2obj(p.oid, 1);
        const QByteArray utf8 = p.value.toUtf8();
        if (!X509_NAME_add_entry_by_OBJ(name, obj, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()), -1, 0))
            fail(QStringLiteral("name entry"));
        ASN1_OBJECT_free(obj);
    }
    return name;
}

// Builds one extension from its config-style text. Issuer and subject are set in the context so
// that values such as "hash" and "keyid:always" can reach the subject's and the issuer's keys. The
// extension is appended at the end of the list, and the function throws when the text does not
// parse or cannot be added.
void addExt(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1))
        fail(QStringLiteral("extension"));
    X509_EXTENSION_free(ext);
}

// Chooses the digest name by key algorithm. Each GOST variant gets its paired hash, and every
// other key, RSA here, falls back to sha256. The result is a name that both EVP_get_digestbyname
// and the openssl -md option accept.
QByteArray digestOf(const PrivateKey &key)
{
    switch (EVP_PKEY_base_id(key.pkey())) {
    case NID_id_GostR3410_2001:
        return "md_gost94";
    case NID_id_GostR3410_2012_256:
        return "md_gost12_256";
    case NID_id_GostR3410_2012_512:
        return "md_gost12_512";
    default:
        return "sha256";
    }
}

// Input to issue. Validity defaults to the 2020–2099 span, and ca defaults to a leaf certificate.
struct CertRequest {
    QList<NamePart> subject;
    long serial;
    // Times are ASN.1 GeneralizedTime text, the form ASN1_TIME_set_string_X509 parses.
    const char *notBefore = "20200101000000Z";
    const char *notAfter = "20991231235959Z";
    bool ca = false;
};

// Issues a certificate for `key`; `issuer` null makes it self-signed.
Identity issue(const CertRequest &req, const PrivateKey &key, const Identity *issuer)
{
    X509 *x = X509_new();
    // The value 2 means an X.509 v3 certificate, which the extensions added below require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), req.serial);
    X509_NAME *subject = makeName(req.subject);
    X509_set_subject_name(x, subject);
    // A self-signed certificate names itself as issuer. OpenSSL's name setters store their own
    // copies, so the local subject can be freed on the next line.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.x509()) : subject);
    X509_NAME_free(subject);
    ASN1_TIME_set_string_X509(X509_getm_notBefore(x), req.notBefore);
    ASN1_TIME_set_string_X509(X509_getm_notAfter(x), req.notAfter);
    // The public key must be in place before the key identifier extension, which hashes it.
    X509_set_pubkey(x, key.pkey());
    // For a self-signed certificate, the extension context's issuer is the certificate itself.
    X509 *issuerCert = issuer ? issuer->cert.x509() : x;
    // CA certificates get a critical CA:TRUE plus certificate and CRL signing; leaves get CA:FALSE
    // plus signing with non-repudiation.
    addExt(x, issuerCert, NID_basic_constraints, req.ca ? "critical,CA:TRUE" : "CA:FALSE");
    addExt(x, issuerCert, NID_key_usage,
           req.ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature,nonRepudiation");
    addExt(x, issuerCert, NID_subject_key_identifier, "hash");
    // Only issued certificates carry an authority key identifier. With keyid:always, building the
    // extension fails if the issuer has no subject key identifier.
    if (issuer)
        addExt(x, issuerCert, NID_authority_key_identifier, "keyid:always");
    // The certificate is signed with the issuer's key and that key's digest, but the returned
    // Identity keeps the subject key's digest, because that is what the new identity signs with
    // later. Example: a GOST 2001 signer under the 2012 root is signed with md_gost12_256, while
    // its Identity holds md_gost94.
    const PrivateKey &signKey = issuer ? issuer->key : key;
    const EVP_MD *md = EVP_get_digestbyname(digestOf(signKey).constData());
    if (!md || !X509_sign(x, signKey.pkey(), md))
        fail(QStringLiteral("certificate signing"));
    Identity id{Certificate(x), key, digestOf(key)};
    X509_free(x);
    return id;
}

// Four parts in a fixed order, where only the unit and the common name vary.
QList<NamePart> simpleSubject(const QString &cn, const QString &ou)
{
    return {{"2.5.4.6", QStringLiteral("RU")}, {"2.5.4.10", QStringLiteral("Orvane Test")},
            {"2.5.4.11", ou}, {"2.5.4.3", cn}};
}

// Throws before generating anything when the GOST engine is missing. The root is issued first
// because every signer except selfSigned takes &p.root as issuer, so p must stay where it is until
// the last issue returns. Each serial is fixed so that tests can compare against it.
Pki makePki()
{
    qv::crypto::InitCryptoContext();
    if (!qv::crypto::GostAvailable())
        throw std::runtime_error("the GOST engine is not available");
    Pki p;
    // The dates repeat the defaults only because ca comes after them in the aggregate's positional
    // order.
    p.root = issue({simpleSubject(QStringLiteral("Orvane Test Root CA"), QStringLiteral("Root")), 0x1001,
                    "20200101000000Z", "20991231235959Z", true},
                   generateKey(NID_id_GostR3410_2012_256, "A"), nullptr);
    p.gost2001 = issue({simpleSubject(QStringLiteral("Signer GOST 2001"), QStringLiteral("Signers")), 0x2001},
                       generateKey(NID_id_GostR3410_2001, "A"), &p.root);
    p.gost2012 = issue({simpleSubject(QStringLiteral("Signer GOST 2012"), QStringLiteral("Signers")), 0x2012},
                       generateKey(NID_id_GostR3410_2012_256, "A"), &p.root);
    p.rsa = issue({simpleSubject(QStringLiteral("Signer RSA"), QStringLiteral("Signers")), 0x3001},
                  generateKey(EVP_PKEY_RSA, nullptr), &p.root);
    // A validity window already in the past, so verifying this signer must report that it has
    // expired.
    p.expired = issue({simpleSubject(QStringLiteral("Signer Expired"), QStringLiteral("Signers")), 0x4001,
                       "20100101000000Z", "20150101000000Z"},
                      generateKey(NID_id_GostR3410_2001, "A"), &p.root);
    // A null issuer makes this certificate self-signed, so it does not chain to the test root.
    p.selfSigned = issue({simpleSubject(QStringLiteral("Signer Self-Signed"), QStringLiteral("Signers")), 0x5001},
                         generateKey(NID_id_GostR3410_2001, "A"), nullptr);
    // Serial 0x80..: its DER content octets start with a pad byte 00.
    p.rich = issue({{{"1.2.840.113549.1.9.8", QStringLiteral("г. Москва, ул. Тверская, д. 1")},
                     {"1.2.840.113549.1.9.2", QStringLiteral("7701234567-770101001")},
                     {"2.5.4.5", QStringLiteral("12345678901")},
                     {"2.5.4.10", QStringLiteral("ООО \"Ромашка\", филиал")},
                     {"2.5.4.11", QStringLiteral("Отдел 1")},
                     {"2.5.4.11", QStringLiteral("Отдел 2")},
                     {"2.5.4.3", QStringLiteral("Иванов Иван Иванович")}},
                    0x80A1B2},
                   generateKey(NID_id_GostR3410_2001, "A"), &p.root);
    return p;
}

// Restores a variable saved before a change: the old value if it was set, otherwise removal, so a
// variable that was unset does not come back as empty.
void restoreEnv(const char *name, bool had, const QByteArray &old)
{
    if (had)
        qputenv(name, old);
    else
        qunsetenv(name);
}

} // namespace

// A function-local static is built on the first call and initialised thread-safely. If makePki
// throws, the static stays unbuilt and the next call tries again.
const Pki &pki()
{
    static const Pki instance = makePki();
    return instance;
}

// A null key means a fresh GOST 2012-256 key, so two calls without a key give roots over different
// keys; passing the same key lets a test make a second root over one key.
Identity MakeRoot(const QString &cn, long serial, const char *notBefore, const char *notAfter, const PrivateKey &key)
{
    pki();  // the crypto context and the engine
    return issue({simpleSubject(cn, QStringLiteral("Root")), serial, notBefore, notAfter, true},
                 key.isNull() ? generateKey(NID_id_GostR3410_2012_256, "A") : key, nullptr);
}

// Example: number 3 gives serial 0x100003 and a common name ending in 3, so extra roots differ in
// both serial and subject.
Identity MakeExtraRoot(int number)
{
    return MakeRoot(QStringLiteral("Orvane Extra Root %1").arg(number), 0x100000L + number, "20200101000000Z",
                    "20991231235959Z");
}

// The unit becomes CA or Signers according to ca. The new key is always GOST 2001, so the identity
// signs with md_gost94 whatever the issuer's algorithm.
Identity MakeIssued(const Identity &issuer, const QString &cn, long serial, bool ca, const char *notBefore,
                    const char *notAfter)
{
    pki();  // the crypto context and the engine
    return issue({simpleSubject(cn, ca ? QStringLiteral("CA") : QStringLiteral("Signers")), serial, notBefore, notAfter, ca},
                 generateKey(NID_id_GostR3410_2001, "A"), &issuer);
}

// Lists the rich subject's entries in the reverse of the order makeName added them, last-added
// first. The organization value holds a comma and quotes, so it is quoted with its inner quotes
// doubled. Attributes without a short name appear as OID.<dotted>.
QString RichSubjectText()
{
    return QStringLiteral("CN=Иванов Иван Иванович, OU=Отдел 2, OU=Отдел 1, "
                          "O=\"ООО \"\"Ромашка\"\", филиал\", SERIALNUMBER=12345678901, "
                          "OID.1.2.840.113549.1.9.2=7701234567-770101001, "
                          "OID.1.2.840.113549.1.9.8=\"г. Москва, ул. Тверская, д. 1\"");
}

namespace {

// Maps a SignRequest onto the platform's SignOptions using the signer's own digest; attributes is
// inverted into noAttributes. An empty result counts as failure, and the message is taken from the
// last-error slot.
QByteArray sign(const Identity &who, const qv::crypto::ContentSource &content, const SignRequest &req)
{
    qv::crypto::SignOptions options;
    options.digestName = who.digest;
    options.noAttributes = !req.attributes;
    options.extraCertificates = req.extraCertificates;
    options.pem = req.format == Format::Pem;
    options.noCertificates = req.noCertificates;
    const QByteArray sig = qv::crypto::SignDetached(who.cert, who.key, content, options);
    if (sig.isEmpty())
        throw std::runtime_error(qv::GetLastErrorSlot().text.toStdString());
    return sig;
}

} // namespace

QByteArray SignBytes(const Identity &who, const QByteArray &content, const SignRequest &req)
{
    return sign(who, qv::crypto::ContentSource::fromBytes(content), req);
}

// Calls OpenSSL directly to get one CMS message with several signers, each with its own digest.
// CMS_PARTIAL makes CMS_sign return a structure with no signer yet, so signers can be added one by
// one. CMS_final then reads the content once and computes every signature. CMS_DETACHED keeps the
// content out of the output.
QByteArray SignBytesByAll(const QList<const Identity *> &signers, const QByteArray &content)
{
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOATTR;
    // Uses unique_ptr with the OpenSSL free function, so every fail path releases the structure.
    std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo *)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
    if (!cms)
        fail(QStringLiteral("CMS_sign"));
    for (const Identity *who : signers) {
        const EVP_MD *md = EVP_get_digestbyname(who->digest.constData());
        if (!md || !CMS_add1_signer(cms.get(), who->cert.x509(), who->key.pkey(), md, flags))
            fail(QStringLiteral("CMS_add1_signer"));
    }
    // The memory BIO reads straight from content's buffer, so content must stay alive through
    // CMS_final.
    std::unique_ptr<BIO, int (*)(BIO *)> in(BIO_new_mem_buf(content.constData(), int(content.size())), BIO_free);
    if (!CMS_final(cms.get(), in.get(), nullptr, flags))
        fail(QStringLiteral("CMS_final"));
    unsigned char *der = nullptr;
    // i2d allocates der and returns its length. The bytes are copied into a QByteArray before the
    // buffer is freed.
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0)
        fail(QStringLiteral("i2d_CMS_ContentInfo"));
    const QByteArray out(reinterpret_cast<const char *>(der), n);
    OPENSSL_free(der);
    return out;
}

// Hands the file to the platform code as a file content source rather than loading it here, and
// writes the signature next to it.
void SignFile(const Identity &who, const QString &path, const SignRequest &req)
{
    WriteFile(path + QStringLiteral(".sig"), sign(who, qv::crypto::ContentSource::fromFile(path), req));
}

// Truncates any existing file and treats a short write as failure.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error(("cannot write " + path + ": " + f.errorString()).toStdString());
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + path + ": " + f.errorString()).toStdString());
    return f.readAll();
}

// Builds the PEM by hand from DER, with the base64 body as a single unwrapped line.
void WriteCertPem(const Certificate &cert, const QString &path)
{
    WriteFile(path, "-----BEGIN CERTIFICATE-----\n" + cert.der().toBase64() + "\n-----END CERTIFICATE-----\n");
}

void WriteKeyPem(const PrivateKey &key, const QString &path)
{
    WriteFile(path, key.toPkcs8Pem());
}

// Writes PKCS #8 PEM encrypted with AES-256-CBC. With a null callback, PEM takes password as the
// passphrase. The text is copied out of the memory BIO before the BIO is freed.
QByteArray EncryptedKeyPem(const PrivateKey &key, const char *password)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, key.pkey(), EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char *>(password));
    char *pem = nullptr;
    const long n = BIO_get_mem_data(bio, &pem);
    QByteArray out(pem, int(n));
    BIO_free(bio);
    return out;
}

// ---- TempStores ----

TempStores::TempStores()
    : m_oldMachine(qgetenv("ORVANE_MACHINE_DIR")), m_oldUser(qgetenv("ORVANE_USER_DIR")),
      m_hadMachine(qEnvironmentVariableIsSet("ORVANE_MACHINE_DIR")), m_hadUser(qEnvironmentVariableIsSet("ORVANE_USER_DIR"))
{
    // The old values and whether each was set are captured in the initializer list before anything
    // changes, so the destructor can restore them. Both folders must exist before either variable
    // is set.
    if (!m_machine.isValid() || !m_user.isValid())
        throw std::runtime_error("cannot make temporary store folders");
    // QFile::encodeName gives the path in the local 8-bit encoding that the environment expects.
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(m_machine.path()));
    qputenv("ORVANE_USER_DIR", QFile::encodeName(m_user.path()));
}

TempStores::~TempStores()
{
    restoreEnv("ORVANE_MACHINE_DIR", m_hadMachine, m_oldMachine);
    restoreEnv("ORVANE_USER_DIR", m_hadUser, m_oldUser);
}

// Paths end with a slash, ready for file names to be appended.
QString TempStores::machineDir() const
{
    return m_machine.path() + QLatin1Char('/');
}

QString TempStores::userDir() const
{
    return m_user.path() + QLatin1Char('/');
}

// Opens the store with creation allowed (true), then adds the certificate alone, or together with
// the key when one is given. Both a null store and a failed add throw with the last-error text.
void TempStores::add(qv::crypto::StoreLocation where, const QString &store, const Certificate &cert,
                     const PrivateKey &key) const
{
    qv::crypto::CertStore s = qv::crypto::CertStore::open(where, store, true);
    if (s.isNull() || !(key.isNull() ? s.add(cert) : s.addWithKey(cert, key)))
        throw std::runtime_error(qv::GetLastErrorSlot().text.toStdString());
}

// Calls pki(), so on first use installing the root also builds the whole test PKI.
void TempStores::installRoot(qv::crypto::StoreLocation where) const
{
    add(where, QStringLiteral("Root"), pki().root.cert);
}

// Closes stdin so a command waiting for input sees end of file. Failing to start within 10 s, or
// ending abnormally, returns -1; otherwise the process exit code is returned.
int RunOpenssl(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QStringList full = args;
    if (!full.isEmpty()) {
        // Both inserts go at index 1, the second one first, so {cms, -sign, ...} becomes {cms,
        // -engine, gost, -sign, ...}. An empty list is passed through unchanged.
        full.insert(1, QStringLiteral("gost"));
        full.insert(1, QStringLiteral("-engine"));
    }
    QProcess p;
    p.start(QStringLiteral("openssl"), full);
    if (!p.waitForStarted(10000))
        return -1;
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int OpensslSign(const Identity &who, const QString &path, bool attributes, QByteArray *err)
{
    // The certificate and the unencrypted key go into a temporary folder that is removed when this
    // function returns, after openssl has finished.
    QTemporaryDir pem;
    const QString cert = pem.filePath(QStringLiteral("signer.pem"));
    const QString key = pem.filePath(QStringLiteral("signer.key"));
    WriteCertPem(who.cert, cert);
    WriteKeyPem(who.key, key);
    QStringList args = {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"),
                        QStringLiteral("-md"), QString::fromLatin1(who.digest),
                        QStringLiteral("-signer"), cert, QStringLiteral("-inkey"), key,
                        QStringLiteral("-in"), path, QStringLiteral("-outform"), QStringLiteral("DER"),
                        QStringLiteral("-out"), path + QStringLiteral(".sig")};
    if (!attributes)
        args << QStringLiteral("-noattr");
    return RunOpenssl(args, nullptr, err);
}

int OpensslVerify(const QString &path, QByteArray *err)
{
    QTemporaryDir pem;
    const QString root = pem.filePath(QStringLiteral("root.pem"));
    WriteCertPem(pki().root.cert, root);
    // -purpose any turns off the key purpose check. The content output goes to /dev/null, so only
    // the exit code and stderr matter.
    return RunOpenssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                       QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), path + QStringLiteral(".sig"),
                       QStringLiteral("-content"), path, QStringLiteral("-CAfile"), root,
                       QStringLiteral("-purpose"), QStringLiteral("any"), QStringLiteral("-out"), QStringLiteral("/dev/null")},
                      nullptr, err);
}

} // namespace testpki
