// The ENGINE interface is deprecated in OpenSSL 3: this is the one file of the core that loads
// an ENGINE and keys from it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "pkcs11/tavi_CryptoEnginePKCS11.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/utils/tavi_utils.h"
#include "pkcs11/Errors.h"
#include "pkcs11/SecureText.h"
#include "pkcs11/Utils.h"
#include "platform/win/winerror.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_CryptoEnginePKCS11")

namespace Tavi::Crypto {

namespace {
constexpr int kBadArguments = 160;        // ERROR_BAD_ARGUMENTS
constexpr int kInvalidData = 13;          // ERROR_INVALID_DATA
constexpr int kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr int kInvalidState = 5023;       // ERROR_INVALID_STATE
constexpr int kNoKey = static_cast<int>(0x8009000D);            // NTE_NO_KEY
constexpr int kInvalidValue = static_cast<int>(0x80100011);     // SCARD_E_INVALID_VALUE
constexpr int kHasKeyFailed = 616;
constexpr int kGenerateFailed = 617;
constexpr int kOpenFailed = 618;
constexpr int kSetCertificateFailed = 619;
constexpr int kEnumFailed = 620;
constexpr int kEngineFailed = 662;
constexpr int kDeleteFailed = 663;
constexpr int kGetCertificateFailed = 664;
constexpr int kExportFailed = 665;
constexpr DWORD kSilentFlag = 0x40; // CRYPT_ACQUIRE_SILENT_FLAG
constexpr CK_FLAGS kSessionFlags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
constexpr const char* kEngineFile = "engine_pkcs11.so";

using QuorPKCS11::CObject;
using QuorPKCS11::CPinRequest;
using QuorPKCS11::CSession;
using QuorPKCS11::CSlot;
using QuorPKCS11::CTokenInfo;

std::mutex& EngineLoadMutex()
{
    static std::mutex mutex;
    return mutex;
}

[[noreturn]] void Raise(int line, int id, int kind, const std::wstring& extra = std::wstring())
{
    throw CExceptionImplEx<CEnginePKCS11>(s_szTaviSourceFile, line, CErrorIdSpec(id, kind), extra);
}

[[noreturn]] void RaiseOpenSsl(int line)
{
    const unsigned long code = ERR_get_error();
    char text[256] = "OpenSSL error";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    throw CExceptionImplEx<CEnginePKCS11>(s_szTaviSourceFile, line, CErrorIdSpec(ToWide(std::string(text)), 4));
}

void LogWarning(const std::exception& e) { Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e); }

// True when a failure or one it wraps carries the PKCS#11 return value.
bool CarriesReturnValue(const std::exception& e, CK_RV rv)
{
    const std::wstring code = FormatString(L"PKCS#11: 0x%08lx", static_cast<unsigned long>(rv));
    const auto* ex = dynamic_cast<const CException*>(&e);
    if (ex == nullptr)
        return ToWide(e.what()).find(code) != std::wstring::npos;
    for (const CExceptionInfo& info : ex->GetInfos()) {
        if (info.m_strMessage.find(code) != std::wstring::npos || info.m_strExtra.find(code) != std::wstring::npos)
            return true;
    }
    return false;
}

std::wstring Replace(std::wstring text, wchar_t from, wchar_t to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

std::vector<std::wstring> Split(const std::wstring& text)
{
    CUtils::StringList parts;
    CUtils::SplitQuoted(text, parts, L"\\");
    return std::vector<std::wstring>(parts.begin(), parts.end());
}

bool Exists(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Where the ENGINE module lies: in the module folder when it is there, else beside our own
// libraries (build tree: <bin>/../lib; installation: <libdir>/velmora).
std::filesystem::path FindEngineFile(const std::wstring& moduleDirectory)
{
    std::vector<std::filesystem::path> candidates;
    if (!moduleDirectory.empty())
        candidates.emplace_back(std::filesystem::path(ToAnsi(moduleDirectory)) / kEngineFile);
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(self.parent_path().parent_path() / "lib" / kEngineFile);
        candidates.push_back(self.parent_path().parent_path() / "lib" / "velmora" / kEngineFile);
    }
#ifdef VELMORA_INSTALLED_ENGINE_DIR
    candidates.push_back(std::filesystem::path(VELMORA_INSTALLED_ENGINE_DIR) / kEngineFile);
#endif
    for (const auto& c : candidates)
        if (Exists(c))
            return c;
    return candidates.empty() ? std::filesystem::path(kEngineFile) : candidates.front();
}

constexpr const char* kOurEngineName = "Velmora PKCS#11 token keys";

// Our ENGINE when an earlier load left it in OpenSSL's list (a structural reference), else null.
// OpenSSL 3 binds a dynamic ENGINE library once at a time, so later engines reuse that one.
ENGINE* FindListedEngine()
{
    for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
        const char* id = ENGINE_get_id(e);
        const char* name = ENGINE_get_name(e);
        if (id != nullptr && name != nullptr && std::strcmp(id, "pkcs11") == 0 && std::strcmp(name, kOurEngineName) == 0)
            return e;
    }
    return nullptr;
}

// The attributes PKCS#11 asks of an X.509 certificate object beside its value (type, subject,
// issuer, serial number); empty when the bytes are no certificate.
QuorPKCS11::CAttributes CertificateAttributes(const CBlob& certificate)
{
    QuorPKCS11::CAttributes attributes;
    const unsigned char* p = certificate.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (x509 == nullptr) {
        ERR_clear_error();
        return attributes;
    }
    auto der = [](const auto* value, auto encode) {
        unsigned char* out = nullptr;
        const int len = encode(value, &out);
        CBlob blob;
        if (len > 0)
            blob.assign(out, out + len);
        OPENSSL_free(out);
        return blob;
    };
    attributes.addULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    attributes.addBlob(CKA_SUBJECT, der(X509_get_subject_name(x509), i2d_X509_NAME));
    attributes.addBlob(CKA_ISSUER, der(X509_get_issuer_name(x509), i2d_X509_NAME));
    attributes.addBlob(CKA_SERIAL_NUMBER, der(X509_get_serialNumber(x509), i2d_ASN1_INTEGER));
    X509_free(x509);
    return attributes;
}

CEngine* MakeEngine(const wchar_t* pkcs11Folder)
{
    auto* engine = new CEnginePKCS11();
    engine->SetModuleDirectory(pkcs11Folder);
    return engine;
}
} // namespace

