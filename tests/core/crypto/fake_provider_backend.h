// A provider back end for tests: registrations and provider answers held in memory, with counts
// of what was asked, and a settable clock for the provider caches.
#pragma once

#include "core/crypto/tavi_ProvInfoReadCache.h"
#include "core/crypto/tavi_Provider.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

inline PROV_ENUMALGS_EX Alg(ALG_ID id, DWORD def, DWORD min, DWORD max, const char* name)
{
    PROV_ENUMALGS_EX alg{};
    alg.aiAlgid = id;
    alg.dwDefaultLen = def;
    alg.dwMinLen = min;
    alg.dwMaxLen = max;
    std::strncpy(alg.szName, name, sizeof(alg.szName) - 1);
    alg.dwNameLen = static_cast<DWORD>(std::strlen(alg.szName) + 1);
    std::strncpy(alg.szLongName, name, sizeof(alg.szLongName) - 1);
    alg.dwLongNameLen = alg.dwNameLen;
    return alg;
}

struct FakeProvider {
    std::wstring name;
    DWORD type = 0;
    bool opens = true;      // the registration's sub-key opens
    bool hasType = true;    // it has a "Type" value
    bool acquirable = true; // CryptAcquireContext succeeds
    bool keySpecFails = false;
    DWORD keySpec = 3;
    DWORD sigIncrement = 0;
    DWORD keyxIncrement = 0;
    std::vector<PROV_ENUMALGS_EX> algs;
    std::vector<std::string> containers;
    std::vector<std::string> uniqueNames;
};

class FakeProviderBackend : public Tavi::Crypto::IProviderBackend {
public:
    void ReadProviderRegistrations(std::vector<Registration>& out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++registryReads;
        out.clear();
        for (const FakeProvider& p : providers) {
            Registration r;
            r.name = p.name;
            r.opened = p.opens;
            if (p.hasType) {
                r.type = p.type;
            }
            out.push_back(r);
        }
    }

    long ReadProviderTypeRegistrations(std::vector<TypeRegistration>& out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++typeReads;
        out = types;
        return typesError;
    }

    std::unique_ptr<Tavi::Crypto::IProviderContext> AcquireContext(const std::wstring& name, DWORD type,
                                                                   DWORD flags) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++acquires;
        acquiredNames.push_back(name);
        acquireFlags.push_back(flags);
        for (const FakeProvider& p : providers) {
            if (p.name == name && p.type == type && p.acquirable) {
                return std::make_unique<Context>(p);
            }
        }
        SetLastError(0x8009001E);
        return nullptr;
    }

    void AddType(DWORD type, const std::wstring& name, const std::wstring& typeName)
    {
        wchar_t key[16];
        std::swprintf(key, 16, L"Type %03u", static_cast<unsigned>(type));
        types.push_back({key, name, typeName});
    }

    std::mutex mutex;
    std::vector<FakeProvider> providers;
    std::vector<TypeRegistration> types;
    long typesError = 0;
    std::atomic<int> registryReads{0};
    std::atomic<int> typeReads{0};
    std::atomic<int> acquires{0};
    std::vector<std::wstring> acquiredNames;
    std::vector<DWORD> acquireFlags;

private:
    class Context : public Tavi::Crypto::IProviderContext {
    public:
        explicit Context(const FakeProvider& p) : m_p(p) {}

        bool GetProvParam(DWORD param, BYTE* data, DWORD* len, DWORD flags) override
        {
            switch (param) {
            case PP_KEYSPEC:
                if (m_p.keySpecFails) {
                    return Fail(0x80090008);
                }
                return Put(&m_p.keySpec, sizeof(DWORD), data, len);
            case PP_SIG_KEYSIZE_INC:
                return Put(&m_p.sigIncrement, sizeof(DWORD), data, len);
            case PP_KEYX_KEYSIZE_INC:
                return Put(&m_p.keyxIncrement, sizeof(DWORD), data, len);
            case PP_ENUMALGS_EX: {
                size_t& next = m_nextAlg;
                if (flags & CRYPT_FIRST) {
                    next = 0;
                }
                if (next >= m_p.algs.size()) {
                    return Fail(ERROR_NO_MORE_ITEMS);
                }
                if (!Put(&m_p.algs[next], sizeof(PROV_ENUMALGS_EX), data, len)) {
                    return false;
                }
                if (data != nullptr) {
                    ++next;
                }
                return true;
            }
            case PP_ENUMCONTAINERS: {
                const bool unique = (flags & CRYPT_UNIQUE) != 0;
                const auto& names = unique ? m_p.uniqueNames : m_p.containers;
                size_t& next = unique ? m_nextUnique : m_nextContainer;
                if (flags & CRYPT_FIRST) {
                    next = 0;
                }
                if (data == nullptr) {
                    *len = 2; // too small on purpose: the caller must grow its buffer
                    return !names.empty() || Fail(ERROR_NO_MORE_ITEMS);
                }
                if (next >= names.size()) {
                    return Fail(ERROR_NO_MORE_ITEMS);
                }
                const std::string& name = names[next];
                if (!Put(name.c_str(), static_cast<DWORD>(name.size() + 1), data, len)) {
                    return false;
                }
                ++next;
                return true;
            }
            default:
                return Fail(ERROR_INVALID_PARAMETER);
            }
        }

    private:
        static bool Fail(DWORD code)
        {
            SetLastError(code);
            return false;
        }
        static bool Put(const void* value, DWORD size, BYTE* data, DWORD* len)
        {
            if (data == nullptr) {
                *len = size;
                return true;
            }
            if (*len < size) {
                *len = size;
                return Fail(ERROR_MORE_DATA);
            }
            std::memcpy(data, value, size);
            *len = size;
            return true;
        }

        FakeProvider m_p;
        size_t m_nextAlg = 0;
        size_t m_nextContainer = 0;
        size_t m_nextUnique = 0;
    };
};

// Installs a fake back end and a fake clock for the provider caches; restores both at the end.
class FakeProviderEnvironment {
public:
    FakeProviderEnvironment() : backend(std::make_shared<FakeProviderBackend>())
    {
        Tavi::Crypto::SetProviderBackend(backend);
        Cache().Reset();
        Cache().SetClock([this] { return now.load(); });
        Tavi::Crypto::CProvider::ResetTypesCache();
        Tavi::Crypto::CProvider::SetTypesClock([this] { return now.load(); });
    }
    ~FakeProviderEnvironment()
    {
        Cache().Reset();
        Cache().SetClock(nullptr);
        Tavi::Crypto::CProvider::ResetTypesCache();
        Tavi::Crypto::CProvider::SetTypesClock(nullptr);
        Tavi::Crypto::SetProviderBackend(nullptr);
    }
    FakeProviderEnvironment(const FakeProviderEnvironment&) = delete;
    FakeProviderEnvironment& operator=(const FakeProviderEnvironment&) = delete;

    static Tavi::Crypto::CProvInfoBase::CProvInfoReadCache& Cache()
    {
        return Tavi::Crypto::CProvInfoBase::CProvInfoReadCache::Instance();
    }

    std::shared_ptr<FakeProviderBackend> backend;
    std::atomic<std::int64_t> now{1'000'000};
};

} // namespace velmora::test
