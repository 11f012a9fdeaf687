#pragma once
// IUnknown, and ComObject: reference counting and QueryInterface for a class that implements
// a list of interfaces. Each interface names its identifier as a static member `iid`, and may
// name the interface it extends as `Base` so that a query for that one finds it too.
#include "platform/base/qvInterface.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <atomic>

namespace qv::com {

struct IUnknown : qv::IInterface {
    static constexpr IID iid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
};

// Base of dual interfaces. There is no late binding here: the defaults answer E_NOTIMPL, and a
// class that lists a dual interface answers queries for IDispatch through it (Base).
struct IDispatch : IUnknown {
    static constexpr IID iid = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(UINT *count)
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    virtual HRESULT GetTypeInfo(UINT, DWORD, void **info)
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT GetIDsOfNames(REFIID, const char16_t **, UINT, DWORD, long *) { return E_NOTIMPL; }
    virtual HRESULT Invoke(long, REFIID, DWORD, unsigned short, void *, void *, void *, UINT *) { return E_NOTIMPL; }
};

template <class T>
constexpr const IID &IidOf()
{
    return T::iid;
}

// Objects of this module alive (DllCanUnloadNow waits for none).
long ServerObjectCount();
void ServerObjectCreated();
void ServerObjectDestroyed();

template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IUnknown::iid)
            *ppv = static_cast<IUnknown *>(static_cast<First *>(this));
        else if (!(find<First>(riid, ppv) || ... || find<Rest>(riid, ppv)))
            *ppv = QueryOther(riid);
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG RefCount() const { return m_refs; }
    // The object's IUnknown (the one QueryInterface gives for IUnknown).
    IUnknown *GetUnknown() { return static_cast<IUnknown *>(static_cast<First *>(this)); }

protected:
    ComObject() { ServerObjectCreated(); }
    ~ComObject() override { ServerObjectDestroyed(); }
    // Interfaces found some other way (none by default).
    virtual void *QueryOther(REFIID) { return nullptr; }

private:
    template <class I>
    bool find(REFIID riid, void **ppv)
    {
        return findIn<I>(static_cast<I *>(this), riid, ppv);
    }
    template <class I>
    static bool findIn(I *p, REFIID riid, void **ppv)
    {
        if (riid == I::iid) {
            *ppv = p;
            return true;
        }
        if constexpr (requires { typename I::Base; })
            return findIn<typename I::Base>(static_cast<typename I::Base *>(p), riid, ppv);
        return false;
    }

    std::atomic<ULONG> m_refs{0};
};

} // namespace qv::com
