#pragma once
// A reference-counted object that a variant can hold (the variant's interface kind).
// The COM layer's IUnknown builds on it; anything else may implement it with RefCounted.
#include <atomic>
#include <utility>

namespace qv {

class IInterface {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;

protected:
    virtual ~IInterface() = default;
};

// Ready-made counting: starts at 0, deletes itself when the last reference goes.
template <class Base = IInterface>
class RefCounted : public Base {
public:
    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override
    {
        const unsigned long left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<unsigned long> m_refs{0};
};

// Owning reference: AddRef on taking, Release on letting go.
template <class T>
class IntfRef {
public:
    IntfRef() = default;
    IntfRef(T *p) : m_p(p) { if (m_p) m_p->AddRef(); }
    IntfRef(const IntfRef &o) : IntfRef(o.m_p) {}
    IntfRef(IntfRef &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~IntfRef() { reset(); }
    IntfRef &operator=(IntfRef o) noexcept { std::swap(m_p, o.m_p); return *this; }
    void reset() { if (T *p = std::exchange(m_p, nullptr)) p->Release(); }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T *m_p = nullptr;
};

} // namespace qv
