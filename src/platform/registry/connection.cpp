#include "platform/registry/store.h"

#include "platform/win/locations.h"
#include "platform/win/winerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace velmora::registry::detail {

namespace {

// How long a connection waits for another writer before it gives up (ERROR_BUSY).
constexpr int kBusyTimeoutMs = 15000;
constexpr int kSchemaVersion = 1;

const char* const kSchema = "CREATE TABLE IF NOT EXISTS keys("
                            " id INTEGER PRIMARY KEY,"
                            " parent INTEGER NOT NULL,"
                            " name TEXT NOT NULL,"
                            " folded TEXT NOT NULL,"
                            " modified INTEGER NOT NULL DEFAULT 0,"
                            " UNIQUE(parent, folded));"
                            "CREATE TABLE IF NOT EXISTS vals("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " key INTEGER NOT NULL,"
                            " name TEXT NOT NULL,"
                            " folded TEXT NOT NULL,"
                            " type INTEGER NOT NULL,"
                            " data BLOB NOT NULL,"
                            " UNIQUE(key, folded));"
                            "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, id);"
                            "INSERT OR IGNORE INTO keys(id, parent, name, folded, modified) VALUES(1, 0, '', '', 0);"
                            "PRAGMA user_version = 1;";

} // namespace

LONG Win32FromSqlite(int rc, bool writing)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
        return ERROR_FILE_TOO_LARGE; // a value larger than a row can hold
    case SQLITE_RANGE:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_IOERR:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    default:
        return ERROR_BADDB;
    }
}

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection(Hive hive, std::string path) : m_hive(hive), m_path(std::move(path)), m_pid(getpid()) {}

Connection::~Connection()
{
    Close();
}

void Connection::Close()
{
    // A connection inherited through fork belongs to the parent: leave it alone.
    if (m_db && m_pid == getpid()) {
        for (auto& [sql, stmt] : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }
    m_statements.clear();
    m_db = nullptr;
    m_depth = 0;
}

// Makes sure the file can be opened for writing (creating it, and its folder, when asked).
bool Connection::PrepareFile(bool create)
{
    const bool user = m_hive == Hive::CurrentUser;
    const std::filesystem::path path(m_path);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (!create || !win::EnsureDirectory(path.parent_path(), user ? 0700 : 0755))
            return false;
    }
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, user ? 0600 : 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    if (user && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
        // The user's settings are private: the file 0600 and its folder 0700.
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        struct stat dir {};
        const auto folder = path.parent_path();
        if (::stat(folder.c_str(), &dir) == 0 && dir.st_uid == ::geteuid() && (dir.st_mode & 077) != 0)
            ::chmod(folder.c_str(), 0700);
    }
    ::close(fd);
    return true;
}

LONG Connection::Open(bool create)
{
    Close();
    m_pid = getpid();
    m_generation = HiveStateGeneration();
    if (!IsHiveForcedReadOnly(m_hive) && PrepareFile(create)) {
        const LONG err = OpenForWriting();
        // A file that may be written in a folder that may not (no journal can be made there) is
        // still read; anything else (busy, damaged) is the answer.
        if (err != ERROR_ACCESS_DENIED && err != ERROR_CANTOPEN)
            return err;
        Close();
    }
    return OpenForReading();
}

