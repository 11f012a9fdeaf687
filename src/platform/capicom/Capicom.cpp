/*
 * CAPICOM-style certificate, store, signed-data and utility objects built on the crypto layer,
 * with every failure sent through raise as an EOleException. Each Certificate accessor goes
 * through loaded(), so an object that was never loaded raises instead of returning empty values.
 * Store remembers whether its open mode allowed writing, and Add checks that flag. SignedData
 * hands its content source to a DetachedVerifier and records whether that source is a device.
 * KeepCertificatesOnly copies the message's certificates and drops the message; the next Verify
 * clears that copy.
 */
#include "platform/capicom/Capicom.h"

#include "platform/base/qvLastError.h"

namespace qv::capicom {

namespace {

// A function-local static, so one hook is shared by all Certificate objects and exists from its
// first use.
Certificate::DisplayHook &displayHook()
{
    static Certificate::DisplayHook hook;
    return hook;
}

// An empty text, such as an empty last-error slot, is replaced by a generic message, so the
// exception always carries some text.
[[noreturn]] void raise(const QString &text)
{
    throw EOleException(text.isEmpty() ? QStringLiteral("Ошибка криптографической операции") : text);
}

} // namespace

// ---- Certificate ----

void Certificate::SetDisplayHook(DisplayHook hook)
{
    displayHook() = std::move(hook);
}

const crypto::Certificate &Certificate::loaded() const
{
    if (m_cert.isNull())
        raise(QStringLiteral("Сертификат не загружен"));
    return m_cert;
}

// The password, key storage flag and key location are ignored. m_cert is replaced only on success,
// so a failed Load keeps any certificate loaded earlier.
void Certificate::Load(const QString &fileName, const QString &, int, int)
{
    crypto::Certificate cert = crypto::Certificate::fromFile(fileName);
    if (cert.isNull())
        raise(QStringLiteral("Ошибка загрузки сертификата \"%1\": %2").arg(fileName, GetLastErrorSlot().text));
    m_cert = cert;
}

QString Certificate::SerialNumber() const
{
    return loaded().serialNumber();
}

QString Certificate::SubjectName() const
{
    return loaded().subjectName();
}

QString Certificate::IssuerName() const
{
    return loaded().issuerName();
}

// The layer's version plus one: a stored 2 reports 3.
int Certificate::Version() const
{
    return loaded().version() + 1;
}

TDateTime Certificate::ValidFromDate() const
{
    return loaded().validFrom();
}

TDateTime Certificate::ValidToDate() const
{
    return loaded().validTo();
}

QString Certificate::Thumbprint() const
{
    return loaded().thumbprint();
}

void Certificate::Display() const
{
    // loaded() runs before the hook check, so an unloaded certificate raises "not loaded" even
    // when no hook is set.
    const crypto::Certificate &cert = loaded();
    if (!displayHook())
        raise(QStringLiteral("Просмотр сертификата недоступен"));
    displayHook()(cert);
}

// ---- Certificates ----

IntfRef<Certificate> Certificates::ItemCertificate(int index) const
{
    // Indexes are 1-based. With 3 certificates, index 3 reads m_certs[2], while 0 and 4 raise.
    // Each call wraps a new Certificate object around the stored handle.
    if (index < 1 || index > m_certs.size())
        raise(QStringLiteral("Индекс вне диапазона коллекции сертификатов (%1)").arg(index));
    return IntfRef<Certificate>(new Certificate(m_certs[index - 1]));
}

Variant Certificates::Item(int index) const
{
    // The Variant takes its own reference before the temporary IntfRef is released at the end of
    // the statement, so the certificate object stays alive inside the variant.
    return Variant(static_cast<IInterface *>(ItemCertificate(index).get()));
}

// ---- Store ----

void Store::Open(int location, const QString &name, int mode)
{
    // Closing first means a failed open leaves the store closed and not writable, instead of
    // keeping the previous store.
    Close();
    // A memory store ignores the name and the mode and is always writable.
    if (location == CAPICOM_MEMORY_STORE) {
        m_store = crypto::CertStore::memory();
        m_writable = true;
        return;
    }
    if (location != CAPICOM_LOCAL_MACHINE_STORE && location != CAPICOM_CURRENT_USER_STORE)
        raise(QStringLiteral("Неподдерживаемое расположение хранилища сертификатов (%1)").arg(location));
    const auto where = crypto::StoreLocation(location);
    // Only the low two bits choose the access; for example, mode 6 gives access 2.
    const int access = mode & 3;
    const bool write = access == CAPICOM_STORE_OPEN_READ_WRITE || access == CAPICOM_STORE_OPEN_MAXIMUM_ALLOWED;
    m_store = crypto::CertStore::open(where, name, write);
    // The store is writable only when it was actually opened for writing.
    m_writable = write && !m_store.isNull();
    // For maximum-allowed access, a refused write open is retried read-only, and m_writable stays
    // false.
    if (m_store.isNull() && access == CAPICOM_STORE_OPEN_MAXIMUM_ALLOWED)
        m_store = crypto::CertStore::open(where, name, false);
    if (m_store.isNull())
        raise(GetLastErrorSlot().text);
}

IntfRef<Certificates> Store::Certificates() const
{
    if (m_store.isNull())
        raise(QStringLiteral("Хранилище сертификатов не открыто"));
    return IntfRef<qv::capicom::Certificates>(new qv::capicom::Certificates(m_store.certificates()));
}

void Store::Add(Certificate *cert)
{
    if (m_store.isNull())
        raise(QStringLiteral("Хранилище сертификатов не открыто"));
    if (!cert || cert->handle().isNull())
        raise(QStringLiteral("Сертификат не загружен"));
    if (!m_writable)
        raise(QStringLiteral("Хранилище сертификатов открыто только для чтения"));
    if (!m_store.add(cert->handle()))
        raise(GetLastErrorSlot().text);
}

void Store::Add(const IntfRef<Certificate> &cert)
{
    Add(cert.get());
}

void Store::Close()
{
    // After Close, Certificates and Add raise "not open".
    m_store.close();
    m_writable = false;
}

// ---- SignedData ----

void SignedData::SetContent(const QByteArray &bytes)
{
    m_verifier.setContent(crypto::ContentSource::fromBytes(bytes));
    m_deviceSource = false;
}

void SignedData::SetContentFile(const QString &path)
{
    m_verifier.setContent(crypto::ContentSource::fromFile(path));
    m_deviceSource = false;
}

void SignedData::SetContentDevice(QIODevice *device)
{
    m_verifier.setContent(crypto::ContentSource::fromDevice(device));
    m_deviceSource = true;
}

void SignedData::ReleaseContentDevice()
{
    // Only a device source is forgotten; a bytes or file source stays usable for another Verify.
    if (m_deviceSource)
        m_verifier.forgetContentSource();
    m_deviceSource = false;
}

QByteArray SignedData::Content() const
{
    return m_verifier.content().bytes();
}

void SignedData::Verify(const QByteArray &signedMessage, bool detached, int flag)
{
    if (!detached)
        raise(QStringLiteral("Поддерживается только проверка отсоединенной подписи"));
    // Clears the kept certificate copy, so Certificates() reads the newly verified message.
    m_certificatesOnly = false;
    m_certificates.clear();
    const crypto::VerifyResult r = m_verifier.verify(
        signedMessage, flag == CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE ? crypto::VerifySignatureAndCertificate
                                                                         : crypto::VerifySignatureOnly);
    // A short read is thrown as EReadError instead of EOleException, so callers can tell it apart.
    if (r.readError)
        throw EReadError(r.error);
    if (!r.ok)
        raise(r.error);
}

IntfRef<Certificates> SignedData::Certificates() const
{
    return IntfRef<qv::capicom::Certificates>(new qv::capicom::Certificates(
        m_certificatesOnly ? m_certificates : message().certificatesSignerFirst()));
}

void SignedData::KeepCertificatesOnly()
{
    // A second call does nothing, because the message has already been forgotten and reading it
    // again would give no certificates.
    if (m_certificatesOnly)
        return;
    QList<crypto::Certificate> kept;
    for (const crypto::Certificate &cert : message().certificatesSignerFirst())
        kept << cert.shared();
    m_certificates = kept;
    m_certificatesOnly = true;
    // The message is dropped only after its certificates have been copied.
    m_verifier.forgetMessage();
}

// ---- Utilities ----

QByteArray Utilities::ByteArrayToBinaryString(const Variant &byteArray) const
{
    // An Empty variant gives empty bytes. Any other failure of toByteArray that is a qv::Exception
    // is raised again as an EOleException with the same text.
    try {
        if (byteArray.isEmpty())
            return QByteArray();
        return byteArray.toByteArray();
    } catch (const Exception &e) {
        raise(e.message());
    }
}

} // namespace qv::capicom
