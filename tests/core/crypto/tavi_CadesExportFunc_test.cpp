// The CAdES library loader: our library is found beside the build's libraries by absolute path and
// every entry point resolves, the working folder is never changed, a library lacking an entry
// point is refused (533 over 127) with the earlier entry points kept, no library anywhere gives
// 533 over 126, and unloading clears every entry point.
#include "core/crypto/tavi_CadesExportFunc.h"

#include "core/cms/tavi_LowLevelMessage.h"

#include "core/base/tavi_exception.h"
#include "support/blob_helpers.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Tavi::Crypto::CCadesExportFunc;
using velmora::test::ErrorChain;

// The entry points in resolution order, as loaded (null when not resolved).
std::vector<const void*> EntryPoints()
{
    std::vector<const void*> out;
#define VELMORA_CADES_COLLECT(name) out.push_back(reinterpret_cast<const void*>(CCadesExportFunc::name));
    VELMORA_CADES_ENTRY_POINTS(VELMORA_CADES_COLLECT)
#undef VELMORA_CADES_COLLECT
    return out;
}

std::filesystem::path WorkingFolder()
{
    return std::filesystem::current_path();
}

class CadesExportFuncTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        CCadesExportFunc::FreeCadesDll();
        std::filesystem::current_path(m_start);
    }
    std::filesystem::path m_start = WorkingFolder();
};

TEST_F(CadesExportFuncTest, OurLibraryLoadsByPathResolvesAllAndUnloadsClean)
{
    // Elsewhere than any library folder: the working folder takes no part and stays as it is.
    velmora::test::TempDir elsewhere;
    std::filesystem::current_path(elsewhere.path());
    EXPECT_FALSE(CCadesExportFunc::IsLoadCadesDll());

    CCadesExportFunc::LoadCadesDll(L"");
    EXPECT_TRUE(CCadesExportFunc::IsLoadCadesDll());
    EXPECT_EQ(WorkingFolder(), elsewhere.path());
    const std::vector<const void*> loaded = EntryPoints();
    ASSERT_EQ(loaded.size(), 25u);
    for (std::size_t i = 0; i < loaded.size(); ++i)
        EXPECT_NE(loaded[i], nullptr) << "entry point " << i + 1;

    // A second load keeps the module and resolves the same entry points again.
    CCadesExportFunc::LoadCadesDll(L"");
    EXPECT_EQ(EntryPoints(), loaded);

    EXPECT_TRUE(CCadesExportFunc::FreeCadesDll());
    EXPECT_FALSE(CCadesExportFunc::IsLoadCadesDll());
    for (const void* p : EntryPoints())
        EXPECT_EQ(p, nullptr); // nothing dangles into the unloaded library
    EXPECT_FALSE(CCadesExportFunc::FreeCadesDll());
}

TEST_F(CadesExportFuncTest, CandidatesAreAbsoluteAndARelativeFolderIsNotSearched)
{
    for (const auto& p : CCadesExportFunc::CandidatePaths(L"relative/folder")) {
        EXPECT_TRUE(p.is_absolute()) << p;
        EXPECT_EQ(p.string().find("relative/folder"), std::string::npos) << p;
    }
    const auto withFolder = CCadesExportFunc::CandidatePaths(L"/opt/somewhere");
    ASSERT_FALSE(withFolder.empty());
    EXPECT_EQ(withFolder.front(), std::filesystem::path("/opt/somewhere/libvelmora_cades.so"));
}

TEST_F(CadesExportFuncTest, LibraryLackingAnEntryPointIsRefusedAndKeepsTheEarlierOnes)
{
    const std::wstring stubFolder = Tavi::ToWide(std::string(VELMORA_CADES_STUB_DIR));
    EXPECT_EQ(ErrorChain([&] { CCadesExportFunc::LoadCadesDll(stubFolder); }), (std::vector<int>{533, 127}));
    EXPECT_TRUE(CCadesExportFunc::IsLoadCadesDll());
    const std::vector<const void*> points = EntryPoints();
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i < 10)
            EXPECT_NE(points[i], nullptr) << "entry point " << i + 1;
        else
            EXPECT_EQ(points[i], nullptr) << "entry point " << i + 1; // from CadesMsgGetSignatureTimestamps on
    }
    EXPECT_TRUE(CCadesExportFunc::FreeCadesDll());
    for (const void* p : EntryPoints())
        EXPECT_EQ(p, nullptr);
}

