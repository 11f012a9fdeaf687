/*
 * Keeps settings as owned TqvSetting objects in a vector in insertion order, with a map from
 * section-and-name TextKey pairs to vector positions for lookups. Add, Find, SetValue and the read
 * helpers all go through that map. Delete erases from the vector and rebuilds the map, because the
 * positions after the removed setting shift. Load and Save walk the settings and let each one
 * convert between its Variant and the ini text by the value's kind. The global SettingManager is
 * replaced by qvSettingInit and freed by qvSettingDone.
 */
#include "support/qvSetting.h"

#include "platform/base/qvException.h"
#include "support/qvCommon.h"

namespace qv {

TqvSettingManager *SettingManager = nullptr;

namespace {

const QString CommonSection = QStringLiteral("Common");

[[noreturn]] void throwIndexError(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// The text is tried as an integer, then as a float, then as the words True and False. For example,
// "2" gives true and "0.0" gives false. "yes" fails: the function returns false and leaves value
// untouched, so the caller keeps its old value.
bool parseBoolean(const QString &text, bool &value)
{
    std::int32_t i = 0;
    double d = 0;
    if (TryStrToInt(text, i))
        value = i != 0;
    else if (TryStrToFloat(text, d))
        value = d != 0;
    else if (TextEquals(text, QStringLiteral("True")))
        value = true;
    else if (TextEquals(text, QStringLiteral("False")))
        value = false;
    else
        return false;
    return true;
}

} // namespace

// ---- TqvSetting

TqvSetting::TqvSetting(const QString &ASection, const QString &AName, const Variant &AValue)
    : FSection(ASection), FName(AName), FValue(AValue)
{
}

void TqvSetting::SetValue(const Variant &AValue)
{
    // Only a value that differs by CompareVariants marks Modified, so setting the same value again
    // does not make Save with AOnlyModified write the setting.
    if (CompareVariants(FValue, AValue) != 0) {
        FValue = AValue;
        FModified = true;
    }
}

bool TqvSetting::AsBoolean() const
{
    try {
        const QString text = FValue.toString();
        // Only the first character counts: "Yes" and "true" give true, while "0", "No" and an
        // empty text give false. The catch turns an Exception raised by the variant's conversion
        // into false.
        return !text.isEmpty() && QStringLiteral("1TtYy").contains(text[0]);
    } catch (const Exception &) {
        return false;
    }
}

std::int32_t TqvSetting::AsInteger() const
{
    try {
        return FValue.toInt();
    } catch (const Exception &) {
        return 0;
    }
}

void TqvSetting::Load(TCustomIniFile &AIniFile)
{
    // A missing key leaves both the value and Loaded untouched.
    if (!AIniFile.ValueExists(FSection, FName))
        return;
    // Loaded is set even when the value is an array or the text then fails to convert.
    FLoaded = true;
    const QString text = AIniFile.ReadString(FSection, FName, QString());
    if (FValue.isArray())
        return;
    // The value's current kind chooses the parse, and a failed parse keeps the old value. For
    // example, an Int32 setting read as "12" becomes 12, but read as "abc" it stays as it was.
    switch (FValue.kind()) {
    case VarKind::Empty:
        // An Empty setting takes only non-empty text, and stores it as a string.
        if (!text.isEmpty())
            SetValue(Variant(text));
        break;
    case VarKind::String:
        SetValue(Variant(text));
        break;
    case VarKind::Boolean: {
        bool b = false;
        if (parseBoolean(text, b))
            SetValue(Variant(b));
        break;
    }
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64: {
        std::int32_t i = 0;
        // Every integer kind is parsed as 32-bit and stored back as a 32-bit variant, so the
        // original width is not kept.
        if (TryStrToInt(text, i))
            SetValue(Variant(i));
        break;
    }
    case VarKind::Single: case VarKind::Double: case VarKind::Currency: {
        double d = 0;
        if (TryStrToFloat(text, d))
            SetValue(Variant(d));
        break;
    }
    case VarKind::Date: {
        TDateTime d = 0;
        if (TryStrToDateTime(text, d))
            SetValue(Variant::fromDate(d));
        break;
    }
    default:
        break;
    }
}

void TqvSetting::Save(TCustomIniFile &AIniFile, bool AOnlyModified) const
{
    // Configuration settings are never written. With AOnlyModified, settings that have not been
    // modified are skipped as well.
    if (FSettingType == stConfiguration || (AOnlyModified && !FModified))
        return;
    if (FValue.isArray())
        return;
    switch (FValue.kind()) {
    case VarKind::Empty:
        // An Empty value removes the key instead of writing an empty entry.
        AIniFile.DeleteKey(FSection, FName);
        break;
    case VarKind::String:
        AIniFile.WriteString(FSection, FName, FValue.toString());
        break;
    case VarKind::Boolean:
        AIniFile.WriteBool(FSection, FName, FValue.toBool());
        break;
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64:
        AIniFile.WriteInteger(FSection, FName, FValue.toInt());
        break;
    case VarKind::Single: case VarKind::Double: case VarKind::Currency:
        AIniFile.WriteFloat(FSection, FName, FValue.toDouble());
        break;
    case VarKind::Date:
        AIniFile.WriteDate(FSection, FName, FValue.toDate());
        break;
    default:
        break;
    }
}

// ---- TqvSettingManager

TqvSettingManager::TqvSettingManager(QObject *AOwner) : QObject(AOwner), FDefaultSection(CommonSection)
{
}

// An empty section name falls back to Common.
TqvSettingManager::TqvSettingManager(const QString &ADefaultSection)
    : QObject(nullptr), FDefaultSection(ADefaultSection.isEmpty() ? CommonSection : ADefaultSection)
{
}

TqvSettingManager::~TqvSettingManager() = default;

TqvSetting *TqvSettingManager::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throwIndexError(Index);
    return FList[size_t(Index)].get();
}

int TqvSettingManager::IndexOf(const QString &ASection, const QString &AName) const
{
    // Lookups use the same TextKey pairs that Add and reindex build, so section and name match
    // exactly as TextKey compares them.
    const auto found = FIndex.find({TextKey(ASection), TextKey(AName)});
    return found == FIndex.end() ? -1 : int(found->second);
}

void TqvSettingManager::reindex()
{
    FIndex.clear();
    for (size_t i = 0; i < FList.size(); ++i)
        FIndex.emplace(std::pair{TextKey(FList[i]->Section()), TextKey(FList[i]->Name())}, i);
}

TqvSetting *TqvSettingManager::Find(const QString &ASection, const QString &AName) const
{
    const int i = IndexOf(ASection, AName);
    return i >= 0 ? FList[size_t(i)].get() : nullptr;
}

TqvSetting *TqvSettingManager::Add(const QString &ASection, const QString &AName, const Variant &AValue)
{
    std::pair key{TextKey(ASection), TextKey(AName)};
    const auto found = FIndex.find(key);
    if (found == FIndex.end()) {
        // The stored position is FList.size() before push_back, which is the index the new setting
        // is about to take.
        FIndex.emplace(std::move(key), FList.size());
        FList.push_back(std::make_unique<TqvSetting>(ASection, AName, AValue));
        return FList.back().get();
    }
    TqvSetting *setting = FList[found->second].get();
    // A Boolean setting keeps its Boolean kind. Numbers become true when nonzero, strings become
    // true unless they are exactly "0", and other kinds become true. For example, adding the
    // string "false" gives true.
    if (setting->Value().isBoolean() && !AValue.isBoolean()) {
        bool b = true;
        if (AValue.isNumeric())
            b = AValue.toDouble() != 0;
        else if (AValue.isString())
            b = AValue.toString() != QLatin1String("0");
        setting->SetValue(Variant(b));
    } else {
        setting->SetValue(AValue);
    }
    return setting;
}

Variant TqvSettingManager::GetValue(const QString &ASection, const QString &AName) const
{
    const TqvSetting *setting = Find(ASection, AName);
    return setting ? setting->Value() : Variant();
}

void TqvSettingManager::SetValue(const QString &ASection, const QString &AName, const Variant &AValue)
{
    TqvSetting *setting = Find(ASection, AName);
    // A missing setting is first created Empty, so the SetValue below marks it Modified whenever
    // the new value differs from Empty.
    if (!setting)
        setting = Add(ASection, AName, Variant());
    setting->SetValue(AValue);
}

bool TqvSettingManager::Modified(const QString &ASection, const QString &AName) const
{
    const TqvSetting *setting = Find(ASection, AName);
    return setting && setting->Modified();
}

bool TqvSettingManager::Loaded(const QString &ASection, const QString &AName) const
{
    const TqvSetting *setting = Find(ASection, AName);
    return setting && setting->Loaded();
}

std::int32_t TqvSettingManager::ReadInteger(const QString &ASection, const QString &AName, std::int32_t ADefault) const
{
    const TqvSetting *setting = Find(ASection, AName);
    std::int32_t value = 0;
    // The value is read through its text, so the string "42" reads as 42, while text that is not
    // an integer, such as "1.5", gives ADefault.
    if (setting && TryStrToInt(setting->Value().toString(), value))
        return value;
    return ADefault;
}

QString TqvSettingManager::ReadString(const QString &ASection, const QString &AName, const QString &ADefault) const
{
    const TqvSetting *setting = Find(ASection, AName);
    return setting ? VarToStrOrEmpty(setting->Value()) : ADefault;
}

void TqvSettingManager::Delete(const QString &ASection, const QString &AName)
{
    const int i = IndexOf(ASection, AName);
    // A missing setting passes -1 to the index error.
    if (i < 0)
        throwIndexError(i);
    FList.erase(FList.begin() + i);
    // Erasing shifts every later setting down one place, so the whole map is rebuilt.
    reindex();
}

void TqvSettingManager::CheckInteger(const QString &AName, std::int32_t AMin, std::int32_t AMax, std::int32_t ADefault)
{
    const TqvSetting *setting = Find(AName);
    if (!setting)
        return;
    std::int32_t value = 0;
    // Text that is not an integer or lies outside AMin..AMax is replaced by ADefault. For example,
    // with the range 1..10, both "15" and "abc" become ADefault. A setting that is missing stays
    // missing.
    if (!TryStrToInt(setting->Value().toString(), value) || value < AMin || value > AMax)
        SetValue(AName, Variant(ADefault));
}

void TqvSettingManager::CheckInteger(const QString &AName, std::int32_t ADefault)
{
    const TqvSetting *setting = Find(AName);
    if (!setting)
        return;
    std::int32_t value = 0;
    if (!TryStrToInt(setting->Value().toString(), value))
        SetValue(AName, Variant(ADefault));
}

void TqvSettingManager::Load(TCustomIniFile &AIniFile, bool AOnlyExisting)
{
    // Only settings already in the store read their keys, and each converts the text to its own
    // kind.
    if (AOnlyExisting) {
        for (const auto &setting : FList)
            setting->Load(AIniFile);
        return;
    }
    for (const QString &section : AIniFile.ReadSections())
        for (const IniEntry &entry : AIniFile.ReadSectionValues(section))
            Add(section, entry.key, Variant(entry.value))->FLoaded = true;
}

void TqvSettingManager::Load(const QString &AFileName, bool AOnlyExisting)
{
    TMemIniFile ini(AFileName);
    Load(ini, AOnlyExisting);
}

void TqvSettingManager::Save(TCustomIniFile &AIniFile, bool AOnlyModified)
{
    for (const auto &setting : FList)
        setting->Save(AIniFile, AOnlyModified);
    // A TMemIniFile holds the written keys in memory, so they reach the disk only through
    // UpdateFile.
    if (auto *mem = dynamic_cast<TMemIniFile *>(&AIniFile))
        mem->UpdateFile();
}

void TqvSettingManager::Save(const QString &AFileName, bool AOnlyModified)
{
    TMemIniFile ini(AFileName);  // reading fixes the encoding; an unreadable file stops here
    // The file is cleared so that keys which are no longer in the store, or which Save skips,
    // disappear from it.
    ini.Clear();
    Save(ini, AOnlyModified);
}

void qvSettingInit()
{
    // Calling init again deletes the previous store together with all its settings.
    delete SettingManager;
    SettingManager = new TqvSettingManager(QString());
}

void qvSettingDone()
{
    FreeObjectAndNil(SettingManager);
}

} // namespace qv
