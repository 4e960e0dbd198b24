#pragma once
// Values of directory attributes as the Windows directory interfaces hand them out: a VARIANT of one
// of a few kinds, told apart by its variant type (VT_BSTR for text, VT_ARRAY | VT_UI1 for an octet
// string, VT_ARRAY | VT_VARIANT for a multi-valued attribute, VT_DISPATCH for an object such as a
// security descriptor). Objects are shared and reference counted (std::shared_ptr); asking an object
// for another of its interfaces is queryInterface, which fails with E_NOINTERFACE as
// IUnknown::QueryInterface does.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/directory/status.h"

namespace platform::directory {

// Variant types (VARTYPE). An array type is VT_ARRAY combined with its element type.
using VarType = std::uint16_t;
inline constexpr VarType VT_EMPTY = 0;
inline constexpr VarType VT_NULL = 1;
inline constexpr VarType VT_I4 = 3;
inline constexpr VarType VT_BSTR = 8;
inline constexpr VarType VT_DISPATCH = 9;
inline constexpr VarType VT_BOOL = 11;
inline constexpr VarType VT_VARIANT = 12;
inline constexpr VarType VT_UI1 = 17;
inline constexpr VarType VT_I8 = 20;
inline constexpr VarType VT_ARRAY = 0x2000;

// The root of every directory object (IDispatch). Interfaces of an object are the classes it
// derives from.
class Dispatch {
public:
    virtual ~Dispatch() = default;
};
using DispatchPtr = std::shared_ptr<Dispatch>;

// QueryInterface: `out` is `object` seen through interface I, S_OK; E_NOINTERFACE (and `out` empty)
// when the object does not have that interface; E_POINTER when `object` is empty.
template <class I, class From>
HRESULT queryInterface(const std::shared_ptr<From>& object, std::shared_ptr<I>& out) {
    out.reset();
    if (!object) {
        return E_POINTER;
    }
    out = std::dynamic_pointer_cast<I>(object);
    return out ? S_OK : E_NOINTERFACE;
}

class Variant {
public:
    Variant() = default; // VT_EMPTY

    static Variant fromText(std::string utf8);                  // VT_BSTR
    static Variant fromOctets(std::vector<std::uint8_t> bytes); // VT_ARRAY | VT_UI1
    static Variant fromArray(std::vector<Variant> elements);    // VT_ARRAY | VT_VARIANT
    static Variant fromObject(DispatchPtr object);              // VT_DISPATCH (empty pointer allowed)
    static Variant fromInt32(std::int32_t value);               // VT_I4
    static Variant fromInt64(std::int64_t value);               // VT_I8
    static Variant fromBool(bool value);                        // VT_BOOL

    // The variant type, for instance VT_ARRAY | VT_VARIANT (0x200C) for a multi-valued attribute.
    VarType vt() const;
    bool isEmpty() const { return vt() == VT_EMPTY; }

    // The value when the variant holds that kind, else null.
    const std::string* text() const;
    const std::vector<std::uint8_t>* octets() const;
    const std::vector<Variant>* array() const;
    const DispatchPtr* object() const;
    const std::int32_t* int32() const;
    const std::int64_t* int64() const;
    const bool* boolean() const;

    // VariantChangeType to VT_BSTR: text as it is, numbers in decimal, VT_BOOL as "True" / "False".
    // Other kinds give DISP_E_TYPEMISMATCH and leave `out` unchanged.
    HRESULT toText(std::string& out) const;

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    using Value = std::variant<std::monostate, std::string, std::vector<std::uint8_t>, std::vector<Variant>,
                               DispatchPtr, std::int32_t, std::int64_t, bool>;
    explicit Variant(Value v) : value_(std::move(v)) {}
    Value value_;
};

// IEnumVARIANT: an enumeration of variants, one or more per step.
class EnumVariant : public Dispatch {
public:
    // Next(1, ...): the next element in `out` and S_OK, or S_FALSE (and `out` emptied) at the end.
    // A failure to produce the element (a member that can no longer be read, the directory gone)
    // gives that failure's status and `out` emptied; the enumeration may be continued after it.
    virtual HRESULT next(Variant& out) = 0;
    // Reset: back to the first element.
    virtual HRESULT reset() = 0;
};

} // namespace platform::directory
