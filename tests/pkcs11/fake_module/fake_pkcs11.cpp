// A scripted PKCS#11 module for tests. The control file named by VELMORA_FAKE_P11_CONTROL is read
// again at every call, one directive per line:
//   log PATH                    append one line per call to PATH
//   slots N                     N slots, ids 0..N-1 (default 1)
//   absent SLOT                 no token in SLOT
//   label|manufacturer|model|serial SLOT HEX   raw bytes of a token field (blank-padded)
//   init-rv HEX / finalize-rv HEX   what C_Initialize / C_Finalize answer
//   grow-slots                  a slot appears between the two C_GetSlotList calls (once)
//   objects N                   N data objects on every token when the module is initialised
//   find-fail-call K            the K-th C_FindObjects call of a search answers CKR_DEVICE_ERROR
//   write-protected-until-login C_CreateObject answers CKR_TOKEN_WRITE_PROTECTED before a login
//   pin HEX                     the user PIN (default "1234")
//   class-size N                CKA_CLASS is reported with N bytes
//   free-public N               the token's free public memory (default 32768; -1 unavailable)
// Closing the last session of a token logs it out, as PKCS#11 says.
// The log records PIN bytes in hexadecimal: this module exists only for tests.
// The gost engine is reached through the ENGINE interface, deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <p11-kit/pkcs11.h>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::vector<unsigned char>;

struct Control {
    std::string log;
    unsigned long slots = 1;
    std::map<unsigned long, bool> absent;
    std::map<std::string, std::map<unsigned long, Bytes>> fields;
    CK_RV initRv = CKR_OK;
    CK_RV finalizeRv = CKR_OK;
    bool growSlots = false;
    unsigned long objects = 0;
    int findFailCall = 0;
    bool writeProtectedUntilLogin = false;
    Bytes pin = {'1', '2', '3', '4'};
    long classSize = sizeof(CK_ULONG);
    CK_ULONG freePublic = 32768;
};

struct Object {
    CK_SLOT_ID slot = 0;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    EVP_PKEY* key = nullptr; // private GOST keys
};

struct Session {
    CK_SLOT_ID slot = 0;
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t next = 0;
    int findCalls = 0;
    CK_OBJECT_HANDLE signKey = 0;
};

std::recursive_mutex g_mutex;
bool g_initialised = false;
bool g_grown = false;
unsigned long g_extraSlots = 0;
std::map<CK_SLOT_ID, bool> g_loggedIn;
std::map<CK_OBJECT_HANDLE, Object> g_objects;
std::map<CK_SESSION_HANDLE, Session> g_sessions;
CK_OBJECT_HANDLE g_nextObject = 1;
CK_SESSION_HANDLE g_nextSession = 1;

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const unsigned char* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

Control ParseControl(const char* path)
{
    Control c;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "log")
            words >> c.log;
        else if (key == "slots")
            words >> c.slots;
        else if (key == "absent") {
            unsigned long s;
            words >> s;
            c.absent[s] = true;
        } else if (key == "label" || key == "manufacturer" || key == "model" || key == "serial") {
            unsigned long s;
            std::string hex;
            words >> s >> hex;
            c.fields[key][s] = FromHex(hex);
        } else if (key == "init-rv") {
            std::string v;
            words >> v;
            c.initRv = std::stoul(v, nullptr, 16);
        } else if (key == "finalize-rv") {
            std::string v;
            words >> v;
            c.finalizeRv = std::stoul(v, nullptr, 16);
        } else if (key == "grow-slots")
            c.growSlots = true;
        else if (key == "objects")
            words >> c.objects;
        else if (key == "find-fail-call")
            words >> c.findFailCall;
        else if (key == "write-protected-until-login")
            c.writeProtectedUntilLogin = true;
        else if (key == "pin") {
            std::string hex;
            words >> hex;
            c.pin = FromHex(hex);
        } else if (key == "class-size")
            words >> c.classSize;
        else if (key == "free-public") {
            long n = 0;
            words >> n;
            c.freePublic = n < 0 ? CK_UNAVAILABLE_INFORMATION : static_cast<CK_ULONG>(n);
        }
    }
    return c;
}

// The control file, parsed again whenever it changes.
Control ReadControl()
{
    static std::string lastPath;
    static struct timespec lastTime {};
    static off_t lastSize = -1;
    static Control cached;
    const char* path = std::getenv("VELMORA_FAKE_P11_CONTROL");
    if (!path)
        return Control();
    struct stat st {};
    if (::stat(path, &st) != 0)
        return Control();
    if (lastPath != path || st.st_size != lastSize || st.st_mtim.tv_sec != lastTime.tv_sec ||
        st.st_mtim.tv_nsec != lastTime.tv_nsec) {
        cached = ParseControl(path);
        lastPath = path;
        lastSize = st.st_size;
        lastTime = st.st_mtim;
    }
    return cached;
}

