#pragma once
// The registry reader of qvCommon (ReadRegistryString, GetAppPath) standing on the registry
// layer: each value as stored, its type and its raw bytes.
#include "support/qvCommon.h"

namespace qv {

// Reads through platform/registry with query rights only.
std::optional<RegistryValueData> ReadRegistryValueData(RegistryRoot root, const QString &keyPath,
                                                       const QString &valueName);
// Makes ReadRegistryValueData the module's reader (start-up of a program or library).
void InstallRegistryLayerReader();

} // namespace qv
