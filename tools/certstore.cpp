// certstore: lists, imports and removes the certificates (and private keys) of the machine's and
// the current user's certificate stores "MY", "Root" and "CA".
//
//   certstore list   [--machine|--user] STORE
//   certstore import [--machine|--user] STORE CERTFILE [KEYFILE] [--password-file FILE]
//   certstore import [--machine|--user] STORE PFXFILE [--password-file FILE]
//   certstore remove [--machine|--user] STORE THUMBPRINT
//
// The password of an encrypted key or a PKCS #12 file is read from --password-file, else asked on
// the terminal (no echo), else read as one line from standard input; never from the command line.
// Input files must be regular files of at most 1 MiB.
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Certificate.h"
#include "platform/crypto/CryptoContext.h"
#include "platform/crypto/CryptoError.h"
#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvDateTime.h"
#include "platform/base/qvLastError.h"
#include "platform/base/qvToolOptions.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

using namespace qv::crypto;

namespace {

// A command-line tool for the certificate stores. main() checks for help and unknown options, then
// sorts the arguments into the store location, an optional password file and positional words; the
// first positional word picks list, import or remove. Each command opens a CertStore and reports
// on standard output. Every failure is thrown as a Failure, caught only in main(), printed after
// "certstore: " and returned as the exit code. Certificate, key and password files pass through
// readFile(), and passwords through askPassword(); InitCryptoContext() runs before any command.
struct Failure {
    QString text;
    int code = 1;
};

// Shared by usage() and the help answer in main(); its first line is also what help and refusals
// show.
const char kUsage[] = "usage: certstore list   [--machine|--user] STORE\n"
                      "       certstore import [--machine|--user] STORE CERTFILE [KEYFILE] [--password-file FILE]\n"
                      "       certstore import [--machine|--user] STORE PFXFILE [--password-file FILE]\n"
                      "       certstore remove [--machine|--user] STORE THUMBPRINT\n"
                      "STORE is MY, Root or CA; --user is the default.\n";

// Goes to standard error; each caller then returns 2.
void usage()
{
    std::fputs(kUsage, stderr);
}

// Matches case-insensitively but returns the canonical spelling, so "root" and "ROOT" both open
// "Root"; any other name fails with exit code 2, as a usage error does.
QString canonicalStore(const QString &name)
{
    for (const char *known : {"MY", "Root", "CA"}) {
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(known);
    }
    throw Failure{QStringLiteral("unknown store \"%1\" (MY, Root or CA)").arg(name), 2};
}

// Certificates, keys and passwords are small: a device, a FIFO or a huge file is refused before
// it is read (opening does not wait for a FIFO's writer).
constexpr qint64 MaxInputSize = qv::MiB;

// Each refusal becomes its own message; ReadFailed leaves the switch, and the throw after it also
// covers any status the switch does not list.
QByteArray readFile(const QString &path)
{
    qv::BoundedFile file = qv::ReadBoundedFile(path, MaxInputSize);
    switch (file.status) {
    case qv::BoundedFile::Ok:
        return std::move(file.data);
    case qv::BoundedFile::OpenFailed:
        throw Failure{QStringLiteral("cannot open \"%1\": %2").arg(path, file.reason(MaxInputSize))};
    case qv::BoundedFile::NotRegular:
        throw Failure{QStringLiteral("\"%1\" is not a regular file").arg(path)};
    case qv::BoundedFile::TooLarge:
        throw Failure{QStringLiteral("\"%1\" is larger than 1 MiB").arg(path)};
    case qv::BoundedFile::ReadFailed:
        break;
    }
    throw Failure{QStringLiteral("cannot read \"%1\": %2").arg(path, file.reason(MaxInputSize))};
}

// A password is one line of at most 4 KiB, without its line break: standard input may be endless
// (/dev/zero) or one huge line, and is read no further than that.
constexpr qsizetype MaxPasswordLine = 4096;

// Reads one byte per call so that nothing after the line break is consumed. An interrupted read is
// retried, and end of input ends the line, so an empty input gives an empty password. Exactly 4096
// bytes followed by a line break pass; a 4097th byte fails.
QByteArray readPasswordLine()
{
    QByteArray line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{QStringLiteral("cannot read the password from standard input: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno)))};
        if (n == 0 || c == '\n')
            return line;
        if (line.size() == MaxPasswordLine)
            throw Failure{QStringLiteral("the password line on standard input is longer than 4 KiB")};
        line.append(c);
    }
}

// A password file gives only its first line, with every carriage return in it removed, so
// "secret\r\n" gives "secret". Standard input that is not a terminal is read as one line with no
// prompt. Only a terminal gets the prompt, with echo turned off while reading.
QByteArray askPassword(const QString &passwordFile, const QString &what)
{
    if (!passwordFile.isEmpty()) {
        QByteArray data = readFile(passwordFile);
        const int eol = data.indexOf('\n');
        return (eol >= 0 ? data.left(eol) : data).replace("\r", "");
    }
    if (!isatty(STDIN_FILENO))
        return readPasswordLine();
    std::fprintf(stderr, "Password for %s: ", qPrintable(what));
    termios old {};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    // Its destructor puts the terminal back and ends the prompt's line, including when
    // readPasswordLine() throws.
    struct Restore {
        const termios &old;
        ~Restore()
        {
            tcsetattr(STDIN_FILENO, TCSANOW, &old);
            std::fputc('\n', stderr);
        }
    } restore{old};
    return readPasswordLine();
}

// Turns the certificate's numeric date into local text through QDateTimeFromDateTime().
QString dateText(double value)
{
    return qv::QDateTimeFromDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Opens without creating anything. A missing store folder (ENOENT) lists as zero certificates; any
// other opendir() error fails. Each certificate prints a block marked when the store holds its
// private key, then a count line.
int list(StoreLocation where, const QString &name)
{
    const CertStore store = CertStore::open(where, name, false);
    if (store.isNull())
        throw Failure{QStringLiteral("cannot open store %1: %2").arg(StoreDir(where, name), qv::GetLastErrorSlot().text)};
    // A store never written is empty; one that cannot be listed is not.
    if (DIR *dir = ::opendir(QFile::encodeName(store.directory()).constData()))
        ::closedir(dir);
    else if (errno != ENOENT)
        throw Failure{QStringLiteral("cannot open store %1: %2").arg(store.directory(), QString::fromLocal8Bit(std::strerror(errno)))};
    const QList<Certificate> certs = store.certificates();
    for (const Certificate &c : certs) {
        std::printf("%s%s\n  Serial:  %s\n  Subject: %s\n  Issuer:  %s\n  Valid:   %s .. %s\n", qPrintable(c.thumbprint()),
                    store.hasPrivateKey(c) ? "  (private key)" : "", qPrintable(c.serialNumber()),
                    qPrintable(c.subjectName()), qPrintable(c.issuerName()), qPrintable(dateText(c.validFrom())),
                    qPrintable(dateText(c.validTo())));
    }
    std::printf("%lld certificate(s) in %s\n", static_cast<long long>(certs.size()), qPrintable(store.directory()));
    return 0;
}

// A PKCS #12 file: its certificate and key; null certificate when the data is not PKCS #12.
bool readPkcs12(const QByteArray &data, const QString &passwordFile, const QString &path, Certificate &cert,
                PrivateKey &key)
{
    // d2i_PKCS12 advances p; only the PKCS12 object is kept, in the guard below.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.constData());
    // Freed on every way out: asking for the password may throw.
    const std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, long(data.size())), PKCS12_free);
    // Not PKCS #12: the OpenSSL reason is taken and false returned, and import() then reports that
    // the file holds no certificate.
    if (!p12) {
        TakeOpenSslReason();
        return false;
    }
    QByteArray password;
    // An empty or absent password is tried first, so an unprotected file never prompts; if either
    // verifies, the password stays empty and PKCS12_parse gets nullptr.
    if (!PKCS12_verify_mac(p12.get(), "", 0) && !PKCS12_verify_mac(p12.get(), nullptr, 0))
        password = askPassword(passwordFile, path);
    // An empty answer skips this check and leaves PKCS12_parse to accept or refuse it.
    if (!password.isEmpty() && !PKCS12_verify_mac(p12.get(), password.constData(), int(password.size()))) {
        TakeOpenSslReason();
        throw Failure{QStringLiteral("wrong password for \"%1\"").arg(path)};
    }
    EVP_PKEY *pkey = nullptr;
    X509 *x509 = nullptr;
    const bool ok = PKCS12_parse(p12.get(), password.isEmpty() ? nullptr : password.constData(), &pkey, &x509, nullptr);
    if (!ok)
        throw Failure{SetLastErrorWithReason(QStringLiteral("cannot read the PKCS #12 file \"%1\"").arg(path))};
    cert = Certificate(x509);
    key = PrivateKey(pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return true;
}

// Everything is read and checked before the store is opened for writing, so a bad key, a mismatch
// or a key aimed at Root or CA leaves the store untouched.
int import(StoreLocation where, const QString &name, const QString &certFile, const QString &keyFile,
           const QString &passwordFile)
{
    const QByteArray certData = readFile(certFile);
    // A plain certificate comes first; only data that is not one is tried as PKCS #12.
    Certificate cert = Certificate::fromData(certData);
    PrivateKey key;
    if (cert.isNull() && !readPkcs12(certData, passwordFile, certFile, cert, key))
        throw Failure{QStringLiteral("\"%1\" holds no certificate").arg(certFile)};
    // A KEYFILE replaces any key taken from a PKCS #12 file.
    if (!keyFile.isEmpty()) {
        const QByteArray keyData = readFile(keyFile);
        // A password is asked only for key data containing "ENCRYPTED"; the same test picks the
        // error text.
        const QByteArray password = keyData.contains("ENCRYPTED") ? askPassword(passwordFile, keyFile) : QByteArray();
        key = PrivateKey::fromData(keyData, password);
        if (key.isNull()) {
            const QString why = qv::GetLastErrorSlot().text;
            throw Failure{keyData.contains("ENCRYPTED") ? QStringLiteral("wrong password for \"%1\"").arg(keyFile)
                                                        : QStringLiteral("\"%1\": %2").arg(keyFile, why)};
        }
    }
    if (!key.isNull() && !key.matches(cert))
        throw Failure{QStringLiteral("the private key does not match the certificate %1").arg(cert.thumbprint())};
    // Exit code 2: the store choice, not the files, is at fault.
    if (!key.isNull() && name != QLatin1String("MY"))
        throw Failure{QStringLiteral("private keys are kept in the store MY only"), 2};
    CertStore store = CertStore::open(where, name, true);
    if (store.isNull())
        throw Failure{QStringLiteral("cannot write store %1: %2").arg(StoreDir(where, name), qv::GetLastErrorSlot().text)};
    // With a key, the certificate and key are added together through addWithKey().
    if (!(key.isNull() ? store.add(cert) : store.addWithKey(cert, key)))
        throw Failure{QStringLiteral("cannot write store %1: %2").arg(store.directory(), qv::GetLastErrorSlot().text)};
    std::printf("imported %s%s into %s\n", qPrintable(cert.thumbprint()), key.isNull() ? "" : " with its private key",
                qPrintable(store.directory()));
    return 0;
}

// Opens with creation allowed; whether the thumbprint exists is left to store.remove(), whose
// false becomes the error.
int remove(StoreLocation where, const QString &name, const QString &thumbprint)
{
    CertStore store = CertStore::open(where, name, true);
    if (store.isNull())
        throw Failure{QStringLiteral("cannot write store %1: %2").arg(StoreDir(where, name), qv::GetLastErrorSlot().text)};
    if (!store.remove(thumbprint))
        throw Failure{QStringLiteral("cannot remove %1 from %2: %3").arg(thumbprint, store.directory(), qv::GetLastErrorSlot().text)};
    // The thumbprint is echoed in upper case whatever case was typed.
    std::printf("removed %s from %s\n", qPrintable(thumbprint.toUpper()), qPrintable(store.directory()));
    return 0;
}

} // namespace

// Help and unknown options are handled before any other parsing. The option list names
// --password-file as taking a value and --machine and --user as flags; a returned value is the
// exit code.
int main(int argc, char **argv)
{
    const QStringList args = qv::ToolArguments(argc, argv);
    if (const std::optional<int> rc =
            qv::AnswerHelpOrRefuse(args, {kUsage, {QStringLiteral("--password-file")},
                                          {QStringLiteral("--machine"), QStringLiteral("--user")}}))
        return *rc;
    StoreLocation where = StoreLocation::CurrentUser;
    QString passwordFile;
    QStringList positional;
    // Options may appear anywhere; of --machine and --user the last one wins. A final
    // --password-file without a value falls through to the positional words.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--machine"))
            where = StoreLocation::LocalMachine;
        else if (args[i] == QLatin1String("--user"))
            where = StoreLocation::CurrentUser;
        else if (args[i] == QLatin1String("--password-file") && i + 1 < args.size())
            passwordFile = args[++i];
        else
            positional << args[i];
    }
    // Fewer than two positional words cannot name a command and a store: usage, exit code 2.
    if (positional.size() < 2) {
        usage();
        return 2;
    }
    InitCryptoContext();
    try {
        const QString command = positional[0];
        // The store is checked before the command, so "frob root" and "list nosuch" both fail here
        // with code 2 from canonicalStore.
        const QString store = canonicalStore(positional[1]);
        // Each command needs an exact positional count: list 2, import 3 or 4 (an optional
        // KEYFILE), remove 3.
        if (command == QLatin1String("list") && positional.size() == 2)
            return list(where, store);
        if (command == QLatin1String("import") && (positional.size() == 3 || positional.size() == 4))
            return import(where, store, positional[2], positional.value(3), passwordFile);
        if (command == QLatin1String("remove") && positional.size() == 3)
            return remove(where, store, positional[2]);
        // An unknown command or a wrong count, for example "list MY extra", ends with usage and
        // exit code 2.
        usage();
        return 2;
    } catch (const Failure &f) {
        std::fprintf(stderr, "certstore: %s\n", qPrintable(f.text));
        return f.code;
    }
}