void Log(const Control& c, const std::string& text)
{
    if (c.log.empty())
        return;
    std::ofstream out(c.log, std::ios::app);
    out << text << "\n";
}

void Field(unsigned char* dst, size_t size, const Control& c, const char* name, CK_SLOT_ID slot, const char* def)
{
    std::memset(dst, ' ', size);
    auto f = c.fields.find(name);
    if (f != c.fields.end() && f->second.count(slot)) {
        const Bytes& b = f->second.at(slot);
        std::memcpy(dst, b.data(), std::min(size, b.size()));
    } else {
        std::memcpy(dst, def, std::min(size, std::strlen(def)));
    }
}

unsigned long SlotCount(const Control& c) { return c.slots + g_extraSlots; }

bool Present(const Control& c, CK_SLOT_ID slot) { return slot < SlotCount(c) && !c.absent.count(slot); }

bool Matches(const Object& o, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        auto it = o.attributes.find(tmpl[i].type);
        if (it == o.attributes.end())
            return false;
        const auto* p = static_cast<const unsigned char*>(tmpl[i].pValue);
        if (it->second != Bytes(p, p + (p ? tmpl[i].ulValueLen : 0)))
            return false;
    }
    return true;
}

Session* FindSession(CK_SESSION_HANDLE h)
{
    auto it = g_sessions.find(h);
    return it == g_sessions.end() ? nullptr : &it->second;
}

CK_OBJECT_HANDLE AddObject(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    Object o;
    o.slot = slot;
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* p = static_cast<const unsigned char*>(tmpl[i].pValue);
        o.attributes[tmpl[i].type] = Bytes(p, p + (p ? tmpl[i].ulValueLen : 0));
    }
    g_objects[g_nextObject] = o;
    return g_nextObject++;
}

ENGINE* Gost()
{
    static ENGINE* engine = [] {
        ENGINE_load_builtin_engines();
        ENGINE* e = ENGINE_by_id("gost");
        if (e && ENGINE_init(e) != 1) {
            ENGINE_free(e);
            e = nullptr;
        }
        return e;
    }();
    return engine;
}

// ---- the functions ---------------------------------------------------------------------------

CK_RV Initialize(CK_VOID_PTR)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Log(c, "C_Initialize");
    if (c.initRv != CKR_OK && c.initRv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return c.initRv;
    if (!g_initialised) {
        g_initialised = true;
        for (CK_SLOT_ID s = 0; s < c.slots; ++s) {
            for (unsigned long i = 0; i < c.objects; ++i) {
                std::string label = "obj" + std::to_string(i);
                CK_OBJECT_CLASS cls = CKO_DATA;
                CK_BBOOL yes = CK_TRUE;
                CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                                    {CKA_TOKEN, &yes, 1},
                                    {CKA_LABEL, label.data(), label.size()}};
                AddObject(s, t, 3);
            }
        }
    }
    return c.initRv;
}

CK_RV Finalize(CK_VOID_PTR)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Log(c, "C_Finalize");
    for (auto& [h, o] : g_objects)
        EVP_PKEY_free(o.key);
    g_objects.clear();
    g_sessions.clear();
    g_loggedIn.clear();
    g_initialised = false;
    g_grown = false;
    g_extraSlots = 0;
    return c.finalizeRv;
}