CEnginePKCS11::CEnginePKCS11() : m_tokenEngine(-1, nullptr) {}

CEnginePKCS11::~CEnginePKCS11()
{
    m_pKey.reset();
    if (m_openSslEngine != nullptr) {
        ENGINE_finish(m_openSslEngine);
        ENGINE_free(m_openSslEngine);
        m_openSslEngine = nullptr;
    }
}

void CEnginePKCS11::Register() { CEngine::SetTokenEngineFactory(MakeEngine); }

void CEnginePKCS11::SetModuleDirectory(const wchar_t* directory)
{
    if (directory != nullptr)
        m_moduleDirectory = directory;
}

// ---- module and names ------------------------------------------------------------------------

void CEnginePKCS11::LoadModule()
{
    if (m_tokenEngine.IsLoaded())
        return;
    const std::wstring& library = GetProvInfo().m_strPkcs11Module;
    auto tryOpen = [this](const std::wstring& path) {
        try {
            m_tokenEngine.Open(path);
        } catch (const std::exception& e) {
            LogWarning(e);
        }
    };
    if (!m_moduleDirectory.empty() && !library.empty()) {
        const std::filesystem::path path = std::filesystem::path(ToAnsi(m_moduleDirectory)) / ToAnsi(library);
        if (Exists(path))
            tryOpen(ToWide(path.string()));
    }
    std::error_code ec;
    const std::filesystem::path dir(ToAnsi(m_moduleDirectory));
    if (!m_tokenEngine.IsLoaded() && !m_moduleDirectory.empty() && Exists(dir) &&
        !std::filesystem::is_directory(dir, ec))
        tryOpen(m_moduleDirectory);
    if (!m_tokenEngine.IsLoaded())
        m_tokenEngine.Open(library);
}