// Run from a copy of the test program in a folder without any library beside it.
VELMORA_TEST_CHILD(NoLibraryAnywhere)
{
    EXPECT_EQ(ErrorChain([] { CCadesExportFunc::LoadCadesDll(L"/nonexistent/velmora"); }),
              (std::vector<int>{533, 126}));
    EXPECT_FALSE(CCadesExportFunc::IsLoadCadesDll());
    for (const void* p : EntryPoints())
        EXPECT_EQ(p, nullptr);
}

TEST_F(CadesExportFuncTest, NoLibraryAnywhereGives533Over126)
{
    velmora::test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "bin");
    const std::filesystem::path copy = folder.path() / "bin" / "program";
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
    const auto result = velmora::test::RunCommand({copy.string(), velmora::test::ChildArgument("NoLibraryAnywhere")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

} // namespace

namespace {

using Tavi::CBlob;
using Tavi::CLowLevelMessage;

// Without the library every CAdES operation of the message session raises its own id over 534,
// once its message-state check has passed.
TEST_F(CadesExportFuncTest, OperationsWithoutTheLibraryRaise534AfterTheirStateChecks)
{
    ASSERT_FALSE(CCadesExportFunc::IsLoadCadesDll());
    CLowLevelMessage open;
    open.Assign(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL));
    CLowLevelMessage closed;
    CADES_SIGN_PARA sign{};
    CADES_COSIGN_PARA cosign{};
    CMSG_SIGNER_INFO signer{};
    std::vector<CBlob> list;
    const CBlob bytes(4, "\x30\x02\x05\x00");
    CBlob out;

    EXPECT_EQ(ErrorChain([&] { open.CadesOpenToEncode(0x10001, 4, nullptr, nullptr, nullptr); }),
              (std::vector<int>{173, 172}));
    EXPECT_EQ(ErrorChain([&] { closed.CadesOpenToEncode(0x10001, 4, nullptr, nullptr, nullptr); }),
              (std::vector<int>{173, 534}));
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_EQ(ErrorChain([&] { closed.CadesEnhanceSignature(0, &sign); }), (std::vector<int>{520, 171}));
    EXPECT_EQ(ErrorChain([&] { open.CadesEnhanceSignature(0, &sign); }), (std::vector<int>{520, 534}));
    EXPECT_EQ(ErrorChain([&] { closed.CadesAddEnhancedSignature(&cosign); }), (std::vector<int>{521, 171}));
    EXPECT_EQ(ErrorChain([&] { open.CadesAddEnhancedSignature(&cosign); }), (std::vector<int>{521, 534}));
    EXPECT_EQ(ErrorChain([&] { closed.CadesCountersign(0, 1, &cosign); }), (std::vector<int>{358, 171}));
    EXPECT_EQ(ErrorChain([&] { open.CadesCountersign(0, 1, &cosign); }), (std::vector<int>{358, 534}));
    EXPECT_EQ(ErrorChain([&] { CLowLevelMessage::CadesCountersignEncoded(bytes.data(), 4, 1, &cosign, out, 0x10001); }),
              (std::vector<int>{359, 534}));
    EXPECT_EQ(ErrorChain([&] { closed.CadesVerifySignature(0, nullptr); }), (std::vector<int>{191, 534}));
    EXPECT_EQ(ErrorChain([&] { CLowLevelMessage::CadesVerifyCountersignatureEncoded(bytes, bytes, nullptr, 0, 0x10001); }),
              (std::vector<int>{518, 534}));
    EXPECT_EQ(ErrorChain([&] { CLowLevelMessage::CadesGetRevocationValues(&signer, &list, &list); }),
              (std::vector<int>{518, 534}));
    EXPECT_EQ(ErrorChain([&] { CLowLevelMessage::CadesGetCertificateValues(&signer, list); }),
              (std::vector<int>{519, 534}));
}

} // namespace
