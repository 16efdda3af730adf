// ctest-labels: unit
#include "core/cms/tavi_Base64LineWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tavi::CBase64LineWriter;

namespace {

struct Recorder {
    std::vector<std::string> writes;
    CBase64LineWriter writer{[this](const char* t, std::size_t n) { return writes.emplace_back(t, n), true; }};
};

TEST(Base64LineWriter, LinesOf48BytesAndAPaddedLastLine)
{
    Recorder r;
    const std::string bytes(47, 'A');
    ASSERT_TRUE(r.writer.Write(bytes.data(), bytes.size()));
    EXPECT_TRUE(r.writes.empty()); // held until the last piece arrives
    ASSERT_TRUE(r.writer.Finish());
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].size(), 66u);
    EXPECT_EQ(r.writes[0].substr(62), "E=\r\n");

    Recorder full;
    const std::string block(48, 'B');
    ASSERT_TRUE(full.writer.Write(block.data(), 20));
    ASSERT_TRUE(full.writer.Write(block.data() + 20, 28));
    ASSERT_EQ(full.writes.size(), 1u); // a whole line as soon as its bytes are there
    EXPECT_EQ(full.writes[0].size(), 66u);
    EXPECT_EQ(full.writes[0].find('='), std::string::npos);
    ASSERT_TRUE(full.writer.Finish());
    EXPECT_EQ(full.writes.size(), 1u);

    Recorder none;
    ASSERT_TRUE(none.writer.Finish());
    EXPECT_TRUE(none.writes.empty());
}

TEST(Base64LineWriter, ASinkRefusalIsReported)
{
    CBase64LineWriter writer([](const char*, std::size_t) { return false; });
    const std::string bytes(100, 'C');
    EXPECT_FALSE(writer.Write(bytes.data(), bytes.size()));
}

} // namespace
