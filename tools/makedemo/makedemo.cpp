// Makes the demo folder: files signed with GOST 2001 (GOST R 34.11-94), GOST 2012 (Streebog)
// and RSA by a demo CA whose root is not trusted yet, one file changed after signing, one without
// a companion, one signed with an expired certificate, a signature carrying several certificates,
// a subfolder, and a ZIP archive with signed entries, an unsigned one and a mismatching one.
// With a program folder, it also writes the catalogue of root certificates beside the program: the
// demo CA (not trusted yet) and a partner CA, whose root it leaves next to the demo folder for the
// demo script to put into the machine's store.
// Usage: orvane_makedemo <folder> [<program folder>]
#include "support/pki/TestPki.h"
#include "support/zip/TestZip.h"
#include "platform/base/qvToolOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>
#include <exception>

namespace {

const char kUsage[] =
    "usage: orvane_makedemo <folder> [<program folder>]\n"
    "Writes the demo's signed files into <folder> and, with <program folder>, the catalogue of root\n"
    "certificates into <program folder>/RootCA and the partner CA's root beside <folder>.\n";

QByteArray Text(const char *utf8)
{
    return QByteArray(utf8) + "\n";
}

void WriteCatalogue(const QString &programFolder, const QString &demoFolder)
{
    const testpki::Pki &pki = testpki::pki();
    const testpki::Identity partner = testpki::MakeRoot(QStringLiteral("Orvane Partner Root CA"), 0x1101);
    const QString rootCA = programFolder + "/RootCA/";
    QDir(rootCA + "CAFiles").removeRecursively();
    QDir().mkpath(rootCA + "CAFiles/1/Root");
    QDir().mkpath(rootCA + "CAFiles/2/Root");
    testpki::WriteFile(rootCA + "CAFiles/1/Root/orvane-test-root.cer", pki.root.cert.der());
    testpki::WriteCertPem(partner.cert, rootCA + "CAFiles/2/Root/partner-root.crt");
    testpki::WriteFile(rootCA + "ROOTCA.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<RootCA DateUpdate=\"13.12.2026 10:00:00\">\n"
                       "  <CAInfo ID=\"1\" NAME=\"Демонстрационный УЦ «Орвейн»\" TOWN=\"Москва\" STATUS=\"1\"/>\n"
                       "  <CAInfo ID=\"2\" NAME=\"УЦ-партнёр\" TOWN=\"Санкт-Петербург\" STATUS=\"1\"/>\n"
                       "</RootCA>\n");
    testpki::WriteCertPem(partner.cert, QDir(demoFolder).absoluteFilePath("../Корневой сертификат партнёра.cer"));
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {kUsage, {}}))
        return *rc;
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    try {
        QDir().mkpath(folder + "/Подпапка");
        const testpki::Pki &pki = testpki::pki();
        auto file = [&](const QString &name, const QByteArray &data) {
            const QString path = folder + "/" + name;
            testpki::WriteFile(path, data);
            return path;
        };
        auto signedFile = [&](const testpki::Identity &who, const QString &name, const QByteArray &data,
                              const testpki::SignRequest &req = {}) {
            testpki::SignFile(who, file(name, data), req);
        };

        signedFile(pki.gost2001, "Договор ГОСТ 2001.txt", Text("Договор поставки № 17, подписан ГОСТ Р 34.10-2001 / 34.11-94."));
        signedFile(pki.gost2012, "Отчёт ГОСТ 2012.txt", Text("Квартальный отчёт, подписан ГОСТ Р 34.10-2012 / Стрибог-256."));
        signedFile(pki.rsa, "Invoice RSA.txt", Text("Invoice 2026-12, signed with RSA / SHA-256."));
        signedFile(pki.gost2001, "Изменён после подписи.txt", Text("Исходный текст."));
        file("Изменён после подписи.txt", Text("Текст, изменённый после подписи."));
        file("Без подписи.txt", Text("У этого файла нет файла подписи."));
        signedFile(pki.expired, "Просроченный сертификат.txt", Text("Подписан сертификатом, срок которого истёк в 2015 году."));
        testpki::SignRequest chain;
        chain.extraCertificates = {pki.root.cert};
        signedFile(pki.rich, "Несколько сертификатов.txt", Text("Подпись несёт сертификат подписавшего и корневой сертификат ЦС."), chain);
        signedFile(pki.gost2001, "Подпапка/Вложенный документ.txt", Text("Файл во вложенной папке."));

        const QByteArray act = Text("Акт сверки, запись архива.");
        const QByteArray plan = Text("План работ, запись архива.");
        const QByteArray other = Text("Запись, подпись которой сделана для другого текста.");
        using testzip::Entry;
        testzip::WriteZip(folder + "/Архив документов.zip", {
            Entry::deflated("Акт сверки.txt", act),
            Entry::deflated("Акт сверки.txt.sig", testpki::SignBytes(pki.gost2001, act)),
            Entry::deflated("План работ.txt", plan),
            Entry::deflated("ПЛАН РАБОТ.TXT.SIG", testpki::SignBytes(pki.gost2012, plan)),
            Entry::deflated("Без подписи.txt", Text("Запись архива без подписи.")),
            Entry::deflated("Не совпадает.txt", other),
            Entry::deflated("Не совпадает.txt.sig", testpki::SignBytes(pki.gost2001, Text("Совсем другой текст."))),
        });
        // The root of the demo CA, for installing it later; it is in no store yet.
        testpki::WriteCertPem(pki.root.cert, QDir(folder).absoluteFilePath("../Корневой сертификат ЦС.cer"));
        if (argc == 3)
            WriteCatalogue(QDir(QString::fromLocal8Bit(argv[2])).absolutePath(), folder);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvane_makedemo: %s\n", e.what());
        return 1;
    }
    QTextStream(stdout) << "Demo files: " << folder << "\n";
    return 0;
}
