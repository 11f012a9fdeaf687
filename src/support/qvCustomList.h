#pragma once
// An ordered list of object pointers that may own (and free) its items and reports every
// change through OnChange. Typed lists derive from it.
//
// Construction: the parameterless Create() is a virtual hook that descendants extend (call the
// inherited one first). TqvCustomList::New<T>() builds a T and runs its Create();
// New<T>(AOwnsObjects) does the same and then sets OwnsObjects, so the argument wins over
// whatever the descendant's Create() chose.
//
// Destruction: the destructor empties the handler and clears the list (owned items are freed,
// the last first). C++ runs no override from a base destructor: a descendant that replaces
// Clear() calls it from its own destructor.
#include "platform/base/qvObject.h"

#include <functional>
#include <memory>
#include <vector>

namespace qv {

class TqvCustomList : public TObject {
public:
    using TNotifyEvent = std::function<void(TqvCustomList *sender)>;

    TqvCustomList();
    ~TqvCustomList() override;
    TqvCustomList(const TqvCustomList &) = delete;
    TqvCustomList &operator=(const TqvCustomList &) = delete;

    template <class T = TqvCustomList>
    static std::unique_ptr<T> New()
    {
        std::unique_ptr<T> list(new T());
        static_cast<TqvCustomList *>(list.get())->Create();  // the most derived Create() runs
        return list;
    }
    template <class T = TqvCustomList>
    static std::unique_ptr<T> New(bool AOwnsObjects)
    {
        std::unique_ptr<T> list = New<T>();
        list->SetOwnsObjects(AOwnsObjects);
        return list;
    }

    virtual void Clear();
    void Delete(int Index);
    void Exchange(int Index1, int Index2);
    void Insert(int Index, TObject *Item);
    void Move(int CurIndex, int NewIndex);

    int Count() const { return int(FList.size()); }
    int Capacity() const { return int(FList.capacity()); }
    void SetCapacity(int Value);
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
    const TNotifyEvent &OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }

protected:
    // The parameterless constructor's body: OwnsObjects true.
    virtual void Create();
    virtual void Changed();
    virtual int IndexOf(TObject *Item) const;
    int Add(TObject *Item);
    TObject *Items(int Index) const;

private:
    void CheckIndex(int Index) const;

    std::vector<TObject *> FList;
    TNotifyEvent FOnChange;
    bool FOwnsObjects = true;
};

} // namespace qv
