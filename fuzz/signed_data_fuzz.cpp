// libFuzzer target: the signed-message loader on arbitrary bytes (DER, BER, bare or armoured
// Base64 alike), then saving what was read in the binary and the armoured form with the content
// put back. Any input may be refused with an exception; none may crash, hang or read out of
// bounds, and no temporary file may stay behind.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON
//   cmake --build build-fuzz --target signed_data_fuzz
//   build-fuzz/bin/signed_data_fuzz -max_len=16384 -max_total_time=60 build-fuzz/corpus/signed_data_fuzz fuzz/seeds-signed
#include "core/base/tavi_exception.h"
#include "core/cms/tavi_SignedData.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The input lives in one anonymous memory file, reached by its /proc path.
int InputFile()
{
    static const int fd = ::memfd_create("signed-fuzz-input", MFD_CLOEXEC);
    return fd;
}

// A scratch folder for the saved copies, made once.
const std::string& OutputFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-signed-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made) {
            // Removed at exit; kept in plain buffers, which outlive the static strings.
            static char file[4096];
            static char folder[4096];
            std::snprintf(folder, sizeof folder, "%s", made);
            std::snprintf(file, sizeof file, "%s/out.p7s", made);
            std::atexit([] {
                ::unlink(file);
                ::rmdir(folder);
            });
        }
        return made ? std::string(made) : std::string();
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = InputFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || OutputFolder().empty())
        return 0;
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    const std::wstring out = Tavi::ToWide(OutputFolder() + "/out.p7s");
    try {
        Tavi::CSignedData message;
        message.LoadFromFile(path);
        message.DecodeMessage();
        message.SaveToFile(out, 0, 0, false);
        message.SaveToFile(out, 1, 0, false);
        message.SetDetachOnSave(true);
        message.SaveToFile(out, 1, 1, false);
    } catch (const std::exception&) {
    }
    return 0;
}