std::string CEnginePKCS11::GetModulePath() const
{
    void* handle = m_tokenEngine.GetModuleHandle();
    struct link_map* map = nullptr;
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        *map->l_name != '\0')
        return map->l_name;
    return ToAnsi(GetProvInfo().m_strPkcs11Module);
}

std::wstring CEnginePKCS11::BuildUniqueName(const CTokenInfo& info, const wchar_t* id, const wchar_t* label)
{
    std::wstring part;
    if (id != nullptr && *id != L'\0')
        part = std::wstring(L"id_") + id;
    else if (label != nullptr && *label != L'\0')
        part = std::wstring(L"label_") + label;
    else
        Raise(__LINE__, kInvalidData, 2);
    const std::wstring model = Replace(info.model, L'\\', L'_');
    if (model.empty())
        Raise(__LINE__, kInvalidParameter, 2);
    return model + L"\\" + Replace(part, L'\\', L'_');
}

std::wstring CEnginePKCS11::GetUniqueName(const CTokenInfo& info, const CObject& key)
{
    std::wstring id, label;
    const bool haveId = key.GetId(id);
    const bool haveLabel = !haveId && key.GetLabel(label);
    if (!haveId && !haveLabel)
        Raise(__LINE__, kInvalidData, 2);
    return BuildUniqueName(info, id.c_str(), label.c_str());
}

void CEnginePKCS11::ParseUniqueName(const CKeyContainer& container, std::wstring* id, std::wstring* label,
                                    std::wstring* model)
{
    const std::vector<std::wstring> parts = Split(container.m_strUniqueName);
    if (!container.m_strUniqueName.empty() && parts.empty())
        Raise(__LINE__, kBadArguments, 2);
    if (id != nullptr) {
        id->clear();
        if (!parts.empty() && parts.back().rfind(L"id_", 0) == 0)
            *id = parts.back().substr(3);
    }
    if (label != nullptr) {
        label->clear();
        if (!container.m_strContainerName.empty()) {
            if (container.m_strContainerName != container.m_strUniqueName)
                *label = container.m_strContainerName;
        } else if (!parts.empty() && parts.back().rfind(L"label_", 0) == 0) {
            *label = parts.back().substr(6);
        }
    }
    if (model != nullptr) {
        model->clear();
        if (parts.size() > 1)
            *model = parts.front();
    }
}

int CEnginePKCS11::FindContainerKeys(const std::wstring& name, std::vector<CObject>& objects,
                                     std::vector<CSlot>& slots)
{
    if (!m_tokenEngine.IsLoaded())
        Raise(__LINE__, kInvalidState, 2);
    m_tokenEngine.GetSlotList(slots, true, false);
    objects.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
        CSession session;
        try {
            session = slots[i].OpenSession(kSessionFlags, nullptr);
        } catch (const std::exception& e) {
            LogWarning(e); // an uninitialised token holds no keys
            continue;
        }
        objects = session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), nullptr, &name, nullptr);
        if (!objects.empty())
            return static_cast<int>(i);
        const std::vector<std::wstring> parts = Split(name);
        if (parts.empty())
            continue;
        std::wstring id = parts.back();
        if (id.rfind(L"id_", 0) == 0)
            id.erase(0, 3);
        try {
            objects = session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), &id, nullptr, nullptr);
            if (!objects.empty())
                return static_cast<int>(i);
        } catch (const std::exception& e) {
            LogWarning(e); // not hexadecimal text: no key has that id
        }
    }
    objects.clear();
    return -1;
}

// ---- sessions and PINs -----------------------------------------------------------------------

