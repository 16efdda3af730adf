// Packs and unpacks a tree of files with Tavi::CZip and with Info-ZIP zip/unzip on the same tree,
// reporting wall time, throughput and peak memory (VmHWM of this process for CZip, ru_maxrss of
// the child for zip/unzip).
//
// The tree is 64 MiB by default; VELMORA_ZIP_BENCH_TREE=1g asks for the 1 GiB tree (any size
// with a k, m or g suffix). VELMORA_ZIP_BENCH_DIR chooses the scratch folder (default $TMPDIR or
// /tmp). Both unpackers extract the same archive, the one CZip packed.
//
//   build/bin/bench_zip --benchmark_counters_tabular=true
#include "core/zip/tavi_Zip.h"
#include "platform/win/unicode.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::uint64_t TreeSize()
{
    const char* env = std::getenv("VELMORA_ZIP_BENCH_TREE");
    if (!env || !*env)
        return 64ull << 20;
    char* end = nullptr;
    std::uint64_t n = std::strtoull(env, &end, 10);
    switch (end && *end ? (*end | 0x20) : 0) {
    case 'k': n <<= 10; break;
    case 'm': n <<= 20; break;
    case 'g': n <<= 30; break;
    default: break;
    }
    return n ? n : 64ull << 20;
}

// Text of moderate redundancy, about as compressible as documents are.
void FillText(std::string& buffer, size_t size, std::uint64_t& state)
{
    static const char* const kWords[] = {"signature", "certificate", "archive", "profile", "the", "of", "and",
                                         "revocation", "timestamp", "encrypted", "data", "folder", "key"};
    buffer.clear();
    while (buffer.size() < size) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned r = static_cast<unsigned>(state >> 33);
        if (r % 5 == 0)
            buffer += std::to_string(r % 100000);
        else
            buffer += kWords[r % 13];
        buffer += (r % 17 == 0) ? '\n' : ' ';
    }
    buffer.resize(size);
}

struct Tree {
    fs::path root;    // scratch folder
    fs::path source;  // the tree
    std::vector<std::wstring> files;
    std::uint64_t bytes = 0;
    fs::path archive; // packed once by CZip, extracted by both

    Tree()
    {
        const char* base = std::getenv("VELMORA_ZIP_BENCH_DIR");
        if (!base || !*base)
            base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-zip-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        source = root / "tree";
        const std::uint64_t target = TreeSize();
        std::uint64_t state = 42;
        std::string buffer;
        int index = 0;
        while (bytes < target) {
            // Three in four bytes in 1 MiB files, the rest in small ones of 4 to 64 KiB.
            const std::uint64_t size = (index % 8 < 2) ? (1u << 20) : (4096u << (index % 5));
            const std::uint64_t n = std::min(size, target - bytes);
            FillText(buffer, static_cast<size_t>(n), state);
            const fs::path file = source / ("d" + std::to_string(index % 16)) / ("s" + std::to_string(index % 3)) /
                                  ("file" + std::to_string(index) + ".txt");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(n));
            files.push_back(velmora::win::Utf8ToWide(file.string()));
            bytes += n;
            ++index;
        }
        archive = root / "velmora.zip";
        Tavi::CZip zip;
        zip.Open(velmora::win::Utf8ToWide(archive.string()));
        zip.Archive(files, true, 6, L"");
    }
    ~Tree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Tree& TheTree()
{
    static Tree tree;
    return tree;
}

// Peak resident memory of this process since the last reset, in KiB.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs a program (argument vector, output discarded); returns its peak memory in KiB.
long RunPeer(const std::vector<std::string>& argv, const fs::path& cwd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void Report(benchmark::State& state, long peakKiB)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheTree().bytes));
    state.counters["tree_MiB"] = double(TheTree().bytes) / (1 << 20);
    state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}

void BM_Pack_CZip(benchmark::State& state)
{
    Tree& tree = TheTree();
    const fs::path out = tree.root / "pack-czip.zip";
    long peak = 0;
    for (auto _ : state) {
        fs::remove(out);
        ResetPeak();
        Tavi::CZip zip;
        zip.Open(velmora::win::Utf8ToWide(out.string()));
        zip.Archive(tree.files, true, 6, L"");
        zip.Close();
        peak = std::max(peak, PeakKiB());
    }
    state.counters["archive_MiB"] = double(fs::file_size(out)) / (1 << 20);
    Report(state, peak);
}