LONG Connection::OpenForWriting()
{
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        return Win32FromSqlite(rc, true);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    m_readOnly = sqlite3_db_readonly(m_db, "main") == 1;
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    if (m_hive == Hive::LocalMachine) {
        // Keep the -wal and -shm files when the last writer closes, so that users who may
        // only read the machine hive can still open it.
        int persist = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    LONG err = SwitchToWal();
    if (err == 0)
        err = Exec("PRAGMA synchronous=NORMAL", true);
    if (err == 0)
        err = CreateSchema();
    return err;
}

// Changing the journal mode does not wait for other connections (SQLite answers busy at once,
// without its busy handler): several processes opening a new hive together try again here,
// within the same timeout as every other wait.
LONG Connection::SwitchToWal()
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (unsigned attempt = 0;; ++attempt) {
        const int rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        const int primary = rc & 0xff;
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            return Win32FromSqlite(rc, true);
        if (Clock::now() >= deadline)
            return ERROR_BUSY;
        // 1 to 32 ms, growing, spread by the process id so that the waiters do not collide again.
        const unsigned ms = 1 + (std::min(attempt, 5u) * 6 + static_cast<unsigned>(m_pid)) % 32;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

namespace {
// A file name as a "file:" URI: everything but unreserved characters and '/' percent-encoded.
std::string FileUri(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

bool IsReadOnlyKind(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
}
} // namespace

LONG Connection::OpenForReading()
{
    m_readOnly = true;
    std::error_code ec;
    if (!std::filesystem::exists(m_path, ec))
        return ERROR_SUCCESS; // absent: an empty hive
    if (::access(m_path.c_str(), R_OK) != 0)
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY, nullptr);
    bool tables = false;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        rc = ProbeSchema(tables);
    }
    if (rc != SQLITE_OK && IsReadOnlyKind(rc) && !std::filesystem::exists(m_path + "-wal", ec)) {
        // A database in WAL mode without its -shm file, in a folder where none can be made (the
        // machine hive copied alone, read by a user). With no -wal file everything is in the
        // database file itself: read it as it stands, without the shared-memory index.
        Close();
        rc = sqlite3_open_v2((FileUri(m_path) + "?immutable=1").c_str(), &m_db,
                             SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc == SQLITE_OK)
            rc = ProbeSchema(tables);
    }
    if (rc != SQLITE_OK) {
        Close();
        // A hive that is there but cannot be read is never taken for an empty one.
        return Win32FromSqlite(rc, false);
    }
    if (!tables)
        Close(); // an empty file, or one without our tables: an empty hive
    m_readOnly = true;
    return ERROR_SUCCESS;
}

LONG Connection::Exec(const char* sql, bool writing)
{
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return Win32FromSqlite(rc, writing);
}

LONG Connection::CreateSchema()
{
    {
        // Already made: nothing to write.
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) >= kSchemaVersion) {
            sqlite3_finalize(s);
            return ERROR_SUCCESS;
        }
        sqlite3_finalize(s);
    }
    LONG err = Exec("BEGIN IMMEDIATE", true);
    if (err != 0)
        return err;
    err = Exec(kSchema, true);
    if (err == 0)
        err = Exec("COMMIT", true);
    if (err != 0)
        Exec("ROLLBACK", true);
    return err;
}

int Connection::ProbeSchema(bool& tables)
{
    tables = false;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                "('keys', 'vals')",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            tables = sqlite3_column_int(s, 0) == 2;
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(s);
    return rc;
}

sqlite3_stmt* Connection::Prepare(const char* sql, LONG& err)
{
    err = ERROR_SUCCESS;
    if (!m_db) {
        err = ERROR_BADDB;
        return nullptr;
    }
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        err = Win32FromSqlite(rc, false);
        return nullptr;
    }
    m_statements.emplace(sql, s);
    return s;
}

LONG Connection::Begin()
{
    if (!m_db || m_readOnly)
        return ERROR_ACCESS_DENIED;
    LONG err =
        m_depth == 0 ? Exec("BEGIN IMMEDIATE", true) : Exec(("SAVEPOINT sp" + std::to_string(m_depth)).c_str(), true);
    if (err == 0)
        ++m_depth;
    return err;
}

LONG Connection::Commit()
{
    if (m_depth == 0 || !m_db)
        return ERROR_INVALID_FUNCTION;
    if (m_depth == 1) {
        LONG err = Exec("COMMIT", true);
        if (err != 0 && !sqlite3_get_autocommit(m_db))
            Exec("ROLLBACK", true);
        m_depth = 0;
        return err;
    }
    --m_depth;
    return Exec(("RELEASE sp" + std::to_string(m_depth)).c_str(), true);
}

LONG Connection::Rollback()
{
    if (m_depth == 0 || !m_db)
        return ERROR_INVALID_FUNCTION;
    if (m_depth == 1) {
        m_depth = 0;
        return sqlite3_get_autocommit(m_db) ? ERROR_SUCCESS : Exec("ROLLBACK", true);
    }
    --m_depth;
    const std::string name = "sp" + std::to_string(m_depth);
    LONG err = Exec(("ROLLBACK TO " + name).c_str(), true);
    LONG err2 = Exec(("RELEASE " + name).c_str(), true);
    return err ? err : err2;
}

// ---- Per-thread connections ------------------------------------------------------------------

namespace {
thread_local std::unordered_map<std::string, std::unique_ptr<Connection>> t_connections;
} // namespace

LONG Acquire(Hive hive, const std::string& path, bool forWrite, Connection*& out)
{
    auto& slot = t_connections[path];
    if (slot && slot->Pid() != getpid())
        slot.reset(); // made before a fork: not ours to use
    if (slot && slot->Depth() == 0 &&
        (slot->Generation() != HiveStateGeneration() ||
         (slot->Absent() && (forWrite || std::filesystem::exists(path)))))
        slot.reset();
    if (!slot) {
        auto c = std::make_unique<Connection>(hive, path);
        if (LONG err = c->Open(forWrite))
            return err;
        slot = std::move(c);
    }
    out = slot.get();
    return ERROR_SUCCESS;
}

} // namespace velmora::registry::detail
