// The BIO holder: kinds, chains and who frees which part of a chain.
#include "core/openssl/tavi_Bio.h"

#include "support/blob_helpers.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace Tavi::Crypto;
using velmora::test::OriginalCode;

TEST(Bio, KindsMapBothWays)
{
    for (int kind : {1, 2, 4, 4096, 8192, 16384, 32768, 65536, 262144}) {
        CBio bio(kind);
        EXPECT_EQ(kind, bio.GetKind());
    }
    CBio held(CBio::BIOKIND_MEM);
    for (int bad : {128, 3, -1, 131072}) {
        EXPECT_EQ(87, OriginalCode([&] { held.Create(bad); }));
        EXPECT_TRUE(held.IsNull());
    }
    EXPECT_EQ(5023, OriginalCode([] { CBio::KindFromMethodType(BIO_TYPE_SSL); }));
    EXPECT_EQ(1609, OriginalCode([&] { held.GetKind(); }));
}

TEST(Bio, ReadWriteAndArguments)
{
    const char text[] = "abc";
    CBio mem(text, 3);
    char buf[8];
    EXPECT_EQ(3, mem.Read(buf, sizeof buf));
    EXPECT_EQ(0, mem.Read(buf, sizeof buf));
    CBio sink(CBio::BIOKIND_MEM);
    EXPECT_EQ(0, sink.Write(text, 0));
    EXPECT_EQ(87, OriginalCode([&] { sink.Write(nullptr, 5); }));
    EXPECT_EQ(87, OriginalCode([&] { sink.OpenFile(L"x", nullptr); }));
    EXPECT_FALSE(sink.IsNull());
    EXPECT_EQ(-1, OriginalCode([&] { sink.OpenFile(L"/nonexistent/folder/file", L"rb"); }));
    EXPECT_TRUE(sink.IsNull());
}

TEST(Bio, ChainsAreCutAndReleasedByTheirHolders)
{
    velmora::test::LogCapture log;
    {
        CBio head(CBio::BIOKIND_BASE64);
        CBio tail(CBio::BIOKIND_MEM);
        head.Push(tail.Get());
        EXPECT_EQ(tail.Get(), head.Next());
        CBio::CutChainAt(tail.Get());
        EXPECT_EQ(nullptr, head.Next());
    }
    {
        CBio owner(CBio::BIOKIND_BASE64);
        owner.Push(BIO_new(BIO_f_buffer()));
        owner.Push(BIO_new(BIO_s_mem()));
        owner.SetFreeChain(true);
    }
    EXPECT_FALSE(log.Contains("BIO chain")) << "no release was reported";
    {
        CBio owner(CBio::BIOKIND_BASE64);
        BIO* stop = BIO_new(BIO_s_mem());
        owner.Push(BIO_new(BIO_f_buffer()));
        owner.Push(stop);
        owner.ReleaseChainUntil(stop);
        EXPECT_TRUE(owner.IsNull());
        BIO_free(stop);
    }
    EXPECT_FALSE(log.Contains("BIO chain"));
    {
        CBio owner(CBio::BIOKIND_BASE64);
        owner.Push(BIO_new(BIO_s_mem()));
        BIO* outside = BIO_new(BIO_s_mem());
        owner.ReleaseChainUntil(outside);
        BIO_free(outside);
    }
    EXPECT_TRUE(log.Contains("BIO chain isn't contain pbioAfterLast!"));
}

} // namespace
