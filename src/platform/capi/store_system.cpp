// System stores: one SQLite database per location, rows of (store, kind, DER, properties), and
// the registration and enumeration of system and physical stores.
//
// The database is <data folder>/certstores.db (the user's: folder 0700, file 0600; the machine's:
// 0755 and 0644, WAL kept so that readers without write rights can open it). Every change is one
// transaction (BEGIN IMMEDIATE), so a process killed in the middle of an add leaves the rows
// whole. A forked child must exec before it opens a store (SQLite locks do not survive fork).
//
// The machine's Root store also shows the certificates of the system CA bundle, read-only: the
// machine setting HKLM "SOFTWARE\QUOR Fenwick\Harbinor\CertStores" "SystemCABundle" (REG_SZ) names
// the bundle file, an empty text turns it off; without the value the bundle is
// /etc/ssl/certs/ca-certificates.crt, except under VELMORA_ROOT (a test or sandbox root), where it
// is off.
#include "platform/capi/store_sst.h"

#include "platform/registry/regkey.h"
#include "platform/win/lasterror.h"
#include "platform/win/locations.h"
#include "platform/win/platform_log.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace capi::store {

namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS items("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " store TEXT NOT NULL COLLATE NOCASE,"
                                " kind INTEGER NOT NULL,"
                                " der BLOB NOT NULL,"
                                " properties BLOB NOT NULL);"
                                "CREATE INDEX IF NOT EXISTS items_store ON items(store, id);"
                                "CREATE TABLE IF NOT EXISTS registered(store TEXT PRIMARY KEY COLLATE NOCASE);"
                                "CREATE TABLE IF NOT EXISTS physical("
                                " store TEXT NOT NULL COLLATE NOCASE,"
                                " name TEXT NOT NULL COLLATE NOCASE,"
                                " provider TEXT NOT NULL,"
                                " encoding INTEGER NOT NULL,"
                                " openflags INTEGER NOT NULL,"
                                " parameters BLOB NOT NULL,"
                                " flags INTEGER NOT NULL,"
                                " priority INTEGER NOT NULL,"
                                " PRIMARY KEY(store, name));";

const wchar_t* const kPredefined[] = {L"MY",         L"Root",          L"Trust",         L"CA",
                                      L"AddressBook", L"REQUEST",      L"Disallowed",    L"TrustedPeople",
                                      L"TrustedPublisher", L"AuthRoot"};
const wchar_t* const kTrustStores[] = {L"Root",          L"AuthRoot",         L"CA",        L"Trust",
                                       L"Disallowed",    L"TrustedPeople",    L"TrustedPublisher"};

bool Fail(DWORD code)
{
    SetLastError(code);
    return false;
}

bool SameName(const std::wstring& a, const wchar_t* b)
{
    const std::size_t n = std::wcslen(b);
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x < 0x80 && y < 0x80 && std::towlower(static_cast<wint_t>(x)) != std::towlower(static_cast<wint_t>(y))) {
            return false;
        }
        if ((x >= 0x80 || y >= 0x80) && x != y) {
            return false;
        }
    }
    return true;
}

bool IsTrustStore(const std::wstring& name)
{
    return std::any_of(std::begin(kTrustStores), std::end(kTrustStores), [&](const wchar_t* t) { return SameName(name, t); });
}

bool IsPredefined(const std::wstring& name)
{
    return std::any_of(std::begin(kPredefined), std::end(kPredefined), [&](const wchar_t* t) { return SameName(name, t); });
}

DWORD FromSqlite(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return static_cast<DWORD>(E_ACCESSDENIED);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    default:
        return static_cast<DWORD>(CRYPT_E_FILE_ERROR);
    }
}

std::filesystem::path DatabasePath(bool machine)
{
    return (machine ? velmora::win::MachineDataDir() : velmora::win::UserDataDir()) / "certstores.db";
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    void Text(int i, const std::string& s) { sqlite3_bind_text(stmt, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT); }
    void Blob(int i, const std::vector<BYTE>& b)
    {
        sqlite3_bind_blob(stmt, i, b.empty() ? "" : static_cast<const void*>(b.data()), static_cast<int>(b.size()),
                          SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt, i, v); }
    int Step() { return sqlite3_step(stmt); }
    std::vector<BYTE> ColumnBlob(int i)
    {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt, i));
        return std::vector<BYTE>(p, p + sqlite3_column_bytes(stmt, i));
    }
};

