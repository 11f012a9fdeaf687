// Writes the seeds that hold signatures (made here at build time, never committed): detached
// signatures of the fuzz content in their several forms, and archives whose entries are signed.
//   fuzz_seeds <folder>   ->  <folder>/cms/*, <folder>/zip/*
#include "fuzz_content.h"
#include "support/pki/TestPki.h"
#include "support/zip/TestZip.h"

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
        // Both store folders lie inside the temporary folder and are set before pki() is called
        // below.
        qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(stores.path() + "/machine"));
        qputenv("ORVANE_USER_DIR", QFile::encodeName(stores.path() + "/user"));
        // The argument's bytes become a path by the local file name encoding.
        const QString out = QFile::decodeName(argv[1]);
        const QString cms = out + "/cms/";
        const QString zip = out + "/zip/";
        QDir().mkpath(cms);
        QDir().mkpath(zip);
        const Pki &p = pki();
        const QByteArray content(orvane_fuzz::SignedContent);
        // Each request changes one thing from the default: PEM output, signed attributes, the root
        // added to the certificates, or no certificates at all.
        SignRequest pem;
        pem.format = Format::Pem;
        SignRequest attributes;
        attributes.attributes = true;
        SignRequest withRoot;
        withRoot.extraCertificates = {p.root.cert};
        SignRequest noCertificates;
        noCertificates.noCertificates = true;

        // The seeds span both GOST keys and RSA; other-content.der signs other bytes, so its
        // digest comparison fails.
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
        // The same kind of signature again, as plain Base64 text without PEM framing.
        WriteFile(cms + "bare-base64.txt", SignBytes(p.gost2001, content).toBase64());

        // One signature of the fuzz content serves as the .sig entry of every archive.
        const QByteArray sig = SignBytes(p.gost2001, content);
        using testzip::Entry;
        using testzip::Names;
        const QString cp866 = QStringLiteral("Проверка.txt");
        // b.txt has no .sig entry, so the fuzz target skips it.
        testzip::WriteZip(zip + "signed.zip", {Entry::stored("a.txt", content), Entry::stored("a.txt.sig", sig),
                                               Entry::stored("b.txt", "unsigned")});
        // A folder entry, a deflated entry, and a signature name that differs from its entry only
        // in case.
        testzip::WriteZip(zip + "folders.zip", {Entry::stored("dir/", {}), Entry::deflated("dir/c.txt", content),
                                                Entry::stored("DIR/C.TXT.SIG", sig)});
        // Entry names stored in CP866, here a Cyrillic name.
        testzip::WriteZip(zip + "cp866.zip", {Entry::stored(cp866, content, Names::Cp866),
                                              Entry::stored(cp866 + ".sig", sig, Names::Cp866)});
        // A .sig entry that is no signature; the next archive pairs a real signature with changed
        // content.
        testzip::WriteZip(zip + "bad-signature.zip", {Entry::stored("d.txt", content),
                                                      Entry::stored("d.txt.sig", "not a signature")});
        testzip::WriteZip(zip + "other-content.zip", {Entry::stored("e.txt", "changed"), Entry::stored("e.txt.sig", sig)});
    } catch (const std::exception &e) {
        // Any exception from making or writing a seed ends the program with status 1 and its text.
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