void CEnginePKCS11::OpenContainerSession(CSession& session, std::wstring& id, std::wstring& label,
                                         const CKeyContainer& container, bool silent)
{
    ParseUniqueName(container, &id, &label, nullptr);
    LoadModule();
    std::vector<CSlot> slots;
    m_tokenEngine.GetSlotList(slots, true, false);
    for (CSlot& slot : slots) {
        try {
            session = slot.OpenSession(kSessionFlags, nullptr);
        } catch (const std::exception& e) {
            LogWarning(e); // an uninitialised token holds no keys
            continue;
        }
        std::vector<CObject> keys = session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), id.empty() ? nullptr : &id,
                                                     label.empty() ? nullptr : &label, nullptr);
        if (keys.size() == 1) {
            if (id.empty())
                keys.front().GetId(id);
            return;
        }
    }
    if (silent)
        Raise(__LINE__, kInvalidValue, 2);
    CPinRequest request(id, label, -1, 1);
    m_tokenEngine.GetSlotList(slots, false, false);
    QuorPKCS11::CWipedPin pin(
        QuorPKCS11::CUtils::GetPin(slots, &request, CKU_USER, QuorPKCS11::PinCallback(), nullptr, 0));
    const int index = request.GetSlotIndex();
    if (index < 0 || static_cast<size_t>(index) >= slots.size())
        Raise(__LINE__, kBadArguments, 2);
    session = slots[static_cast<size_t>(index)].OpenSession(kSessionFlags, nullptr);
    session.Login(CKU_USER, pin.get());
    const std::wstring& keyId = request.GetKeyId();
    const std::wstring& keyLabel = request.GetKeyLabel();
    std::vector<CObject> keys = session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), keyId.empty() ? nullptr : &keyId,
                                                 keyLabel.empty() ? nullptr : &keyLabel, nullptr);
    if (keys.size() != 1)
        Raise(__LINE__, kNoKey, 2, L"No public key found or more than one with specified id/label");
    if (id.empty())
        keys.front().GetId(id);
}

std::wstring CEnginePKCS11::RequestPin(std::vector<CSlot>& slots, CPinRequest& request, const std::wstring* pin,
                                       int userType, bool silent, bool bypassCache)
{
    std::wstring cached;
    if (!bypassCache) {
        cached = m_tokenEngine.GetCachedPin();
        if (!cached.empty() && m_tokenEngine.GetCachedPinLabel() != request.GetKeyLabel())
            QuorPKCS11::WipeText(cached);
        m_tokenEngine.SetCachedPinLabel(request.GetKeyLabel());
    }
    QuorPKCS11::CWipedPin proven(std::wstring{});
    if (!cached.empty() || (pin != nullptr && !pin->empty())) {
        const bool fromCache = pin == nullptr;
        const std::wstring& candidate = fromCache ? cached : *pin;
        bool failed = false;
        try {
            if (QuorPKCS11::CUtils::FindTokenAndLogin(slots, request, candidate, static_cast<CK_USER_TYPE>(userType)))
                proven.get() = candidate;
        } catch (const std::exception& e) {
            LogWarning(e);
            failed = CarriesReturnValue(e, CKR_PIN_INCORRECT) || CarriesReturnValue(e, CKR_PIN_LEN_RANGE);
        } catch (...) {
            LogWarning(std::runtime_error("Unknown exception catched"));
        }
        // A cached PIN the token refuses is never tried again: each try costs a retry.
        if (failed && fromCache) {
            m_tokenEngine.SetCachedPin(std::wstring());
            QuorPKCS11::WipeText(cached);
        }
    }
    if (proven.get().empty() && silent)
        Raise(__LINE__, kInvalidValue, 2);
    if (cached.empty() && proven.get().empty())
        proven.get() = QuorPKCS11::CUtils::GetPin(slots, &request, CKU_USER, QuorPKCS11::PinCallback(), nullptr, 0);
    QuorPKCS11::WipeText(cached);
    if (!proven.get().empty())
        m_tokenEngine.SetCachedPin(proven.get());
    return m_tokenEngine.GetCachedPin();
}

CSession CEnginePKCS11::LogInForLabel(const wchar_t* name, const std::wstring* pin, CPinRequest& request,
                                      QuorPKCS11::CWipedPin& proven)
{
    LoadModule();
    std::vector<CSlot> slots;
    m_tokenEngine.GetSlotList(slots, false, false);
    request.SetKeyLabel(name);
    proven.get() = RequestPin(slots, request, pin, CKU_USER, false, true);
    const int index = request.GetSlotIndex();
    if (index < 0 || static_cast<size_t>(index) >= slots.size())
        Raise(__LINE__, kBadArguments, 2);
    CSession session = slots[static_cast<size_t>(index)].OpenSession(kSessionFlags, nullptr);
    session.Login(CKU_USER, proven.get());
    return session;
}

