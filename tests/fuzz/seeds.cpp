// Writes the seeds that hold signatures (made here at build time, never committed): detached
// signatures of the fuzz content in their several forms, and archives whose entries are signed.
//   fuzz_seeds <folder>   ->  <folder>/cms/*, <folder>/zip/*
#include "fuzz_content.h"
#include "support/pki/TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

using namespace testpki;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    try {
        QTemporaryDir stores;  // the PKI touches no real store
        qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(stores.path() + "/machine"));
        qputenv("ORVANE_USER_DIR", QFile::encodeName(stores.path() + "/user"));
        const QString out = QFile::decodeName(argv[1]);
        const QString cms = out + "/cms/";
        const QString zip = out + "/zip/";
        QDir().mkpath(cms);
        QDir().mkpath(zip);
        const Pki &p = pki();
        const QByteArray content(orvane_fuzz::SignedContent);
        SignRequest pem;
        pem.format = Format::Pem;
        SignRequest attributes;
        attributes.attributes = true;
        SignRequest withRoot;
        withRoot.extraCertificates = {p.root.cert};
        SignRequest noCertificates;
        noCertificates.noCertificates = true;

        WriteFile(cms + "gost2001.der", SignBytes(p.gost2001, content));
        WriteFile(cms + "gost2012.der", SignBytes(p.gost2012, content));
        WriteFile(cms + "rsa.pem", SignBytes(p.rsa, content, pem));
        WriteFile(cms + "attributes.der", SignBytes(p.gost2001, content, attributes));
        WriteFile(cms + "with-root.der", SignBytes(p.gost2001, content, withRoot));
        WriteFile(cms + "no-certificates.der", SignBytes(p.gost2001, content, noCertificates));
        WriteFile(cms + "rich-subject.der", SignBytes(p.rich, content));
        WriteFile(cms + "expired.der", SignBytes(p.expired, content));
        WriteFile(cms + "two-signers.der", SignBytesByAll({&p.gost2001, &p.rsa}, content));
        WriteFile(cms + "other-content.der", SignBytes(p.gost2001, "other content"));
        WriteFile(cms + "bare-base64.txt", SignBytes(p.gost2001, content).toBase64());

        const QByteArray sig = SignBytes(p.gost2001, content);
        WriteZip(zip + "signed.zip", {{"a.txt", content, {}}, {"a.txt.sig", sig, {}}, {"b.txt", "unsigned", {}}});
        WriteZip(zip + "folders.zip", {{"dir/", {}, {}}, {"dir/c.txt", content, {}}, {"DIR/C.TXT.SIG", sig, {}}});
        WriteZip(zip + "cp866.zip", {{QString(), content, "\x8f\xe0\xae\xa2\xa5\xe0\xaa\xa0.txt"},
                                     {QString(), sig, "\x8f\xe0\xae\xa2\xa5\xe0\xaa\xa0.txt.sig"}});
        WriteZip(zip + "bad-signature.zip", {{"d.txt", content, {}}, {"d.txt.sig", "not a signature", {}}});
        WriteZip(zip + "other-content.zip", {{"e.txt", "changed", {}}, {"e.txt.sig", sig, {}}});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
