// The model of the root-certificate window: authorities, their certificate files and the search
// of the two trusted root stores.
#include "rootca/SertWork_FRM.h"

#include "platform/base/qvException.h"
#include "platform/shell/qvProgramFolder.h"
#include "support/qvCommon.h"

#include <QDirIterator>

using namespace qv::capicom;

// Callers append relative paths such as "RootCA/..." directly, because the folder returned here
// already ends in one "/".
QString RootCAProgramFolder()
{
    return qv::IncludeTrailingChar(qv::shell::ProgramFolder(), QLatin1Char('/'));
}

QString CataloguePath()
{
    // For a program folder "C:/App" the catalogue is "C:/App/RootCA/ROOTCA.xml".
    return RootCAProgramFolder() + QStringLiteral("RootCA/ROOTCA.xml");
}

bool SameCertificate(ICertificate2 *A, ICertificate2 *B)
{
    // Each property of A is read before B's, and the first difference ends the comparison.
    {
        const QString a = A->SerialNumber();
        if (a != B->SerialNumber())
            return false;
    }
    {
        const QString a = A->SubjectName();
        if (a != B->SubjectName())
            return false;
    }
    {
        const int a = A->Version();
        if (a != B->Version())
            return false;
    }
    {
        const QString a = A->IssuerName();
        if (a != B->IssuerName())
            return false;
    }
    {
        const qv::TDateTime a = A->ValidFromDate();
        if (a != B->ValidFromDate())
            return false;
    }
    // This is reached only when every earlier property matched, so the valid-to date alone decides
    // the result.
    const qv::TDateTime a = A->ValidToDate();
    return a == B->ValidToDate();
}

// ---- TCAList ----

void TCAList::Create()
{
    // The base list is set up first. The machine store is opened before the user store, so a
    // failure opening the machine store leaves the user store unopened.
    qv::TqvCustomList::Create();
    FLMStore = CoStore::Create();
    FLMStore->Open(CAPICOM_LOCAL_MACHINE_STORE, QStringLiteral("Root"), CAPICOM_STORE_OPEN_READ_WRITE);
    FCUStore = CoStore::Create();
    FCUStore->Open(CAPICOM_CURRENT_USER_STORE, QStringLiteral("Root"), CAPICOM_STORE_OPEN_READ_WRITE);
}

TCAList::~TCAList()
{
    // Both store references are released here, machine first, before the base list is destroyed.
    FLMStore.reset();
    FCUStore.reset();
}

TCAInfo *TCAList::Items(int Index) const
{
    // The cast holds only because Add accepts nothing but TCAInfo.
    return static_cast<TCAInfo *>(qv::TqvCustomList::Items(Index));
}

int TCAList::Add(TCAInfo *Item)
{
    return qv::TqvCustomList::Add(Item);
}

namespace {

bool FoundIn(const TStore3Ref &store, ICertificate2 *cert)
{
    // The collection is asked for anew at every index: the store may change under the search.
    const int count = store->Certificates()->Count();
    // CAPICOM collections count from 1, so the indices run from 1 to count inclusive.
    for (int i = 1; i <= count; ++i) {
        const qv::Variant item = store->Certificates()->Item(i);
        // An item without ICertificate2 raises an error, which ends this search and the caller's
        // CertExist as well.
        auto *other = item.interfaceAs<ICertificate2>();
        if (!other)
            throw qv::EVariantError(QStringLiteral("Interface not supported"));
        if (SameCertificate(cert, other))
            return true;
    }
    return false;
}

} // namespace

bool TCAList::CertExist(TCertInfo *ACert)
{
    ICertificate2 *cert = ACert->Sert().get();
    // The user store is searched only when the machine store holds no equal certificate.
    return FoundIn(FLMStore, cert) || FoundIn(FCUStore, cert);
}

// ---- TCertList ----

TCertInfo *TCertList::Items(int Index) const
{
    return static_cast<TCertInfo *>(qv::TqvCustomList::Items(Index));
}

int TCertList::Add(TCertInfo *Item)
{
    return qv::TqvCustomList::Add(Item);
}

// ---- TCAInfo ----

TCAInfo::TCAInfo(TCAList *ACAList) : FCAList(ACAList)
{
    // The certificate list belongs to this authority and is freed in the destructor.
    FCertList = qv::TqvCustomList::New<TCertList>(true).release();
}

TCAInfo::~TCAInfo()
{
    qv::FreeObjectAndNil(FCertList);
}

void TCAInfo::LoadCerts()
{
    // Clearing first keeps a repeated call from adding each file twice.
    FCertList->Clear();
    // For ID 17 this is "<program folder>RootCA/CAFiles/17/Root/".
    const QString folder = RootCAProgramFolder() + QStringLiteral("RootCA/CAFiles/") + QString::number(FID)
        + QStringLiteral("/Root/");
    // Listing order as the file system gives it; hidden entries and folders are looked at too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // The extension starts at the last dot and is compared case-sensitively. "x.tar.cer" is
        // kept, "A.CER" is skipped, and a name without a dot gives an empty extension and is
        // skipped.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot < 0 ? QString() : name.mid(dot);
        if (ext != QLatin1String(".cer") && ext != QLatin1String(".crt"))
            continue;
        // Each file is loaded and searched before it is added. If LoadCert or the search throws,
        // the unique_ptr frees this entry and the list keeps the files added before it.
        auto info = std::make_unique<TCertInfo>(this);
        info->SetFileName(folder + name);
        info->LoadCert();
        info->UpdateSertExits();
        FCertList->Add(info.release());
    }
}

bool TCAInfo::HasNoExist() const
{
    // An authority with no certificate files counts as lacking one, so the "not installed" filter
    // shows it.
    if (FCertList->Count() == 0)
        return true;
    for (int i = 0; i < FCertList->Count(); ++i) {
        if (!FCertList->Items(i)->CertExist())
            return true;
    }
    return false;
}

void TCAInfo::InstallNoExit()
{
    for (int i = 0; i < FCertList->Count(); ++i) {
        TCertInfo *info = FCertList->Items(i);
        if (info->CertExist())
            continue;
        // Installation goes to the machine store only. The re-search that follows checks both
        // stores, so the flag reflects what the store really holds now.
        FCAList->FLMStore->Add(info->Sert());
        info->UpdateSertExits();
    }
}

// ---- TCertInfo ----

TCertInfo::TCertInfo(TCAInfo *ACAInfo) : FSert(CoCertificate::Create()), FCAInfo(ACAInfo) {}

void TCertInfo::LoadCert()
{
    // The certificate is loaded from the file with an empty password and zero flags.
    FSert->Load(FFileName, QString(), 0, 0);
}

void TCertInfo::UpdateSertExits()
{
    // The owning authority's list holds the two opened stores, so the search goes through it.
    FCertExist = FCAInfo->CAList()->CertExist(this);
}
