#include "core/base/tavi_resources.h"

#include "platform/win/unicode.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Tavi {

namespace {

struct Catalogue {
    struct timespec mtime {};
    off_t size = -1;
    std::unordered_map<int, std::wstring> texts;
};

std::string Unescape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += s[i];
        }
    }
    return out;
}

bool Load(const std::string& path, Catalogue& cat)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    cat.texts.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            continue;
        char* end = nullptr;
        std::string idText = line.substr(0, tab);
        long id = std::strtol(idText.c_str(), &end, 10);
        if (!end || *end != '\0')
            continue;
        cat.texts[static_cast<int>(id)] = velmora::win::Utf8ToWide(Unescape(line.substr(tab + 1)));
    }
    return true;
}

} // namespace

std::wstring LookupCatalogueText(const std::wstring& path, int id)
{
    static std::mutex mutex;
    static std::map<std::wstring, Catalogue> cache;

    std::string narrow = velmora::win::WideToUtf8(path);
    struct stat st {};
    if (::stat(narrow.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::wstring();

    std::lock_guard lock(mutex);
    Catalogue& cat = cache[path];
    if (cat.size != st.st_size || cat.mtime.tv_sec != st.st_mtim.tv_sec || cat.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        if (!Load(narrow, cat)) {
            cache.erase(path);
            return std::wstring();
        }
        cat.size = st.st_size;
        cat.mtime = st.st_mtim;
    }
    auto it = cat.texts.find(id);
    return it == cat.texts.end() ? std::wstring() : it->second;
}

} // namespace Tavi
