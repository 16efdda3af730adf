// ctest-labels: unit
#include "core/base/tavi_RCIPtr.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Counted {
    static inline int s_alive = 0;
    static inline int s_deleted = 0;
    explicit Counted(int v) : value(v) { ++s_alive; }
    virtual ~Counted()
    {
        --s_alive;
        ++s_deleted;
    }
    int value;
};

struct RCIPtrTest : ::testing::Test {
    void SetUp() override { Counted::s_alive = Counted::s_deleted = 0; }
    void TearDown() override { EXPECT_EQ(Counted::s_alive, 0); }
};

} // namespace

TEST_F(RCIPtrTest, LastHandleDeletesOnce)
{
    {
        RCIPtr<Counted> a(new Counted(1));
        {
            RCIPtr<Counted> b(a);
            RCIPtr<Counted> c = a;
            EXPECT_EQ(a.UseCount(), 3);
            EXPECT_EQ(c->value, 1);
        }
        EXPECT_EQ(Counted::s_deleted, 0);
        RCIPtr<Counted> d(new Counted(2));
        d = a; // drops the other object
        EXPECT_EQ(Counted::s_deleted, 1);
        RCIPtr<Counted>& self = d;
        d = self; // assigning an object to itself keeps it
        EXPECT_EQ((*d).value, 1);
    }
    EXPECT_EQ(Counted::s_deleted, 2);
}

TEST_F(RCIPtrTest, NullHandle)
{
    RCIPtr<Counted> n;
    EXPECT_TRUE(n.IsNull());
    RCIPtr<Counted> copy(n);
    copy = n;
    try {
        (void)n->value;
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Pointer is NULL");
    }
    EXPECT_THROW((void)*copy, std::logic_error);
}

TEST_F(RCIPtrTest, ReplaceOnSoleOwnerHandsTheObjectBack)
{
    RCIPtr<Counted> a(new Counted(1));
    Counted* old = a.Replace(new Counted(2));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->value, 1);
    EXPECT_EQ(a->value, 2);
    delete old; // the caller owns it now
    Counted* taken = a.Replace(nullptr);
    EXPECT_TRUE(a.IsNull());
    ASSERT_NE(taken, nullptr);
    delete taken;
    EXPECT_EQ(Counted::s_deleted, 2);
}

// The object of a shared handle stays with the other handles: the caller gets nothing to delete,
// so it is never owned (and deleted) twice.
TEST_F(RCIPtrTest, ReplaceOnSharedHandleLeavesTheObjectWithTheOthers)
{
    RCIPtr<Counted> a(new Counted(1));
    RCIPtr<Counted> b(a);
    Counted* old = a.Replace(new Counted(2));
    EXPECT_EQ(old, nullptr);
    delete old;
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b->value, 1);
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(b.UseCount(), 1);
    EXPECT_EQ(Counted::s_deleted, 0);
    EXPECT_EQ(a.Replace(a.Get()), nullptr); // the same object: no change
    EXPECT_EQ(a->value, 2);
}

TEST(SmartBuffer, OwnsAndFrees)
{
    Tavi::CSmartBuffer<int> pool;
    int* zeroed = pool.Alloc(4, true);
    EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2] | zeroed[3], 0);
    int* foreign = new int[1];
    EXPECT_FALSE(pool.Free(foreign));
    delete[] foreign;
    EXPECT_FALSE(pool.Free(nullptr));
    EXPECT_EQ(pool.OwnedCount(), 1u);
    EXPECT_TRUE(pool.Free(zeroed));
    EXPECT_FALSE(pool.Free(zeroed));
    pool.Alloc(3, false);
    pool.FreeAll();
    EXPECT_EQ(pool.OwnedCount(), 0u);

    Tavi::CSmartBuffer<Tavi::CBlob> blobs;
    Tavi::CBlob* b = blobs.Alloc(2, true);
    b[1].Assign("abc", 3);
    EXPECT_TRUE(b[0].empty());
}

TEST(SmartBuffer, AllocCopy)
{
    Tavi::CSmartBufferByte pool;
    Tavi::CBlob blob("xyz", 3);
    unsigned char* copy = pool.AllocCopy(blob);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 3), "xyz");
    unsigned char* empty = pool.AllocCopy(Tavi::CBlob());
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(pool.OwnedCount(), 2u);
    EXPECT_TRUE(pool.Free(empty));
}