// ---- the OpenSSL ENGINE ----------------------------------------------------------------------

ENGINE* CEnginePKCS11::GetOpenSSLEngine()
{
    if (m_openSslEngine != nullptr)
        return m_openSslEngine;
    LoadModule();
    const std::string soPath = FindEngineFile(m_moduleDirectory).string();
    const std::string modulePath = GetModulePath();
    std::lock_guard lock(EngineLoadMutex());
    ENGINE* e = FindListedEngine();
    const bool listed = e != nullptr;
    if (!listed)
        e = ENGINE_by_id("dynamic");
    if (e == nullptr)
        RaiseOpenSsl(__LINE__);
    try {
        auto step = [](int ok, int line) {
            if (ok == 0)
                RaiseOpenSsl(line);
        };
        if (!listed) {
            step(ENGINE_ctrl_cmd_string(e, "SO_PATH", soPath.c_str(), 0), __LINE__);
            step(ENGINE_ctrl_cmd_string(e, "ID", "pkcs11", 0), __LINE__);
            step(ENGINE_ctrl_cmd_string(e, "LIST_ADD", "1", 0), __LINE__);
            step(ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0), __LINE__);
        }
        step(ENGINE_ctrl_cmd_string(e, "MODULE_PATH", modulePath.c_str(), 0), __LINE__);
        step(ENGINE_ctrl_cmd_string(e, "SKIP_FINALIZING", "1", 0), __LINE__);
        step(ENGINE_register_pkey_meths(e), __LINE__);
        step(ENGINE_register_pkey_asn1_meths(e), __LINE__);
        step(ENGINE_init(e), __LINE__);
    } catch (const std::exception& caught) {
        ENGINE_free(e);
        WrapAndRethrow<CEnginePKCS11>(s_szTaviSourceFile, __LINE__, caught, CErrorIdSpec(kEngineFailed, 0),
                                      std::wstring());
    }
    ERR_clear_error(); // LIST_ADD "1" leaves a note when the id is listed already
    m_openSslEngine = e;
    return e;
}

