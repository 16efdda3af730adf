// Fixtures of the token engine's tests: the scripted module of our own and fresh SoftHSM2 tokens.
#pragma once

#include "pkcs11/Engine.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

inline std::string HexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The scripted module: a control file (and its call log) in a folder of the test's own.
class FakeModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_control = m_dir / "control";
        m_log = m_dir / "calls.log";
        setenv("VELMORA_FAKE_P11_CONTROL", m_control.c_str(), 1);
        Script("");
    }
    void TearDown() override { unsetenv("VELMORA_FAKE_P11_CONTROL"); }

    // Replaces the script (the log directive is always added).
    void Script(const std::string& lines)
    {
        std::ofstream out(m_control, std::ios::trunc);
        out << "log " << m_log.string() << "\n" << lines;
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t CountCalls(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& line : Calls())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    void ClearCalls() { std::filesystem::remove(m_log); }
    static std::wstring ModulePath() { return std::filesystem::path(VELMORA_FAKE_PKCS11_MODULE).wstring(); }

    TempDir m_dir;
    std::filesystem::path m_control;
    std::filesystem::path m_log;
};

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// A fresh SoftHSM2 token per test: its own configuration and token folder.
class SoftHsmTest : public ::testing::Test {
protected:
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "12345678";

    void SetUp() override
    {
        if (!HaveProgram("softhsm2-util") || !std::filesystem::exists(kSoftHsmModule))
            GTEST_SKIP() << "SoftHSM2 is not installed";
        std::filesystem::create_directories(m_dir / "tokens");
        std::ofstream conf(m_dir / "softhsm2.conf");
        conf << "directories.tokendir = " << (m_dir / "tokens").string() << "\nobjectstore.backend = file\n"
             << "log.level = ERROR\nslots.removable = false\n";
        conf.close();
        setenv("SOFTHSM2_CONF", (m_dir / "softhsm2.conf").c_str(), 1);
    }

    void InitToken(const std::string& label, const std::string& pin = kUserPin)
    {
        auto r = RunCommand({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin",
                             kSoPin});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    TempDir m_dir;
};

} // namespace velmora::test
