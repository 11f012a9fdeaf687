#pragma once
// Verification of one detached signature (a file and its ".sig" companion, or two streams)
// through the SignedData object, and the module's start-up and shut-down of the crypto context.
#include "platform/base/qvInterface.h"
#include "platform/base/qvVariant.h"
#include "platform/capicom/Capicom.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// A dynamic array of bytes.
using TArrayOfByte = QByteArray;

// The largest ".sig" that is read; a bigger one is refused without reading it.
constexpr qint64 MaxSignatureSize = 16 * 1024 * 1024;

// Verifies the file `fileName` against `fileName + ".sig"`. On success `signedData` holds the
// SignedData object and `errorText` is left as passed; `warningText` gets the complaint of the
// signature-and-certificate check when only that failed. On failure `signedData` is released and
// `errorText` holds the reason. The content is streamed and hashed once; `readHook`, when given,
// is called before each read of it (e.g. to process window messages), and returning false stops
// the read: the verification fails.
void VerifyDetachedFile(qv::IntfRef<qv::capicom::ISignedData> &signedData, const QString &fileName,
                        QString &errorText, QString &warningText, std::function<bool()> readHook = {});
// The same for a content stream and a signature stream, both read from position 0; the streams
// stay open and belong to the caller.
void VerifyDetachedStreams(qv::IntfRef<qv::capicom::ISignedData> &signedData, QIODevice *content,
                           QIODevice *signature, QString &errorText, QString &warningText);
// A variant array of bytes, bounds 0..size-1.
qv::Variant ByteArrayToVariant(const TArrayOfByte &bytes);

// Module start-up and shut-down: the process's crypto context (once each, counted).
void SignCapicomToolsInitialize();
void SignCapicomToolsFinalize();
