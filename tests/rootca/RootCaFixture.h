#pragma once
// A temporary program folder with its catalogue and certificate folders, and temporary stores.
#include "platform/crypto/CertStore.h"
#include "platform/shell/qvProgramFolder.h"
#include "rootca/SertWork_FRM.h"
#include "support/gui/qvDialogHost.h"
#include "support/pki/TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class RootCaTest : public ::testing::Test {
protected:
    QTemporaryDir prog;
    testpki::TempStores stores;
    const testpki::Pki &pki = testpki::pki();

    void SetUp() override { qv::shell::SetProgramFileNameForTests(prog.path() + "/Orvane"); }
    void TearDown() override { qv::shell::SetProgramFileNameForTests(QString()); }

    QString Prog(const QString &rel) const { return prog.path() + "/" + rel; }
    QString CaFolder(int id) const { return Prog("RootCA/CAFiles/" + QString::number(id) + "/Root/"); }

    // A root certificate file of an authority, in DER.
    QString PutCert(int id, const QString &name, const qv::crypto::Certificate &cert) const
    {
        QDir().mkpath(CaFolder(id));
        testpki::WriteFile(CaFolder(id) + name, cert.der());
        return CaFolder(id) + name;
    }

    void WriteCatalogue(const QByteArray &xml) const
    {
        QDir().mkpath(Prog("RootCA"));
        testpki::WriteFile(Prog("RootCA/ROOTCA.xml"), xml);
    }

    QString StoreRoot(qv::crypto::StoreLocation where) const
    {
        return qv::crypto::StoreDir(where, QStringLiteral("Root"));
    }

    // File names of a "Root" store folder, sorted.
    QStringList StoreFiles(qv::crypto::StoreLocation where) const
    {
        return QDir(StoreRoot(where)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                QDir::Name);
    }

    static QString Cer(const qv::crypto::Certificate &cert) { return cert.thumbprint() + ".cer"; }
};

// The same with the one root-certificate window and scripted answers to its dialogs.
class RootCaFormTest : public RootCaTest {
protected:
    qv::ScriptedDialogHost host;
    std::unique_ptr<TSertWorkFrm> form;

    void SetUp() override
    {
        RootCaTest::SetUp();
        form = std::make_unique<TSertWorkFrm>();
        SertWorkFrm = form.get();
    }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(host.unanswered.isEmpty());
        RootCaTest::TearDown();
    }
};