std::shared_ptr<EVP_PKEY> CEnginePKCS11::LoadPrivateKey(const std::wstring& uniqueName, const std::wstring& pin,
                                                        const std::wstring& serialNumber)
{
    const std::vector<std::wstring> parts = Split(uniqueName);
    if (parts.empty())
        Raise(__LINE__, kBadArguments, 2);
    const std::string keyId = ToAnsi(parts.back());
    std::string utf8Pin;
    QuorPKCS11::CUtils::PinToUtf8(pin, utf8Pin);
    const std::string serial = ToAnsi(serialNumber);
    struct {
        const char* pin;
        void* reserved;
        const char* serial;
    } data{utf8Pin.c_str(), nullptr, serial.c_str()};
    ENGINE* engine = GetOpenSSLEngine();
    EVP_PKEY* key = ENGINE_load_private_key(engine, keyId.c_str(), nullptr, &data);
    QuorPKCS11::WipeText(utf8Pin);
    if (key == nullptr)
        RaiseOpenSsl(__LINE__);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> CEnginePKCS11::GetPrivateKey(const CKeyContainer& container, const std::wstring* pin,
                                                       bool silent)
{
    CKeyContainer copy(container);
    return GetPrivateKey(copy, pin, silent);
}

std::shared_ptr<EVP_PKEY> CEnginePKCS11::GetPrivateKey(CKeyContainer& container, const std::wstring* pin, bool silent)
{
    if (m_pKey && container == m_Container)
        return m_pKey;
    std::wstring id, label;
    ParseUniqueName(container, &id, &label, nullptr);
    if (id.rfind(L"id_", 0) == 0)
        id.erase(0, 3);
    LoadModule();
    std::vector<CSlot> slots;
    m_tokenEngine.GetSlotList(slots, false, false);
    // The label is the container name unless that is the unique name (a key without label).
    CPinRequest request(id, label, -1, 1);
    QuorPKCS11::CWipedPin proven(RequestPin(slots, request, pin, CKU_USER, silent, false));
    if (container.m_strUniqueName.empty() || container.m_strExtra.empty()) {
        const int index = request.GetSlotIndex();
        if (index < 0 || static_cast<size_t>(index) >= slots.size())
            Raise(__LINE__, kNoKey, 2);
        CTokenInfo info;
        slots[static_cast<size_t>(index)].GetTokenInfo(&info);
        const std::wstring& keyId = request.GetKeyId();
        const std::wstring& keyLabel = request.GetKeyLabel();
        container.m_strUniqueName = BuildUniqueName(info, keyId.c_str(), keyLabel.c_str());
        container.m_strExtra = info.serialNumber;
    }
    return LoadPrivateKey(container.m_strUniqueName, proven.get(), container.m_strExtra);
}

// ---- the engine operations -------------------------------------------------------------------

bool CEnginePKCS11::IsAvailable()
{
    try {
        LoadModule();
        std::vector<CSlot> slots;
        m_tokenEngine.GetSlotList(slots, true, false);
        return !slots.empty();
    } catch (const std::exception& e) {
        LogWarning(e);
    } catch (...) {
        LogWarning(std::runtime_error("Unknown exception catched"));
    }
    return false;
}

size_t CEnginePKCS11::EnumContainers(std::vector<CKeyContainer>& containers, bool, bool append)
{
    TAVI_TRY
    {
        LoadModule();
        std::vector<CSlot> slots;
        m_tokenEngine.GetSlotList(slots, true, false);
        if (!append)
            containers.clear();
        size_t count = 0;
        for (CSlot& slot : slots) {
            try {
                CSession session = slot.OpenSession(kSessionFlags, nullptr);
                std::vector<CObject> keys = session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), nullptr, nullptr, nullptr);
                CTokenInfo info;
                for (const CObject& key : keys) {
                    try {
                        if (info.serialNumber.empty())
                            slot.GetTokenInfo(&info);
                        std::wstring label;
                        key.GetLabel(label);
                        const std::wstring unique = GetUniqueName(info, key);
                        containers.emplace_back(label.empty() ? unique.c_str() : label.c_str(), unique.c_str(), 0);
                        ++count;
                    } catch (const std::exception& e) {
                        LogWarning(e);
                    }
                }
            } catch (const std::exception& e) {
                LogWarning(e);
            }
        }
        return count;
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kEnumFailed, std::wstring())
}

bool CEnginePKCS11::HasKey(const wchar_t* name, DWORD, bool, bool throwOnError)
{
    TAVI_TRY
    {
        if (name == nullptr)
            Raise(__LINE__, kBadArguments, 2);
        LoadModule();
        std::vector<CObject> keys;
        std::vector<CSlot> slots;
        FindContainerKeys(name, keys, slots);
        if (keys.empty() && throwOnError)
            Raise(__LINE__, kNoKey, 2);
        return !keys.empty();
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kHasKeyFailed, std::wstring())
}

void CEnginePKCS11::GenerateKeyPair(CKeyContainer& result, const wchar_t* name, DWORD keySpec,
                                    const std::wstring* pin, DWORD, bool, BYTE keyUsage, bool silent, bool attach)
{
    TAVI_TRY
    {
        if (silent)
            Raise(__LINE__, kInvalidValue, 2);
        if (name == nullptr)
            Raise(__LINE__, kBadArguments, 2);
        const BYTE usage = keyUsage;
        CPinRequest request(-1, 0);
        QuorPKCS11::CWipedPin proven;
        CSession session = LogInForLabel(name, pin, request, proven);
        QuorPKCS11::CAttributes publicTemplate, privateTemplate;
        if (usage & 0x10) {
            publicTemplate.addBool(CKA_ENCRYPT, true);
            privateTemplate.addBool(CKA_DECRYPT, true);
        }
        if (usage & (0x80 | 0x04 | 0x02 | 0x40)) {
            publicTemplate.addBool(CKA_VERIFY, true);
            publicTemplate.addBool(CKA_VERIFY_RECOVER, true);
            privateTemplate.addBool(CKA_SIGN, true);
            privateTemplate.addBool(CKA_SIGN_RECOVER, true);
        }
        if (usage & 0x08) {
            publicTemplate.addBool(CKA_DERIVE, true);
            privateTemplate.addBool(CKA_DERIVE, true);
        }
        if (usage & 0x20) {
            publicTemplate.addBool(CKA_WRAP, true);
            privateTemplate.addBool(CKA_UNWRAP, true);
        }
        CObject publicKey, privateKey;
        session.GenerateKeyPair(publicKey, privateKey, CKM_GOSTR3410_KEY_PAIR_GEN, name, &publicTemplate,
                                &privateTemplate);
        CTokenInfo info;
        session.GetSlot(true).GetTokenInfo(&info);
        const std::wstring unique = GetUniqueName(info, publicKey);
        result.Set(name, unique.c_str(), keySpec);
        result.m_strExtra = info.serialNumber;
        if (attach)
            SetCurrentKey(result, LoadPrivateKey(unique, proven.get(), info.serialNumber));
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kGenerateFailed, std::wstring())
}

