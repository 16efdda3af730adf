#include "platform/registry/store.h"

#include "platform/win/locations.h"
#include "platform/win/winerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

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
    const bool forced = IsHiveForcedReadOnly(m_hive);
    const bool writable = !forced && PrepareFile(create);
    std::error_code ec;
    if (!writable && !std::filesystem::exists(m_path, ec)) {
        m_readOnly = true; // absent
        return ERROR_SUCCESS;
    }
    const int flags = SQLITE_OPEN_NOMUTEX | (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        LONG err = Win32FromSqlite(rc, writable);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return writable ? err : ERROR_SUCCESS;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    m_readOnly = !writable || sqlite3_db_readonly(m_db, "main") == 1;
    if (!m_readOnly) {
        if (m_hive == Hive::LocalMachine) {
            // Keep the -wal and -shm files when the last writer closes, so that users who may
            // only read the machine hive can still open it.
            int persist = 1;
            sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
        LONG err = Exec("PRAGMA journal_mode=WAL", true);
        if (err == 0)
            err = Exec("PRAGMA synchronous=NORMAL", true);
        if (err == 0)
            err = CreateSchema();
        if (err != 0) {
            Close();
            return err;
        }
    } else if (!HasSchema()) {
        Close(); // an empty or unreadable file: an empty hive
    }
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

bool Connection::HasSchema()
{
    sqlite3_stmt* s = nullptr;
    bool ok = sqlite3_prepare_v2(m_db,
                                 "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                 "('keys', 'vals')",
                                 -1, &s, nullptr) == SQLITE_OK &&
              sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 2;
    sqlite3_finalize(s);
    return ok;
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
