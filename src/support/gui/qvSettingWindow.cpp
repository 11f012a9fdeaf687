// The settings store's window placement, kept apart so that the store itself needs no widgets.
#include "support/gui/qvCommonGui.h"
#include "support/qvSetting.h"

namespace qv {

void TqvSettingManager::SaveWindowPosition(const QString &ASection, const QString &AName, const QWidget *AHandle)
{
    SetValue(ASection, AName, Variant(GetWindowPlacementText(AHandle)));
}

void TqvSettingManager::LoadWindowPosition(const QString &ASection, const QString &AName, QWidget *AHandle) const
{
    if (const TqvSetting *setting = Find(ASection, AName))
        SetWindowPlacementText(AHandle, setting->Value().toString(), true);
}

} // namespace qv
