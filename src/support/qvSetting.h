#pragma once
// The settings store: values addressed by section and name (both without regard to case),
// kept in insertion order and moved to and from an ini file (qvIniFile.h).
//
// A settings file that exists but cannot be read makes Load(fileName, ...) and
// Save(fileName, ...) raise EFOpenError: the caller then keeps its defaults and must not save
// over the file. Window placement (SaveWindowPosition/LoadWindowPosition) is window code: it is
// defined in support/gui (qvSettingWindow.cpp), so only programs with windows link it.
#include "platform/base/qvVariant.h"
#include "support/qvCommon.h"
#include "support/qvIniFile.h"

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class QWidget;

namespace qv {

enum TqvSettingType { stConfiguration, stGlobal, stUser, stClient };

class TqvSettingManager;

class TqvSetting {
public:
    TqvSetting(const QString &ASection, const QString &AName, const Variant &AValue);

    const QString &Section() const { return FSection; }
    const QString &Name() const { return FName; }
    const Variant &Value() const { return FValue; }
    // Stores the value; Modified is set only when it differs (CompareVariants).
    void SetValue(const Variant &AValue);
    // The value's text starts with 1, T, t, Y or y; false for values without a text.
    bool AsBoolean() const;
    void SetAsBoolean(bool AValue) { FValue = Variant(AValue); }
    // The value as a 32-bit integer; 0 when it does not convert.
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t AValue) { FValue = Variant(AValue); }
    TqvSettingType SettingType() const { return FSettingType; }
    void SetSettingType(TqvSettingType AValue) { FSettingType = AValue; }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue) { FModified = AValue; }
    bool Loaded() const { return FLoaded; }

    // Reads the key and converts its text to the value's current kind.
    void Load(TCustomIniFile &AIniFile);
    // Writes the key by the value's kind (an Empty value deletes it).
    void Save(TCustomIniFile &AIniFile, bool AOnlyModified) const;

private:
    friend class TqvSettingManager;
    QString FSection;
    QString FName;
    Variant FValue;
    TqvSettingType FSettingType = stUser;
    bool FModified = false;
    bool FLoaded = false;
};

class TqvSettingManager : public QObject {
    Q_OBJECT
public:
    explicit TqvSettingManager(QObject *AOwner = nullptr);
    explicit TqvSettingManager(const QString &ADefaultSection);
    ~TqvSettingManager() override;

    const QString &DefaultSection() const { return FDefaultSection; }
    void SetDefaultSection(const QString &AValue) { FDefaultSection = AValue; }
    int Count() const { return int(FList.size()); }
    TqvSetting *Items(int Index) const;  // EListError outside 0..Count-1

    int IndexOf(const QString &ASection, const QString &AName) const;
    int IndexOf(const QString &AName) const { return IndexOf(FDefaultSection, AName); }
    TqvSetting *Find(const QString &ASection, const QString &AName) const;
    TqvSetting *Find(const QString &AName) const { return Find(FDefaultSection, AName); }
    bool Exists(const QString &ASection, const QString &AName) const { return IndexOf(ASection, AName) >= 0; }
    bool Exists(const QString &AName) const { return Exists(FDefaultSection, AName); }

    // An existing setting takes the value (a Boolean setting coerces it); else a new one.
    TqvSetting *Add(const QString &ASection, const QString &AName, const Variant &AValue);
    TqvSetting *Add(const QString &AName, const Variant &AValue) { return Add(FDefaultSection, AName, AValue); }
    Variant GetValue(const QString &ASection, const QString &AName) const;
    Variant GetValue(const QString &AName) const { return GetValue(FDefaultSection, AName); }
    void SetValue(const QString &ASection, const QString &AName, const Variant &AValue);
    void SetValue(const QString &AName, const Variant &AValue) { SetValue(FDefaultSection, AName, AValue); }
    bool Modified(const QString &ASection, const QString &AName) const;
    bool Modified(const QString &AName) const { return Modified(FDefaultSection, AName); }
    bool Loaded(const QString &ASection, const QString &AName) const;
    bool Loaded(const QString &AName) const { return Loaded(FDefaultSection, AName); }
    // The value's text as an integer; ADefault when missing or no integer (Null raises).
    std::int32_t ReadInteger(const QString &ASection, const QString &AName, std::int32_t ADefault) const;
    std::int32_t ReadInteger(const QString &AName, std::int32_t ADefault) const
    {
        return ReadInteger(FDefaultSection, AName, ADefault);
    }
    QString ReadString(const QString &ASection, const QString &AName, const QString &ADefault) const;
    QString ReadString(const QString &AName, const QString &ADefault) const
    {
        return ReadString(FDefaultSection, AName, ADefault);
    }
    void Delete(const QString &ASection, const QString &AName);  // EListError when missing
    void Delete(const QString &AName) { Delete(FDefaultSection, AName); }
    void CheckInteger(const QString &AName, std::int32_t AMin, std::int32_t AMax, std::int32_t ADefault);
    void CheckInteger(const QString &AName, std::int32_t ADefault);

    // SetValue with the window's placement text (empty when the window cannot tell it).
    void SaveWindowPosition(const QString &ASection, const QString &AName, const QWidget *AHandle);
    // When the setting exists, its text is applied to the window with the state item honoured;
    // a Null value raises the variant conversion error.
    void LoadWindowPosition(const QString &ASection, const QString &AName, QWidget *AHandle) const;

    // AOnlyExisting: only settings already in the store read their keys; otherwise every
    // entry of the file is added (as text) and marked loaded.
    void Load(TCustomIniFile &AIniFile, bool AOnlyExisting);
    void Load(const QString &AFileName, bool AOnlyExisting);
    void Save(TCustomIniFile &AIniFile, bool AOnlyModified);
    // Rewrites the file with exactly what the store holds, keeping the file's encoding.
    void Save(const QString &AFileName, bool AOnlyModified);

private:
    void reindex();

    std::vector<std::unique_ptr<TqvSetting>> FList;
    // Section and name -> position in FList: a lookup does not walk the whole list.
    std::map<std::pair<TextKey, TextKey>, size_t> FIndex;
    QString FDefaultSection;
};

// The global store: created by qvSettingInit() (after qvCoreInit()), freed by qvSettingDone().
extern TqvSettingManager *SettingManager;
void qvSettingInit();
void qvSettingDone();

} // namespace qv
