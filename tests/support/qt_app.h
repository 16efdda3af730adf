// The Qt application of a dialog test: offscreen platform, created once per test program; and
// where grabbed pictures of dialogs go (beside the test program, in the build tree).
#pragma once

#include <QApplication>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::test {

inline QApplication& QtApp()
{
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
