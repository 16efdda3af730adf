// ctest-labels: unit
// The checked cast to an implementation class, full-width handles in VARIANTs, and the two kinds
// of BSTR (text and bytes) with the bytes each stands for.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::com;

namespace {

// {A1B2C3D4-E5F6-4718-89AB-CDEF01234567}
inline constexpr IID IID_IShape{0xA1B2C3D4, 0xE5F6, 0x4718, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
struct IShape : IUnknown {
    VELMORA_COM_INTERFACE(IShape, IUnknown, IID_IShape)
    virtual int Corners() = 0;
};
// {B2C3D4E5-F607-4829-9ABC-DEF012345678}
inline constexpr IID IID_CSquareImplementation{0xB2C3D4E5, 0xF607, 0x4829, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

class CSquare : public CComObjectImpl<IShape> {
public:
    VELMORA_COM_IMPLEMENTATION(CSquare, IID_CSquareImplementation)
    int Corners() override { return 4; }
    int side = 3;
};

// Another implementation of the same interface (a stand-in from elsewhere).
class CForeignSquare : public CComObjectImpl<IShape> {
public:
    int Corners() override { return 4; }
};

} // namespace

TEST(ImplementationCast, GivesTheOwnClassAndRefusesForeignImplementations)
{
    CComPtr<CSquare> square = MakeComObject<CSquare>();
    CComPtr<IShape> shape(square.p);
    CComPtr<CSquare> back = ImplementationOf<CSquare>(shape);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.p, square.p);
    EXPECT_EQ(back->side, 3);

    CComPtr<CForeignSquare> foreign = MakeComObject<CForeignSquare>();
    EXPECT_FALSE(ImplementationOf<CSquare>(static_cast<IShape*>(foreign)));
    EXPECT_FALSE(ImplementationOf<CSquare>(nullptr));
}

TEST(Handles, TravelFullWidthAndRefuseNarrowTypes)
{
    const std::uintptr_t handle = 0xFEDCBA9876543210ull;
    CComVariant v;
    ASSERT_EQ(HandleToVariant(handle, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI8);
    std::uintptr_t back = 0;
    ASSERT_EQ(VariantToHandle(v, &back), S_OK);
    EXPECT_EQ(back, handle);

    // Through a script's by-reference VARIANT.
    VARIANT ref;
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &v;
    back = 0;
    ASSERT_EQ(VariantToHandle(ref, &back), S_OK);
    EXPECT_EQ(back, handle);

    CComVariant narrow(static_cast<int>(0x76543210));
    EXPECT_EQ(VariantToHandle(narrow, &back), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantToHandle(CComVariant(), &back), S_OK);
    EXPECT_EQ(back, 0u);
}

TEST(BstrKinds, TextStandsForUtf16AndBytesForThemselves)
{
    CComBSTR text(L"abc");
    EXPECT_FALSE(IsByteString(text));
    EXPECT_EQ(BstrBytes(text), (std::vector<std::uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));

    const char raw[] = {'\x30', '\x03', '\x02', '\x01', '\x05'}; // an odd number of bytes
    BSTR bytes = SysAllocStringByteLen(raw, sizeof(raw));
    EXPECT_TRUE(IsByteString(bytes));
    EXPECT_EQ(SysStringByteLen(bytes), 5u);
    EXPECT_EQ(BstrBytes(bytes), (std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x05}));

    // Copies keep the kind: through VARIANTs, arrays and CComBSTR.
    CComVariant holder;
    holder.vt = VT_BSTR;
    holder.bstrVal = bytes;
    CComVariant copy(holder);
    EXPECT_TRUE(IsByteString(copy.bstrVal));
    EXPECT_EQ(SysStringByteLen(copy.bstrVal), 5u);
    CComVariant textCopy(CComVariant(L"abc"));
    EXPECT_FALSE(IsByteString(textCopy.bstrVal));
    CComBSTR again;
    again.AssignBSTR(text);
    EXPECT_FALSE(IsByteString(again));
    EXPECT_EQ(BstrBytes(again), BstrBytes(text));

    // Text appended to text stays text.
    CComBSTR joined(L"ab");
    joined.Append(L"c");
    EXPECT_FALSE(IsByteString(joined));
    EXPECT_EQ(BstrBytes(joined), BstrBytes(text));
}