void CEnginePKCS11::OpenContainer(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                                  bool silent, bool attach)
{
    TAVI_TRY
    {
        if (name == nullptr)
            Raise(__LINE__, kBadArguments, 2);
        if (silent) {
            if (attach)
                Raise(__LINE__, kInvalidValue, 2);
            LoadModule();
            std::vector<CObject> keys;
            std::vector<CSlot> slots;
            const int index = FindContainerKeys(name, keys, slots);
            if (keys.empty())
                Raise(__LINE__, kNoKey, 2);
            CTokenInfo info;
            slots[static_cast<size_t>(index)].GetTokenInfo(&info);
            result.Set(name, GetUniqueName(info, keys.front()).c_str(), keySpec);
            return;
        }
        result.Set(name, nullptr, 0);
        // A key present on a token is named from it, so a name that is a unique name (a key
        // without label) finds its key by the id it carries; otherwise the PIN window chooses.
        try {
            LoadModule();
            std::vector<CObject> keys;
            std::vector<CSlot> slots;
            const int index = FindContainerKeys(name, keys, slots);
            if (index >= 0) {
                CTokenInfo info;
                slots[static_cast<size_t>(index)].GetTokenInfo(&info);
                result.m_strUniqueName = GetUniqueName(info, keys.front());
            }
        } catch (const std::exception& e) {
            LogWarning(e);
        }
        std::shared_ptr<EVP_PKEY> key = GetPrivateKey(result, pin, false);
        if (attach)
            SetCurrentKey(result, key);
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kOpenFailed, std::wstring())
}

void CEnginePKCS11::DeleteContainer(const wchar_t* name, DWORD, const std::wstring* pin, bool silent)
{
    TAVI_TRY
    {
        if (name == nullptr)
            Raise(__LINE__, kBadArguments, 2);
        if (silent)
            Raise(__LINE__, kInvalidValue, 2);
        CPinRequest request(-1, 1);
        QuorPKCS11::CWipedPin proven;
        CSession session = LogInForLabel(name, pin, request, proven);
        const std::wstring& label = request.GetKeyLabel();
        std::vector<CObject> publics = session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), nullptr, &label, nullptr);
        std::vector<CObject> privates = session.FindKeys(static_cast<long>(CKO_PRIVATE_KEY), nullptr, &label, nullptr);
        if (publics.size() != 1 || privates.size() != 1)
            Raise(__LINE__, kNoKey, 2, L"Public key not found");
        std::wstring id;
        privates.front().GetId(id);
        if (!id.empty()) {
            for (CObject& certificate : session.FindCertificates(&id, nullptr, nullptr))
                certificate.Destroy();
        }
        publics.front().Destroy();
        privates.front().Destroy();
        if (m_Container.m_strContainerName == name) {
            m_pKey.reset();
            m_Container.Clear();
        }
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kDeleteFailed, std::wstring())
}

