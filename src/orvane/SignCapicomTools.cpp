#include "orvane/SignCapicomTools.h"

#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvException.h"
#include "platform/crypto/CryptoContext.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

using qv::IntfRef;
using namespace qv::capicom;

namespace {

int moduleCounter = 0;

QString cannotOpen(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Cannot open file \"%1\". %2").arg(QFileInfo(fileName).absoluteFilePath(), reason);
}

// A named pipe or a device is never read, even one swapped in during the check: reading it would
// block the check until someone writes to it.
void openForReading(QFile &file)
{
    QString reason;
    if (!qv::OpenRegularFile(file, reason))
        throw qv::EFOpenError(cannotOpen(file.fileName(), reason));
}

// A file whose every read asks the hook first; a refusal fails that read and every later one.
class HookedFile : public QFile {
public:
    HookedFile(const QString &name, std::function<bool()> hook) : QFile(name), m_hook(std::move(hook)) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_hook && !m_stopped) {
            // Called from inside the CMS layer's C code: nothing may be thrown through it.
            try {
                m_stopped = !m_hook();
            } catch (...) {
                m_stopped = true;
            }
        }
        if (m_stopped) {
            setErrorString(QStringLiteral("чтение прервано"));
            return -1;
        }
        return QFile::readData(data, maxSize);
    }

private:
    std::function<bool()> m_hook;
    bool m_stopped = false;
};

[[noreturn]] void signatureTooLarge(qint64 size)
{
    throw qv::EReadError(QStringLiteral("Файл подписи слишком велик: %1 байт (допускается не более %2)")
                             .arg(size).arg(MaxSignatureSize));
}

// Reads the whole signature from position 0; refuses an oversized one before reading it.
// A sequential device (an unpacked archive entry) is read to its end, up to the same limit.
TArrayOfByte readSignature(QIODevice &device)
{
    if (device.isSequential()) {
        TArrayOfByte bytes;
        char buf[65536];
        qint64 n;
        while ((n = device.read(buf, sizeof buf)) > 0) {
            if (bytes.size() + n > MaxSignatureSize)
                signatureTooLarge(bytes.size() + n);
            bytes.append(buf, n);
        }
        if (n < 0)
            throw qv::EReadError(QStringLiteral("Stream read error"));
        return bytes;
    }
    device.seek(0);
    const qint64 size = device.size();
    if (size > MaxSignatureSize)
        signatureTooLarge(size);
    TArrayOfByte bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 n = device.read(bytes.data() + done, size - done);
        if (n <= 0)
            throw qv::EReadError(QStringLiteral("Stream read error"));
        done += n;
    }
    return bytes;
}

// The content device is read during the two calls only; the object outlives it.
struct ContentDeviceGuard {
    SignedData &data;
    ContentDeviceGuard(SignedData &d, QIODevice *device) : data(d) { data.SetContentDevice(device); }
    ~ContentDeviceGuard() { data.ReleaseContentDevice(); }
};

// Flag 1 (its failure is the warning), then flag 0, which decides. The content is hashed once.
void verifyTwice(SignedData &data, QIODevice *content, const TArrayOfByte &signature, QString &warningText)
{
    IntfRef<IUtilities> utilities = CoUtilities::Create();
    const QByteArray message = utilities->ByteArrayToBinaryString(ByteArrayToVariant(signature));
    ContentDeviceGuard guard(data, content);
    try {
        data.Verify(message, true, CAPICOM_VERIFY_SIGNATURE_AND_CERTIFICATE);
    } catch (const qv::EOleException &e) {
        warningText = e.message();
    }
    data.Verify(message, true, CAPICOM_VERIFY_SIGNATURE_ONLY);
}

} // namespace

qv::Variant ByteArrayToVariant(const TArrayOfByte &bytes)
{
    return qv::Variant::fromByteArray(bytes);
}

void VerifyDetachedFile(IntfRef<ISignedData> &signedData, const QString &fileName, QString &errorText,
                        QString &warningText, std::function<bool()> readHook)
{
    signedData = CoSignedData::Create();
    try {
        HookedFile content(fileName, std::move(readHook));
        openForReading(content);
        QFile sigFile(fileName + QStringLiteral(".sig"));
        openForReading(sigFile);
        const TArrayOfByte signature = readSignature(sigFile);
        sigFile.close();
        verifyTwice(*signedData.get(), &content, signature, warningText);
        signedData->KeepCertificatesOnly();
    } catch (const qv::Exception &e) {
        signedData.reset();
        errorText = e.message();
    }
}

void VerifyDetachedStreams(IntfRef<ISignedData> &signedData, QIODevice *content, QIODevice *signature,
                           QString &errorText, QString &warningText)
{
    signedData = CoSignedData::Create();
    try {
        if (!content || !signature || !content->isOpen() || !signature->isOpen())
            throw qv::EReadError(QStringLiteral("Stream read error"));
        verifyTwice(*signedData.get(), content, readSignature(*signature), warningText);
        signedData->KeepCertificatesOnly();
    } catch (const qv::Exception &e) {
        signedData.reset();
        errorText = e.message();
    }
}

void SignCapicomToolsInitialize()
{
    if (moduleCounter++ == 0)
        qv::crypto::InitCryptoContext();
}

void SignCapicomToolsFinalize()
{
    if (moduleCounter > 0 && --moduleCounter == 0)
        qv::crypto::DoneCryptoContext();
}
