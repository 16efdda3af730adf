#include "pkcs11/EngineImpl.h"

#include "core/base/tavi_log.h"
#include "core/system/tavi_DllDirectoryHelper.h"
#include "pkcs11/Errors.h"
#include "pkcs11/SecureText.h"
#include "platform/registry/policy.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

TAVI_SOURCE_FILE("EngineImpl")

namespace QuorPKCS11 {

namespace {

// Guards the module map and every record's count, key and cached texts.
std::recursive_mutex& ModuleMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::map<std::wstring, CEngineImpl::CCommonData*>& ModuleMap()
{
    static std::map<std::wstring, CEngineImpl::CCommonData*> map;
    return map;
}

constexpr const wchar_t* kModulesSubKey = L"PKCS11\\Modules";

// The vendors' modules as their Linux packages install them, and OpenSC's.
const std::map<int, std::wstring>& DefaultModuleTable()
{
    static const std::map<int, std::wstring> table = {
        {1, L"libeTPkcs11.so"},
        {2, L"librtpkcs11ecp.so"},
        {4, L"libjcPKCS11-2.so"},
        {8, L"opensc-pkcs11.so"},
    };
    return table;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

CEngineImpl::CCommonData::~CCommonData()
{
    WipeText(m_strCachedPin);
    if (m_hModule)
        ::dlclose(m_hModule);
}

std::map<int, std::wstring> CEngineImpl::GetModuleTable()
{
    std::map<int, std::wstring> table = DefaultModuleTable();
    std::vector<velmora::registry::NamedValue> values;
    if (velmora::registry::ReadKeyWithPolicy(kModulesSubKey, values) == ERROR_SUCCESS) {
        for (const auto& v : values) {
            if (v.value.type != REG_SZ && v.value.type != REG_EXPAND_SZ)
                continue;
            wchar_t* end = nullptr;
            long type = std::wcstol(v.name.c_str(), &end, 10);
            if (v.name.empty() || !end || *end != L'\0')
                continue;
            std::wstring file = velmora::registry::DecodeString(v.value.data.data(), v.value.data.size());
            if (file.empty())
                table.erase(static_cast<int>(type));
            else
                table[static_cast<int>(type)] = file;
        }
    }
    return table;
}

CEngineImpl::CEngineImpl(int tokenType)
{
    if (tokenType != -1)
        Load(tokenType, nullptr);
}

CEngineImpl::CEngineImpl(const CEngineImpl* other) { Share(other); }

CEngineImpl::CEngineImpl(const CEngineImpl& other) { Assign(other); }

CEngineImpl& CEngineImpl::operator=(const CEngineImpl& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

CEngineImpl::~CEngineImpl()
{
    P11_TRY { Release(); }
    P11_CATCH_LOG
}

void CEngineImpl::Assign(const CEngineImpl& other)
{
    std::lock_guard lock(ModuleMutex());
    if (other.m_pData == m_pData)
        return;
    CCommonData* data = other.m_pData;
    if (data)
        ++data->m_nCount; // held while the old record goes, in case it is the same module
    try {
        Release();
    } catch (...) {
        if (data)
            --data->m_nCount;
        throw;
    }
    m_pData = data;
}

void CEngineImpl::Share(const CEngineImpl* other)
{
    if (other)
        Assign(*other);
    else
        Release();
}

void CEngineImpl::Release()
{
    std::lock_guard lock(ModuleMutex());
    CCommonData* data = m_pData;
    if (!data)
        return;
    m_pData = nullptr;
    if (--data->m_nCount >= 1)
        return;

    CK_RV rv = CKR_OK;
    if (data->m_pFunctionList && data->m_bInitialisedHere)
        rv = data->m_pFunctionList->C_Finalize(nullptr);
    auto it = ModuleMap().find(data->m_strKey);
    if (it != ModuleMap().end() && it->second == data)
        ModuleMap().erase(it);
    delete data;
    if (rv != CKR_OK) {
        Tavi::CExceptionImplEx<CEngineImpl> inner(s_szTaviSourceFile, __LINE__, CkRvSpec(rv));
        Tavi::LogException(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_WARN, inner);
        throw Tavi::CExceptionImplEx<CEngineImpl>(s_szTaviSourceFile, __LINE__, inner, CPkcs11ErrorIdSpec(115, 0));
    }
}

void CEngineImpl::Load(int tokenType, const wchar_t* directory)
{
    if (IsLoaded())
        P11_THROW(CEngineImpl, CPkcs11ErrorIdSpec(116, 0));
    std::wstring prefix;
    if (directory && *directory) {
        prefix = directory;
        if (prefix.back() != L'/')
            prefix += L'/';
    }
    if (tokenType != 0) {
        Open(prefix + GetModuleName(tokenType));
        return;
    }
    for (const auto& [type, file] : GetModuleTable()) {
        try {
            Open(prefix + file);
            return;
        } catch (const std::exception& e) {
            detail::LogOnly(s_szTaviSourceFile, __LINE__, &e);
        } catch (...) {
            detail::LogOnly(s_szTaviSourceFile, __LINE__, nullptr);
        }
    }
    P11_THROW(CEngineImpl, CPkcs11ErrorIdSpec(126, 0));
}

void CEngineImpl::Open(const std::wstring& path)
{
    std::lock_guard lock(ModuleMutex());
    if (IsLoaded())
        P11_THROW(CEngineImpl, CPkcs11ErrorIdSpec(116, 0));
    std::wstring key = GetModuleKey(path);
    auto it = ModuleMap().find(key);
    if (it != ModuleMap().end()) {
        m_pData = it->second;
        ++m_pData->m_nCount;
        return;
    }
    auto* record = new CCommonData();
    P11_TRY
    {
        LoadModule(record, path);
        record->m_strKey = key;
        ModuleMap()[key] = record;
        m_pData = record;
    }
    catch (const std::exception& e)
    {
        delete record;
        detail::Rewrap<CEngineImpl>(s_szTaviSourceFile, __LINE__, e, 126);
    }
    catch (...)
    {
        delete record;
        detail::RewrapUnknown<CEngineImpl>(s_szTaviSourceFile, __LINE__);
    }
}

void CEngineImpl::LoadModule(CCommonData* record, const std::wstring& path)
{
    P11_TRY
    {
        std::string file = velmora::win::WideToUtf8(path);
        if (file.find('/') == std::string::npos) {
            std::string folder = velmora::win::WideToUtf8(Tavi::CDllDirectoryHelper::GetDirectory());
            if (!folder.empty() && IsRegularFile(folder + "/" + file))
                file = folder + "/" + file;
        }
        ::dlerror();
        record->m_hModule = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!record->m_hModule) {
            const char* why = ::dlerror();
            throw Tavi::CExceptionImplEx<CEngineImpl>(
                s_szTaviSourceFile, __LINE__, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_MOD_NOT_FOUND), 2),
                why ? velmora::win::Utf8ToWide(why) : std::wstring());
        }
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(record->m_hModule, "C_GetFunctionList"));
        if (!getList)
            P11_THROW(CEngineImpl, CPkcs11ErrorIdSpec(102, 0));
        CK_RV rv = getList(&record->m_pFunctionList);
        if (rv != CKR_OK)
            P11_THROW(CEngineImpl, CkRvSpec(rv));
        if (!record->m_pFunctionList)
            P11_THROW(CEngineImpl, CkRvSpec(CKR_GENERAL_ERROR));
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        rv = record->m_pFunctionList->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
            P11_THROW(CEngineImpl, CkRvSpec(rv));
        // A module that another part of the process initialised is left for it to finalise.
        record->m_bInitialisedHere = rv == CKR_OK;
        ++record->m_nCount;
    }
    P11_CATCH(CEngineImpl, 104)
}