void CEnginePKCS11::ExportPublicKeyInfo(CSubjectPublicKeyInfo& info, const CKeyContainer& container, bool silent)
{
    TAVI_TRY
    {
        CKeyContainer copy(container);
        CSession session;
        std::wstring id, label;
        OpenContainerSession(session, id, label, copy, silent);
        if (session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), id.empty() ? nullptr : &id,
                             label.empty() ? nullptr : &label, nullptr)
                .empty())
            Raise(__LINE__, kNoKey, 2);
        std::shared_ptr<EVP_PKEY> key = GetPrivateKey(copy, nullptr, silent);
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key.get(), &der);
        if (length <= 0)
            RaiseOpenSsl(__LINE__);
        CBlob blob;
        blob.assign(der, der + length);
        OPENSSL_free(der);
        info.Decode(blob);
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kExportFailed, std::wstring())
}

bool CEnginePKCS11::GetContainerCertificate(CBlob& certificate, const CKeyContainer& container, bool silent)
{
    TAVI_TRY
    {
        CSession session;
        std::wstring id, label;
        OpenContainerSession(session, id, label, container, silent);
        // A key without CKA_ID is matched by its label: never another key's certificate.
        if (id.empty() && label.empty())
            return false;
        for (const CObject& object :
             session.FindCertificates(id.empty() ? nullptr : &id, id.empty() ? &label : nullptr, nullptr)) {
            if (object.GetValue(certificate) && !certificate.empty())
                return true;
        }
        return false;
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kGetCertificateFailed, std::wstring())
}

void CEnginePKCS11::SetContainerCertificate(const CKeyContainer& container, const CBlob& certificate, bool silent)
{
    TAVI_TRY
    {
        CSession session;
        std::wstring id, label;
        OpenContainerSession(session, id, label, container, silent);
        const std::wstring* idPtr = id.empty() ? nullptr : &id;
        const std::wstring* labelPtr = label.empty() ? nullptr : &label;
        const QuorPKCS11::CAttributes extra = CertificateAttributes(certificate);
        const QuorPKCS11::CAttributes* extraPtr = extra.empty() ? nullptr : &extra;
        try {
            session.WriteCertificate(certificate, idPtr, labelPtr, extraPtr, true);
        } catch (const std::exception& e) {
            if (!CarriesReturnValue(e, CKR_TOKEN_WRITE_PROTECTED) || silent)
                throw;
            LogWarning(e);
            std::vector<CSlot> slots{session.GetSlot(true)};
            CPinRequest request(std::wstring(), std::wstring(), 0, 1);
            QuorPKCS11::CWipedPin pin(
                QuorPKCS11::CUtils::GetPin(slots, &request, CKU_USER, QuorPKCS11::PinCallback(), nullptr, 0));
            session.Login(CKU_USER, pin.get());
            session.WriteCertificate(certificate, idPtr, labelPtr, extraPtr, true);
        }
    }
    TAVI_CATCH_WRAP(CEnginePKCS11, kSetCertificateFailed, std::wstring())
}

void CEnginePKCS11::SetPin(const std::string&, bool silent)
{
    LoadModule();
    std::vector<CSlot> slots;
    m_tokenEngine.GetSlotList(slots, false, false);
    CPinRequest request(-1, 0);
    QuorPKCS11::CWipedPin pin(
        QuorPKCS11::CUtils::GetPin(slots, &request, CKU_USER, QuorPKCS11::PinCallback(), nullptr, silent ? 0 : 1));
    // The PIN alone, as UTF-8 bytes: the ENGINE logs in with it as it stands.
    std::string utf8;
    QuorPKCS11::CUtils::PinToUtf8(pin.get(), utf8);
    ENGINE* engine = GetOpenSSLEngine();
    const int ok = ENGINE_ctrl_cmd(engine, "LOGIN", static_cast<long>(utf8.size()), utf8.data(), nullptr, 0);
    QuorPKCS11::WipeText(utf8);
    if (ok != 1)
        RaiseOpenSsl(__LINE__);
}

void CEnginePKCS11::AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec)
{
    CKeyContainer named;
    certificate.GetProvInfoCertificateContextProperty(nullptr, &named, 0);
    CKeyContainer container;
    OpenContainer(container, named.GetContainerName(), keySpec != nullptr ? *keySpec : 0, nullptr,
                  (flags & kSilentFlag) != 0, true);
}

} // namespace Tavi::Crypto