// Opens the location's database. writable: read-write (creating it and its schema); otherwise
// read-only, and a database that does not exist gives a null connection without error.
DWORD OpenDatabase(bool machine, bool writable, DbPtr& out)
{
    out.reset();
    const std::filesystem::path path = DatabasePath(machine);
    if (!writable) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            return ERROR_SUCCESS;
        }
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        out.reset(db);
        if (rc != SQLITE_OK) {
            out.reset();
            return FromSqlite(rc);
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        return ERROR_SUCCESS;
    }
    if (!velmora::win::EnsureDirectory(path.parent_path(), machine ? 0755 : 0700)) {
        return static_cast<DWORD>(E_ACCESSDENIED);
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    out.reset(db);
    if (rc != SQLITE_OK) {
        out.reset();
        return FromSqlite(rc);
    }
    if (!existed) {
        ::chmod(path.c_str(), machine ? 0644 : 0600);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    int persist = 1;
    sqlite3_file_control(db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const DWORD error = FromSqlite(rc);
        out.reset();
        return error;
    }
    return ERROR_SUCCESS;
}

class SqliteBackend : public Backend {
public:
    SqliteBackend(DbPtr db, std::string store, bool machine) : m_db(std::move(db)), m_store(std::move(store)), m_machine(machine) {}

    bool Changed() override
    {
        if (!m_db) {
            return m_version < 0 ? (m_version = 0, true) : false;
        }
        Statement q(m_db.get(), "PRAGMA data_version;");
        if (!q || q.Step() != SQLITE_ROW) {
            return true;
        }
        const std::int64_t version = sqlite3_column_int64(q.stmt, 0);
        if (version == m_version) {
            return false;
        }
        m_version = version;
        return true;
    }

    bool Load(std::vector<Row>& rows) override
    {
        rows.clear();
        if (!m_db) {
            return true;
        }
        Statement q(m_db.get(), "SELECT id, kind, der, properties FROM items WHERE store = ?1 ORDER BY id;");
        if (!q) {
            return Fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        }
        q.Text(1, m_store);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            Row row;
            row.id = sqlite3_column_int64(q.stmt, 0);
            const int kind = sqlite3_column_int(q.stmt, 1);
            if (kind < kCert || kind > kCtl) {
                continue;
            }
            row.kind = static_cast<Kind>(kind);
            row.der = q.ColumnBlob(2);
            const std::vector<BYTE> properties = q.ColumnBlob(3);
            if (!sst::ReadProperties(properties.data(), properties.size(), row.properties)) {
                velmora::win::LogWarning("capi", "A stored certificate's properties are damaged; they are left out");
                row.properties.clear();
            }
            rows.push_back(std::move(row));
        }
        return rc == SQLITE_DONE ? true : Fail(FromSqlite(rc));
    }

    bool Apply(const std::vector<std::int64_t>& remove, const Row* insert, std::int64_t* newId) override
    {
        if (!m_db) {
            return Fail(static_cast<DWORD>(E_ACCESSDENIED));
        }
        int rc = sqlite3_exec(m_db.get(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            return Fail(FromSqlite(rc));
        }
        for (std::int64_t id : remove) {
            Statement d(m_db.get(), "DELETE FROM items WHERE id = ?1;");
            d.Int(1, id);
            if ((rc = d.Step()) != SQLITE_DONE) {
                return Rollback(rc);
            }
        }
        if (insert != nullptr) {
            Statement i(m_db.get(), "INSERT INTO items(store, kind, der, properties) VALUES(?1, ?2, ?3, ?4);");
            std::vector<BYTE> properties;
            sst::WriteProperties(insert->properties, properties);
            i.Text(1, m_store);
            i.Int(2, insert->kind);
            i.Blob(3, insert->der);
            i.Blob(4, properties);
            if ((rc = i.Step()) != SQLITE_DONE) {
                return Rollback(rc);
            }
            if (newId != nullptr) {
                *newId = sqlite3_last_insert_rowid(m_db.get());
            }
        }
        rc = sqlite3_exec(m_db.get(), "COMMIT;", nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? true : Rollback(rc);
    }

    bool Update(std::int64_t id, const Properties& properties) override
    {
        if (!m_db) {
            return Fail(static_cast<DWORD>(E_ACCESSDENIED));
        }
        Statement u(m_db.get(), "UPDATE items SET properties = ?1 WHERE id = ?2;");
        std::vector<BYTE> bytes;
        sst::WriteProperties(properties, bytes);
        u.Blob(1, bytes);
        u.Int(2, id);
        const int rc = u.Step();
        return rc == SQLITE_DONE ? true : Fail(FromSqlite(rc));
    }

    DWORD AccessState() const override
    {
        return CERT_ACCESS_STATE_WRITE_PERSIST_FLAG | CERT_ACCESS_STATE_SYSTEM_STORE_FLAG |
               (m_machine ? CERT_ACCESS_STATE_LM_SYSTEM_STORE_FLAG : 0);
    }

private:
    bool Rollback(int rc)
    {
        const DWORD error = FromSqlite(rc);
        sqlite3_exec(m_db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return Fail(error);
    }

    DbPtr m_db;
    std::string m_store;
    bool m_machine;
    std::int64_t m_version = -1;
};

std::string NameKey(const std::wstring& name)
{
    return velmora::win::WideToUtf8(name);
}

bool StoreHasRows(sqlite3* db, const std::string& name)
{
    if (db == nullptr) {
        return false;
    }
    Statement q(db, "SELECT 1 FROM items WHERE store = ?1 UNION SELECT 1 FROM registered WHERE store = ?1 LIMIT 1;");
    q.Text(1, name);
    return q && q.Step() == SQLITE_ROW;
}

StorePtr OpenPhysical(bool machine, const std::wstring& name, DWORD flags)
{
    const bool readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    DbPtr db;
    DWORD error = OpenDatabase(machine, !readOnly, db);
    bool opened = !readOnly;
    if (error != ERROR_SUCCESS && !readOnly && (flags & CERT_STORE_MAXIMUM_ALLOWED_FLAG) != 0) {
        error = OpenDatabase(machine, false, db);
        opened = false;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    if ((flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0 && !IsPredefined(name) && !StoreHasRows(db.get(), NameKey(name))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto store = std::make_shared<ItemStore>(std::make_unique<SqliteBackend>(std::move(db), NameKey(name), machine),
                                             !opened);
    RegisterHidden(store);
    store->Resync();
    return store;
}

std::wstring BundlePath()
{
    velmora::registry::RegKey key;
    std::wstring path;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QUOR Fenwick\\Harbinor\\CertStores") == ERROR_SUCCESS &&
        key.QueryString(L"SystemCABundle", path) == ERROR_SUCCESS) {
        return path;
    }
    const char* root = std::getenv("VELMORA_ROOT");
    return root != nullptr && *root != '\0' ? std::wstring() : std::wstring(L"/etc/ssl/certs/ca-certificates.crt");
}

StorePtr OpenBundle()
{
    const std::wstring path = BundlePath();
    if (path.empty()) {
        return nullptr;
    }
    BIO* bio = BIO_new_file(velmora::win::WideToUtf8(path).c_str(), "r");
    if (bio == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    auto store = std::make_shared<ItemStore>(nullptr, true);
    RegisterHidden(store);
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (length > 0) {
            store->Load(kCert, der, static_cast<DWORD>(length), {}, true);
        }
        OPENSSL_free(der);
        X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
    return store;
}

bool LocationOf(DWORD flags, bool& machine)
{
    const DWORD location = (flags & CERT_SYSTEM_STORE_LOCATION_MASK) >> CERT_SYSTEM_STORE_LOCATION_SHIFT;
    if (location == CERT_SYSTEM_STORE_CURRENT_USER_ID || location == CERT_SYSTEM_STORE_LOCAL_MACHINE_ID) {
        machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE_ID;
        return true;
    }
    return Fail(static_cast<DWORD>(E_INVALIDARG));
}

bool NameOf(const void* para, DWORD flags, std::wstring& name)
{
    if (para == nullptr || (flags & CERT_SYSTEM_STORE_RELOCATE_FLAG) != 0) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    name = static_cast<LPCWSTR>(para);
    if (name.empty() || name.find(L'\\') != std::wstring::npos) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    return true;
}

// Runs statements on the location's database in one transaction.
bool Change(bool machine, const std::vector<std::pair<const char*, std::function<void(Statement&)>>>& steps)
{
    DbPtr db;
    const DWORD error = OpenDatabase(machine, true, db);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    int rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (const auto& [sql, bind] : steps) {
        if (rc != SQLITE_OK) {
            break;
        }
        Statement s(db.get(), sql);
        bind(s);
        rc = s.Step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db.get());
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return Fail(FromSqlite(rc));
    }
    return true;
}

} // namespace

StorePtr OpenSystem(const std::wstring& name, DWORD flags, bool registryOnly)
{
    bool machine = false;
    std::wstring checked;
    if (!LocationOf(flags, machine) || !NameOf(name.c_str(), flags, checked)) {
        return nullptr;
    }
    const bool readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    if ((flags & CERT_STORE_DELETE_FLAG) != 0) {
        if (CertUnregisterSystemStore(name.c_str(), flags & CERT_SYSTEM_STORE_LOCATION_MASK)) {
            SetLastError(ERROR_SUCCESS);
        }
        return nullptr;
    }
    StorePtr own = OpenPhysical(machine, name, flags);
    if (!own) {
        return nullptr;
    }
    if (registryOnly) {
        return own;
    }
    auto collection = std::make_shared<CollectionStore>();
    RegisterHidden(collection);
    collection->AddSibling(own, readOnly ? 0 : CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG, 1);
    if (!machine && IsTrustStore(name)) {
        if (StorePtr shared = OpenPhysical(true, name, CERT_STORE_READONLY_FLAG)) {
            collection->AddSibling(std::move(shared), 0, 0);
        }
    }
    if (SameName(name, L"Root")) {
        if (StorePtr bundle = OpenBundle()) {
            collection->AddSibling(std::move(bundle), 0, 0);
        }
    }
    if (readOnly) {
        static_cast<ItemStore&>(*own).SetReadOnly(true);
    }
    return collection;
}

} // namespace capi::store

using namespace capi::store;

BOOL CertRegisterSystemStore(const void* pvSystemStore, DWORD dwFlags, PCERT_SYSTEM_STORE_INFO, void*)
{
    bool machine = false;
    std::wstring name;
    if (!LocationOf(dwFlags, machine) || !NameOf(pvSystemStore, dwFlags, name)) {
        return FALSE;
    }
    const std::string key = NameKey(name);
    return Change(machine, {{"INSERT OR IGNORE INTO registered(store) VALUES(?1);", [&](Statement& s) { s.Text(1, key); }}})
               ? TRUE
               : FALSE;
}

BOOL CertUnregisterSystemStore(const void* pvSystemStore, DWORD dwFlags)
{
    bool machine = false;
    std::wstring name;
    if (!LocationOf(dwFlags, machine) || !NameOf(pvSystemStore, dwFlags, name)) {
        return FALSE;
    }
    const std::string key = NameKey(name);
    auto bind = [&](Statement& s) { s.Text(1, key); };
    return Change(machine, {{"DELETE FROM registered WHERE store = ?1;", bind},
                            {"DELETE FROM items WHERE store = ?1;", bind},
                            {"DELETE FROM physical WHERE store = ?1;", bind}})
               ? TRUE
               : FALSE;
}

BOOL CertRegisterPhysicalStore(const void* pvSystemStore, DWORD dwFlags, LPCWSTR pwszStoreName,
                               PCERT_PHYSICAL_STORE_INFO pStoreInfo, void*)
{
    bool machine = false;
    std::wstring name;
    if (!LocationOf(dwFlags, machine) || !NameOf(pvSystemStore, dwFlags, name) || pwszStoreName == nullptr ||
        *pwszStoreName == L'\0' || pStoreInfo == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const std::string key = NameKey(name);
    const std::string physical = velmora::win::WideToUtf8(pwszStoreName);
    const LPSTR providerText = pStoreInfo->pszOpenStoreProvider;
    const std::string provider = providerText == nullptr             ? std::string()
                                 : IS_INTRESOURCE(providerText) ? "#" + std::to_string(reinterpret_cast<std::uintptr_t>(providerText))
                                                                : std::string(providerText);
    std::vector<BYTE> parameters(pStoreInfo->OpenParameters.pbData,
                                 pStoreInfo->OpenParameters.pbData + pStoreInfo->OpenParameters.cbData);
    return Change(machine, {{"INSERT OR IGNORE INTO registered(store) VALUES(?1);", [&](Statement& s) { s.Text(1, key); }},
                            {"INSERT OR REPLACE INTO physical(store, name, provider, encoding, openflags, parameters,"
                             " flags, priority) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
                             [&](Statement& s) {
                                 s.Text(1, key);
                                 s.Text(2, physical);
                                 s.Text(3, provider);
                                 s.Int(4, pStoreInfo->dwOpenEncodingType);
                                 s.Int(5, pStoreInfo->dwOpenFlags);
                                 s.Blob(6, parameters);
                                 s.Int(7, pStoreInfo->dwFlags);
                                 s.Int(8, pStoreInfo->dwPriority);
                             }}})
               ? TRUE
               : FALSE;
}

BOOL CertUnregisterPhysicalStore(const void* pvSystemStore, DWORD dwFlags, LPCWSTR pwszStoreName)
{
    bool machine = false;
    std::wstring name;
    if (!LocationOf(dwFlags, machine) || !NameOf(pvSystemStore, dwFlags, name) || pwszStoreName == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const std::string key = NameKey(name);
    const std::string physical = velmora::win::WideToUtf8(pwszStoreName);
    return Change(machine, {{"DELETE FROM physical WHERE store = ?1 AND name = ?2;", [&](Statement& s) {
                                 s.Text(1, key);
                                 s.Text(2, physical);
                             }}})
               ? TRUE
               : FALSE;
}

BOOL CertEnumSystemStoreLocation(DWORD, void* pvArg, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION pfnEnum)
{
    if (pfnEnum == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    return pfnEnum(L"CurrentUser", CERT_SYSTEM_STORE_CURRENT_USER, nullptr, pvArg) &&
                   pfnEnum(L"LocalMachine", CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr, pvArg)
               ? TRUE
               : FALSE;
}

BOOL CertEnumSystemStore(DWORD dwFlags, void*, void* pvArg, PFN_CERT_ENUM_SYSTEM_STORE pfnEnum)
{
    bool machine = false;
    if (pfnEnum == nullptr || !LocationOf(dwFlags, machine)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    std::vector<std::wstring> names(std::begin(kPredefined), std::end(kPredefined));
    DbPtr db;
    if (OpenDatabase(machine, false, db) == ERROR_SUCCESS && db) {
        Statement q(db.get(), "SELECT store FROM registered UNION SELECT DISTINCT store FROM items ORDER BY 1;");
        while (q && q.Step() == SQLITE_ROW) {
            const std::wstring name =
                velmora::win::Utf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0)));
            if (std::none_of(names.begin(), names.end(), [&](const std::wstring& n) { return SameName(name, n.c_str()); })) {
                names.push_back(name);
            }
        }
    }
    for (const std::wstring& name : names) {
        CERT_SYSTEM_STORE_INFO info{sizeof(CERT_SYSTEM_STORE_INFO)};
        if (!pfnEnum(name.c_str(), dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK, &info, nullptr, pvArg)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CertEnumPhysicalStore(const void* pvSystemStore, DWORD dwFlags, void* pvArg, PFN_CERT_ENUM_PHYSICAL_STORE pfnEnum)
{
    bool machine = false;
    std::wstring name;
    if (pfnEnum == nullptr || !LocationOf(dwFlags, machine) || !NameOf(pvSystemStore, dwFlags, name)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
    auto report = [&](const std::wstring& physical, CERT_PHYSICAL_STORE_INFO info) {
        info.cbSize = sizeof(CERT_PHYSICAL_STORE_INFO);
        return pfnEnum(name.c_str(), location, physical.c_str(), &info, nullptr, pvArg) != FALSE;
    };
    static char systemProvider[] = "System";
    CERT_PHYSICAL_STORE_INFO own{};
    own.pszOpenStoreProvider = systemProvider;
    own.dwFlags = CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG;
    own.dwPriority = 1;
    if (!report(CERT_PHYSICAL_STORE_DEFAULT_NAME, own)) {
        return FALSE;
    }
    if (!machine && IsTrustStore(name) && !report(CERT_PHYSICAL_STORE_LOCAL_MACHINE_NAME, CERT_PHYSICAL_STORE_INFO{})) {
        return FALSE;
    }
    if (SameName(name, L"Root") && !BundlePath().empty() &&
        !report(CERT_PHYSICAL_STORE_SYSTEM_BUNDLE_NAME, CERT_PHYSICAL_STORE_INFO{})) {
        return FALSE;
    }
    DbPtr db;
    if (OpenDatabase(machine, false, db) == ERROR_SUCCESS && db) {
        Statement q(db.get(), "SELECT name, provider, encoding, openflags, parameters, flags, priority FROM physical"
                              " WHERE store = ?1 ORDER BY priority DESC, name;");
        q.Text(1, NameKey(name));
        while (q && q.Step() == SQLITE_ROW) {
            const std::wstring physical =
                velmora::win::Utf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0)));
            std::string provider = reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 1));
            std::vector<BYTE> parameters = q.ColumnBlob(4);
            CERT_PHYSICAL_STORE_INFO info{};
            info.pszOpenStoreProvider = provider.data();
            info.dwOpenEncodingType = static_cast<DWORD>(sqlite3_column_int64(q.stmt, 2));
            info.dwOpenFlags = static_cast<DWORD>(sqlite3_column_int64(q.stmt, 3));
            info.OpenParameters = CRYPT_DATA_BLOB{static_cast<DWORD>(parameters.size()), parameters.data()};
            info.dwFlags = static_cast<DWORD>(sqlite3_column_int64(q.stmt, 5));
            info.dwPriority = static_cast<DWORD>(sqlite3_column_int64(q.stmt, 6));
            if (!report(physical, info)) {
                return FALSE;
            }
        }
    }
    return TRUE;
}