void CEngineImpl::LoadModuleByType(CCommonData* record, int tokenType)
{
    LoadModule(record, GetModuleName(tokenType));
}

std::wstring CEngineImpl::GetModuleName(int tokenType)
{
    auto table = GetModuleTable();
    auto it = table.find(tokenType);
    if (it == table.end() || it->second.empty())
        P11_THROW(CEngineImpl, CPkcs11ErrorIdSpec(109, 0));
    return it->second;
}

std::wstring CEngineImpl::GetModuleKey(const std::wstring& path)
{
    size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash);
}

int CEngineImpl::GetModuleUseCount(const std::wstring& key)
{
    std::lock_guard lock(ModuleMutex());
    auto it = ModuleMap().find(key);
    return it == ModuleMap().end() ? 0 : it->second->m_nCount;
}

CK_FUNCTION_LIST_PTR CEngineImpl::GetFunctionList(bool mustExist) const
{
    std::lock_guard lock(ModuleMutex());
    if (!m_pData || (mustExist && !m_pData->m_pFunctionList))
        P11_THROW(CEngineImpl, CPkcs11ErrorIdSpec(106, 0));
    return m_pData->m_pFunctionList;
}

void* CEngineImpl::GetModuleHandle() const
{
    std::lock_guard lock(ModuleMutex());
    return m_pData ? m_pData->m_hModule : nullptr;
}

void CEngineImpl::GetInfo(CK_INFO* info) const
{
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = GetFunctionList(true);
        CK_RV rv = list->C_GetInfo(info);
        if (rv != CKR_OK)
            P11_THROW(CEngineImpl, CkRvSpec(rv));
    }
    P11_CATCH(CEngineImpl, 105)
}

void CEngineImpl::SetCachedPin(std::wstring pin)
{
    std::lock_guard lock(ModuleMutex());
    if (m_pData) {
        WipeText(m_pData->m_strCachedPin);
        m_pData->m_strCachedPin = pin;
    }
    WipeText(pin);
}

void CEngineImpl::SetCachedPinLabel(std::wstring label)
{
    std::lock_guard lock(ModuleMutex());
    if (m_pData)
        m_pData->m_strCachedPinLabel = std::move(label);
}

std::wstring CEngineImpl::GetCachedPin() const
{
    std::lock_guard lock(ModuleMutex());
    return m_pData ? m_pData->m_strCachedPin : std::wstring();
}

std::wstring CEngineImpl::GetCachedPinLabel() const
{
    std::lock_guard lock(ModuleMutex());
    return m_pData ? m_pData->m_strCachedPinLabel : std::wstring();
}

} // namespace QuorPKCS11
