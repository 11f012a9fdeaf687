#pragma once
// Owning interface pointer: AddRef when it takes a pointer, Release when it lets go; As() asks
// the object for another interface.
#include "platform/com/Unknown.h"

#include <cstddef>
#include <utility>

namespace qv::com {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T *p) : m_p(p) { addRef(); }
    ComPtr(const ComPtr &o) : m_p(o.m_p) { addRef(); }
    ComPtr(ComPtr &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U *, T *>
    ComPtr(const ComPtr<U> &o) : m_p(o.Get()) { addRef(); }
    ~ComPtr() { Reset(); }

    ComPtr &operator=(ComPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }

    T *Get() const { return m_p; }
    T *operator->() const { return m_p; }
    T &operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For calls that hand out a new reference (ppv arguments).
    T **GetAddressOf() { return &m_p; }
    T **ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_p;
    }
    void **ReleaseAndGetVoidAddress() { return reinterpret_cast<void **>(ReleaseAndGetAddressOf()); }

    // Takes a reference without AddRef / gives it up without Release.
    void Attach(T *p)
    {
        Reset();
        m_p = p;
    }
    T *Detach() { return std::exchange(m_p, nullptr); }
    // Releases the pointer; returns what Release returned (0 when there was none).
    ULONG Reset()
    {
        T *p = std::exchange(m_p, nullptr);
        return p ? p->Release() : 0;
    }

    template <class U>
    HRESULT As(ComPtr<U> *out) const
    {
        if (!out)
            return E_POINTER;
        if (!m_p) {
            out->Reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(U::iid, out->ReleaseAndGetVoidAddress());
    }
    HRESULT CopyTo(T **out) const
    {
        if (!out)
            return E_POINTER;
        *out = m_p;
        addRef();
        return S_OK;
    }

    friend bool operator==(const ComPtr &a, const ComPtr &b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr &a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    void addRef() const
    {
        if (m_p)
            m_p->AddRef();
    }

    T *m_p = nullptr;
};

// A new object held by one reference.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args &&...args)
{
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace qv::com
