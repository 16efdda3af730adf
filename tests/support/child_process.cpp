#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace velmora::test {

namespace {

constexpr const char* kPrefix = "--velmora-child=";

std::map<std::string, ChildFunction>& Children()
{
    static std::map<std::string, ChildFunction> children;
    return children;
}

class ChildCase : public ::testing::Test {
public:
    explicit ChildCase(ChildFunction function) : m_function(function) {}
    void TestBody() override { m_function(); }

private:
    ChildFunction m_function;
};

} // namespace

bool RegisterChild(const char* name, ChildFunction function)
{
    Children()[name] = function;
    return true;
}

std::string ChildArgument(const char* name)
{
    return std::string(kPrefix) + name;
}

bool SelectChild(int& argc, char** argv, bool* unknown)
{
    *unknown = false;
    const size_t prefixLength = std::strlen(kPrefix);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kPrefix, prefixLength) != 0)
            continue;
        const std::string name = argv[i] + prefixLength;
        for (int j = i; j < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        const auto it = Children().find(name);
        if (it == Children().end()) {
            std::fprintf(stderr, "no child helper named '%s'\n", name.c_str());
            *unknown = true;
            return false;
        }
        const ChildFunction function = it->second;
        ::testing::RegisterTest("Child", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [function]() -> ::testing::Test* { return new ChildCase(function); });
        GTEST_FLAG_SET(filter, "Child." + name);
        return true;
    }
    return false;
}

} // namespace velmora::test