CK_RV GetInfo(CK_INFO_PTR info)
{
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 20};
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memcpy(info->manufacturerID, "Velmora tests", 13);
    std::memset(info->libraryDescription, ' ', sizeof info->libraryDescription);
    std::memcpy(info->libraryDescription, "Scripted module", 15);
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    std::vector<CK_SLOT_ID> ids;
    if (list && c.growSlots && !g_grown) {
        g_grown = true;
        ++g_extraSlots;
    }
    for (CK_SLOT_ID s = 0; s < SlotCount(c); ++s)
        if (!present || Present(c, s))
            ids.push_back(s);
    CK_RV rv = CKR_OK;
    if (list) {
        if (*count < ids.size())
            rv = CKR_BUFFER_TOO_SMALL;
        else
            std::copy(ids.begin(), ids.end(), list);
    }
    *count = ids.size();
    Log(c, std::string("C_GetSlotList buffer=") + (list ? "1" : "0") + " count=" + std::to_string(ids.size()) +
               " rv=" + std::to_string(rv));
    return rv;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    if (slot >= SlotCount(c))
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    Field(info->slotDescription, sizeof info->slotDescription, c, "slot", slot, "Scripted slot");
    Field(info->manufacturerID, sizeof info->manufacturerID, c, "slotmaker", slot, "Velmora tests");
    info->flags = CKF_REMOVABLE_DEVICE | (Present(c, slot) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {2, 1};
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    if (slot >= SlotCount(c))
        return CKR_SLOT_ID_INVALID;
    if (!Present(c, slot))
        return CKR_TOKEN_NOT_PRESENT;
    std::memset(info, 0, sizeof *info);
    Field(info->label, sizeof info->label, c, "label", slot, "Scripted token");
    Field(info->manufacturerID, sizeof info->manufacturerID, c, "manufacturer", slot, "Velmora tests");
    Field(info->model, sizeof info->model, c, "model", slot, "Fake");
    Field(info->serialNumber, sizeof info->serialNumber, c, "serial", slot, "0001");
    Field(info->utcTime, sizeof info->utcTime, c, "time", slot, "");
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG;
    info->ulFreePublicMemory = c.freePublic;
    info->ulFreePrivateMemory = 16384;
    info->hardwareVersion = {2, 1};
    return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    if (!Present(c, slot))
        return CKR_TOKEN_NOT_PRESENT;
    Session s;
    s.slot = slot;
    g_sessions[g_nextSession] = s;
    *handle = g_nextSession++;
    Log(c, "C_OpenSession");
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE h)
{
    std::lock_guard lock(g_mutex);
    Log(ReadControl(), "C_CloseSession");
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    const CK_SLOT_ID slot = session->slot;
    g_sessions.erase(h);
    // The login ends with the application's last session on the token.
    bool last = true;
    for (const auto& [handle, s] : g_sessions)
        last = last && s.slot != slot;
    if (last)
        g_loggedIn[slot] = false;
    return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    Log(c, "C_Login user=" + std::to_string(user) + " pin=" + (pin ? ToHex(pin, len) : std::string("null")) +
               " len=" + std::to_string(len));
    if (g_loggedIn[session->slot])
        return CKR_USER_ALREADY_LOGGED_IN;
    if (!pin || Bytes(pin, pin + len) != c.pin)
        return CKR_PIN_INCORRECT;
    g_loggedIn[session->slot] = true;
    return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE h)
{
    std::lock_guard lock(g_mutex);
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    g_loggedIn[session->slot] = false;
    return CKR_OK;
}

CK_RV CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR object)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    Log(c, "C_CreateObject");
    if (c.writeProtectedUntilLogin && !g_loggedIn[session->slot])
        return CKR_TOKEN_WRITE_PROTECTED;
    *object = AddObject(session->slot, tmpl, count);
    return CKR_OK;
}

CK_RV DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object)
{
    std::lock_guard lock(g_mutex);
    Log(ReadControl(), "C_DestroyObject " + std::to_string(object));
    auto it = g_objects.find(object);
    if (it == g_objects.end())
        return CKR_OBJECT_HANDLE_INVALID;
    EVP_PKEY_free(it->second.key);
    g_objects.erase(it);
    return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    auto it = g_objects.find(object);
    if (it == g_objects.end())
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        auto a = it->second.attributes.find(tmpl[i].type);
        Bytes value;
        if (a != it->second.attributes.end())
            value = a->second;
        if (a == it->second.attributes.end()) {
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        if (it->second.key && tmpl[i].type == CKA_VALUE) {
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
            continue;
        }
        if (tmpl[i].type == CKA_CLASS && c.classSize != static_cast<long>(sizeof(CK_ULONG)))
            value.resize(static_cast<size_t>(c.classSize), 0);
        if (tmpl[i].pValue) {
            if (tmpl[i].ulValueLen < value.size()) {
                rv = CKR_BUFFER_TOO_SMALL;
                continue;
            }
            std::memcpy(tmpl[i].pValue, value.data(), value.size());
        }
        tmpl[i].ulValueLen = value.size();
    }
    return rv;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    Log(c, "C_FindObjectsInit");
    if (session->finding)
        return CKR_OPERATION_ACTIVE;
    Session& s = *session;
    s.finding = true;
    s.found.clear();
    s.next = 0;
    s.findCalls = 0;
    for (const auto& [handle, o] : g_objects)
        if (o.slot == s.slot && Matches(o, tmpl, count))
            s.found.push_back(handle);
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR n)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    Session& s = *session;
    if (!s.finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (++s.findCalls == c.findFailCall) {
        Log(c, "C_FindObjects failed");
        return CKR_DEVICE_ERROR;
    }
    CK_ULONG k = 0;
    while (k < max && s.next < s.found.size())
        out[k++] = s.found[s.next++];
    *n = k;
    Log(c, "C_FindObjects n=" + std::to_string(k));
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE h)
{
    std::lock_guard lock(g_mutex);
    Log(ReadControl(), "C_FindObjectsFinal");
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    session->finding = false;
    return CKR_OK;
}