void BM_Pack_InfoZip(benchmark::State& state)
{
    Tree& tree = TheTree();
    const fs::path out = tree.root / "pack-infozip.zip";
    long peak = 0;
    for (auto _ : state) {
        fs::remove(out);
        const long p = RunPeer({"zip", "-q", "-r", "-6", out.string(), "."}, tree.source);
        if (p < 0)
            state.SkipWithError("zip failed");
        peak = std::max(peak, p);
    }
    if (fs::exists(out))
        state.counters["archive_MiB"] = double(fs::file_size(out)) / (1 << 20);
    Report(state, peak);
}

void BM_Unpack_CZip(benchmark::State& state)
{
    Tree& tree = TheTree();
    const fs::path out = tree.root / "unpack-czip";
    long peak = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        ResetPeak();
        Tavi::CZip zip;
        zip.Open(velmora::win::Utf8ToWide(tree.archive.string()));
        zip.Extract(velmora::win::Utf8ToWide(out.string()), {}, true);
        zip.Close();
        peak = std::max(peak, PeakKiB());
    }
    Report(state, peak);
}

void BM_Unpack_InfoUnzip(benchmark::State& state)
{
    Tree& tree = TheTree();
    const fs::path out = tree.root / "unpack-unzip";
    long peak = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        const long p = RunPeer({"unzip", "-q", "-o", tree.archive.string(), "-d", out.string()}, tree.root);
        if (p < 0)
            state.SkipWithError("unzip failed");
        peak = std::max(peak, p);
    }
    Report(state, peak);
}

// A central directory of `count` empty stored entries "d<i>/f": every entry a folder of its own.
fs::path ManyFoldersArchive(int count)
{
    const fs::path path = TheTree().root / ("folders-" + std::to_string(count) + ".zip");
    if (fs::exists(path))
        return path;
    auto put16 = [](std::string& s, unsigned v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::string& s, unsigned v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    std::string local, central;
    for (int i = 0; i < count; ++i) {
        const std::string name = "d" + std::to_string(i) + "/f";
        const unsigned offset = static_cast<unsigned>(local.size());
        put32(local, 0x04034b50);
        for (unsigned v : {20u, 0u, 0u})
            put16(local, v);
        for (int k = 0; k < 4; ++k)
            put32(local, 0); // time, CRC, sizes
        put16(local, static_cast<unsigned>(name.size()));
        put16(local, 0);
        local += name;
        put32(central, 0x02014b50);
        for (unsigned v : {20u, 20u, 0u, 0u})
            put16(central, v);
        for (int k = 0; k < 4; ++k)
            put32(central, 0);
        put16(central, static_cast<unsigned>(name.size()));
        for (int k = 0; k < 4; ++k)
            put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put32(end, 0);
    put16(end, static_cast<unsigned>(count));
    put16(end, static_cast<unsigned>(count));
    put32(end, static_cast<unsigned>(central.size()));
    put32(end, static_cast<unsigned>(local.size()));
    put16(end, 0);
    std::ofstream(path, std::ios::binary) << local << central << end;
    return path;
}

// The top level of an archive of many folders, then one folder of it, on one open archive.
void BM_FolderContent_CZip(benchmark::State& state)
{
    const fs::path archive = ManyFoldersArchive(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Tavi::CZip zip;
        zip.Open(velmora::win::Utf8ToWide(archive.string()));
        std::vector<Tavi::CUnzipFileInfo> children;
        zip.GetFolderContent(L"", children);
        zip.GetFolderContent(L"d7/", children);
        benchmark::DoNotOptimize(children.data());
    }
    state.counters["entries"] = static_cast<double>(state.range(0));
}

} // namespace

BENCHMARK(BM_FolderContent_CZip)->Arg(1000)->Arg(65534)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack_CZip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack_InfoZip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_CZip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_InfoUnzip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
