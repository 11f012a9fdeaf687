#pragma once
// References to the CAPICOM objects that result records hold.
#include "platform/capicom/Capicom.h"

using TSignedDataRef = qv::IntfRef<qv::capicom::ISignedData>;
using TCertificateRef = qv::IntfRef<qv::capicom::ICertificate2>;