CK_RV GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount,
                      CK_ATTRIBUTE_PTR privTmpl, CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pub,
                      CK_OBJECT_HANDLE_PTR priv)
{
    std::lock_guard lock(g_mutex);
    Control c = ReadControl();
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    Log(c, "C_GenerateKeyPair");
    if (c.writeProtectedUntilLogin && !g_loggedIn[session->slot])
        return CKR_TOKEN_WRITE_PROTECTED;
    if (mechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN)
        return CKR_MECHANISM_INVALID;
    Bytes params;
    for (CK_ULONG i = 0; i < pubCount; ++i)
        if (pubTmpl[i].type == CKA_GOSTR3410_PARAMS)
            params.assign(static_cast<unsigned char*>(pubTmpl[i].pValue),
                          static_cast<unsigned char*>(pubTmpl[i].pValue) + pubTmpl[i].ulValueLen);
    const unsigned char* p = params.data();
    ASN1_OBJECT* oid = params.empty() ? nullptr : d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(params.size()));
    if (!oid || !Gost())
        return CKR_DOMAIN_PARAMS_INVALID;
    char oidText[64];
    OBJ_obj2txt(oidText, sizeof oidText, oid, 1);
    ASN1_OBJECT_free(oid);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, Gost());
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", oidText) > 0 &&
              EVP_PKEY_keygen(ctx, &key) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return CKR_FUNCTION_FAILED;
    unsigned char* der = nullptr;
    int len = i2d_PUBKEY(key, &der);
    Bytes point(der + len - 64, der + len); // the public key's OCTET STRING ends the encoding
    OPENSSL_free(der);
    *pub = AddObject(session->slot, pubTmpl, pubCount);
    g_objects[*pub].attributes[CKA_VALUE] = point;
    *priv = AddObject(session->slot, privTmpl, privCount);
    g_objects[*priv].key = key;
    g_objects[*priv].attributes[CKA_VALUE] = Bytes(32, 0);
    return CKR_OK;
}

CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    std::lock_guard lock(g_mutex);
    Session* session = FindSession(h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_GOSTR3410)
        return CKR_MECHANISM_INVALID;
    auto k = g_objects.find(key);
    if (k == g_objects.end() || !k->second.key)
        return CKR_KEY_HANDLE_INVALID;
    if (!g_loggedIn[session->slot])
        return CKR_USER_NOT_LOGGED_IN;
    session->signKey = key;
    return CKR_OK;
}

CK_RV Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen)
{
    std::lock_guard lock(g_mutex);
    Session* session = FindSession(h);
    if (!session || !session->signKey)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!sig) {
        *sigLen = 64;
        return CKR_OK;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(g_objects[session->signKey].key, Gost());
    size_t out = *sigLen;
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, sig, &out, data, len) == 1;
    EVP_PKEY_CTX_free(ctx);
    session->signKey = 0;
    Log(ReadControl(), "C_Sign");
    if (!ok)
        return CKR_FUNCTION_FAILED;
    *sigLen = out;
    return CKR_OK;
}

CK_FUNCTION_LIST g_list = [] {
    CK_FUNCTION_LIST l{};
    l.version = {2, 20};
    l.C_Initialize = Initialize;
    l.C_Finalize = Finalize;
    l.C_GetInfo = GetInfo;
    l.C_GetSlotList = GetSlotList;
    l.C_GetSlotInfo = GetSlotInfo;
    l.C_GetTokenInfo = GetTokenInfo;
    l.C_OpenSession = OpenSession;
    l.C_CloseSession = CloseSession;
    l.C_Login = Login;
    l.C_Logout = Logout;
    l.C_CreateObject = CreateObject;
    l.C_DestroyObject = DestroyObject;
    l.C_GetAttributeValue = GetAttributeValue;
    l.C_FindObjectsInit = FindObjectsInit;
    l.C_FindObjects = FindObjects;
    l.C_FindObjectsFinal = FindObjectsFinal;
    l.C_GenerateKeyPair = GenerateKeyPair;
    l.C_SignInit = SignInit;
    l.C_Sign = Sign;
    return l;
}();

} // namespace

EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &g_list;
    return CKR_OK;
}
