/*
 * Reads one registry value through the registry layer and hands that reader to qvCommon through
 * SetRegistryValueReader. An unknown root, a key that will not open or a failed query each give an
 * empty optional rather than an error.
 */
#include "support/qvRegistryReader.h"

#include "platform/registry/Registry.h"

namespace qv {

namespace {

reg::HKEY rootKey(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::ClassesRoot: return reg::HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentUser: return reg::HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return reg::HKEY_LOCAL_MACHINE;
    }
    // Reached only for a value outside the three enumerators; the null key makes the caller return
    // nothing.
    return nullptr;
}

} // namespace

std::optional<RegistryValueData> ReadRegistryValueData(RegistryRoot root, const QString &keyPath,
                                                       const QString &valueName)
{
    const reg::HKEY predefined = rootKey(root);
    if (!predefined)
        return std::nullopt;
    reg::HKEY key = nullptr;
    if (reg::RegOpenKeyEx(predefined, keyPath, 0, reg::KEY_QUERY_VALUE, &key) != reg::ERROR_SUCCESS)
        return std::nullopt;
    RegistryValueData value;
    reg::DWORD type = 0;
    const reg::LONG status = reg::RegQueryValue(key, valueName, &type, &value.data);
    // The key is closed before the status is checked, so the handle is released on a failed query
    // as well.
    reg::RegCloseKey(key);
    if (status != reg::ERROR_SUCCESS)
        return std::nullopt;
    value.type = type;
    return value;
}

void InstallRegistryLayerReader()
{
    SetRegistryValueReader(&ReadRegistryValueData);
}

} // namespace qv
