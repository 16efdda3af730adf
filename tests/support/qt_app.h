// The Qt application of a dialog test: offscreen platform, created once per test program; and
// where grabbed pictures of dialogs go (beside the test program, in the build tree).
#pragma once

#include <QApplication>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

// Fontconfig keeps a few blocks for the life of the process (its caches), which the leak checker
// reports once Qt has loaded fonts.
extern "C" inline const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace velmora::test {

inline QApplication& QtApp()
{
    // Keeps the suppressions in every program that makes the application.
    static const char* (*volatile suppressions)() = &__lsan_default_suppressions;
    (void)suppressions;
    static int argc = 1;
    static char name[] = "velmora-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline QString PicturePath(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ui-pictures";
    std::filesystem::create_directories(dir);
    return QString::fromStdString((dir / (name + ".png")).string());
}

} // namespace velmora::test
