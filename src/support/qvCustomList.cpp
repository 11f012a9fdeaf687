/*
 * Keeps the items in a std::vector of pointers, and every change ends in Changed(), which forwards
 * to OnChange. When OwnsObjects is set, Delete and Clear free the items they remove, while Add and
 * Insert only store the pointer. Indexes that fall outside the list raise EListError instead of
 * being read.
 */
#include "support/qvCustomList.h"

#include "platform/base/qvException.h"

namespace qv {

namespace {
constexpr int MaxListSize = 134217728;
}

TqvCustomList::TqvCustomList() = default;

TqvCustomList::~TqvCustomList()
{
    // The handler is emptied first so that Clear's Changed() calls no one from a list being
    // destroyed. The qualified call runs this class's Clear, not an override.
    FOnChange = nullptr;
    TqvCustomList::Clear();
}

void TqvCustomList::Create()
{
    FOwnsObjects = true;
}

void TqvCustomList::Changed()
{
    if (FOnChange)
        FOnChange(this);
}

void TqvCustomList::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

int TqvCustomList::IndexOf(TObject *Item) const
{
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i] == Item)
            return int(i);
    return -1;
}

TObject *TqvCustomList::Items(int Index) const
{
    CheckIndex(Index);
    return FList[size_t(Index)];
}

int TqvCustomList::Add(TObject *Item)
{
    FList.push_back(Item);
    Changed();
    return Count() - 1;
}

void TqvCustomList::Insert(int Index, TObject *Item)
{
    // Insert accepts Index == Count, which appends; CheckIndex stops at Count - 1.
    if (Index < 0 || Index > Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    FList.insert(FList.begin() + Index, Item);
    Changed();
}

void TqvCustomList::Delete(int Index)
{
    CheckIndex(Index);
    if (FOwnsObjects)
        delete FList[size_t(Index)];  // freed before its slot goes
    FList.erase(FList.begin() + Index);
    Changed();
}

void TqvCustomList::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FList[size_t(Index1)], FList[size_t(Index2)]);
    Changed();
}

void TqvCustomList::Move(int CurIndex, int NewIndex)
{
    // Both indexes are checked before anything is erased, and Changed fires even when they are
    // equal.
    if (CurIndex != NewIndex) {
        CheckIndex(NewIndex);
        CheckIndex(CurIndex);
        TObject *item = FList[size_t(CurIndex)];
        FList.erase(FList.begin() + CurIndex);
        FList.insert(FList.begin() + NewIndex, item);
    }
    Changed();
}

void TqvCustomList::Clear()
{
    if (Count() < 1)
        return;
    if (FOwnsObjects)
        for (int i = Count() - 1; i >= 0; --i)
            delete FList[size_t(i)];  // slots keep their pointers meanwhile
    std::vector<TObject *>().swap(FList);
    Changed();
}

void TqvCustomList::SetCapacity(int Value)
{
    if (Value < Count() || Value >= MaxListSize)
        throw EListError(QStringLiteral("List capacity out of bounds (%1)").arg(Value));
    std::vector<TObject *> resized;
    resized.reserve(size_t(Value));
    resized.assign(FList.begin(), FList.end());
    FList.swap(resized);
}

} // namespace qv
