#pragma once
// Root of the objects that owning lists hold and free through a base pointer.
namespace qv {

class TObject {
public:
    virtual ~TObject() = default;
};

} // namespace qv
