// Inside the registry: the SQLite storage of one hive (connection.cpp: connections and
// transactions; store.cpp: the operations on keys and values).
//
// Tables (one database file per hive):
//   keys(id, parent, name, folded, modified)   id 1 is the hive's root; (parent, folded) unique
//   vals(id, key, name, folded, type, data)    id grows with each new value: the enumeration order
// Names are kept as given (UTF-8) and compared through their folded form (FoldName).
//
// Connections: each thread has its own connection to each hive file (opened on first use,
// closed when the thread ends), so a transaction of one thread never sees another thread's
// calls. Several connections and processes share a file through WAL and a busy timeout; every
// change runs in a write transaction (BEGIN IMMEDIATE, taken at once so that two writers never
// deadlock), or in a savepoint when a transaction is already open on the connection. A child
// process made by fork is never handed its parent's connections; still, SQLite's per-process
// lock records do not survive fork, so a child should exec before it uses the registry
// (programs are started with fork + exec or posix_spawn anyway).
//
// Every statement binds its names and data as parameters; no SQL text is built from them.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/winreg.h"
#include "platform/win/wintypes.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::registry::detail {

constexpr std::int64_t kRootKeyId = 1;

// Changes with every SetHiveReadOnly: connections opened before it are opened again.
unsigned HiveStateGeneration();

// The hive (and its database file) that a handle or predefined root belongs to; 6 when the
// handle is not open.
LONG HiveOfHandle(HKEY h, Hive& hive, std::string& path);

// SQLite's result as a Win32 code (0 for SQLITE_OK, SQLITE_ROW and SQLITE_DONE).
LONG Win32FromSqlite(int rc, bool writing);

class Connection {
public:
    Connection(Hive hive, std::string path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the database; with create the file (and its folder) are made when missing and the
    // hive may be written. A database that cannot be opened for writing (no rights on the file,
    // or none on its folder) is opened read-only; a database that does not exist (and is not to
    // be made) leaves the connection absent: an empty hive that cannot be written. A file that
    // exists but cannot be read gives its error (5, 1009 for one that is not a database, ...),
    // never an empty hive.
    LONG Open(bool create);

    bool Absent() const { return m_db == nullptr; }
    bool ReadOnly() const { return m_readOnly; }
    int Depth() const { return m_depth; }
    pid_t Pid() const { return m_pid; }
    unsigned Generation() const { return m_generation; }
    sqlite3* Db() const { return m_db; }

    // A prepared statement of this connection, kept for reuse; null (and err set) on failure.
    sqlite3_stmt* Prepare(const char* sql, LONG& err);

    // Transactions, nested by savepoints. Begin gives 5 on a hive that cannot be written;
    // Commit and Rollback give 1 (ERROR_INVALID_FUNCTION) when none is open. A failed outermost
    // commit rolls the whole transaction back and returns the failure.
    LONG Begin();
    LONG Commit();
    LONG Rollback();

private:
    bool PrepareFile(bool create);
    LONG OpenForWriting();
    LONG OpenForReading();
    LONG SwitchToWal();
    LONG Exec(const char* sql, bool writing);
    LONG CreateSchema();
    // SQLite's result of looking for the tables; tables is set when both are there.
    int ProbeSchema(bool& tables);
    void Close();

    Hive m_hive;
    std::string m_path;
    sqlite3* m_db = nullptr;
    bool m_readOnly = true;
    int m_depth = 0;
    pid_t m_pid;
    unsigned m_generation = 0;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// The calling thread's connection to the hive file; forWrite opens (or reopens) it so that the
// file is created when missing.
LONG Acquire(Hive hive, const std::string& path, bool forWrite, Connection*& out);

// Runs a change atomically: a transaction, or a savepoint inside the one already open.
class WriteScope {
public:
    explicit WriteScope(Connection& c) : m_c(c), m_status(c.Begin()) {}
    ~WriteScope()
    {
        if (m_status == 0 && !m_done)
            m_c.Rollback();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    LONG Status() const { return m_status; }
    // Commits when result is 0, else rolls back; returns the first failure.
    LONG Finish(LONG result)
    {
        if (m_status != 0)
            return m_status;
        m_done = true;
        if (result != 0) {
            m_c.Rollback();
            return result;
        }
        return m_c.Commit();
    }

private:
    Connection& m_c;
    LONG m_status;
    bool m_done = false;
};

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
    std::uint64_t modified = 0; // FILETIME ticks
};

// Storage operations. Names are checked by the caller; key ids come from handles.
LONG KeyExists(Connection& c, std::int64_t id); // 0, or 1018 when the key is gone
LONG FindKey(Connection& c, std::int64_t parent, const std::vector<std::wstring>& path, std::int64_t& id);
// In a write scope: the key and any missing parents.
LONG CreateKey(Connection& c, std::int64_t parent, const std::vector<std::wstring>& path, std::int64_t& id,
               bool& created);
LONG GetValue(Connection& c, std::int64_t key, const std::wstring& name, DWORD& type, std::vector<BYTE>* data,
              DWORD& size);
LONG SetValue(Connection& c, std::int64_t key, const std::wstring& name, DWORD type, const BYTE* data, DWORD size);
LONG DeleteValue(Connection& c, std::int64_t key, const std::wstring& name);
// A key without sub-keys (5 when it has some, or is the root).
LONG DeleteKey(Connection& c, std::int64_t id);
// Everything below the key; with self the key too.
LONG DeleteTree(Connection& c, std::int64_t id, bool self);
LONG EnumKey(Connection& c, std::int64_t key, DWORD index, std::wstring& name, std::uint64_t& modified);
LONG EnumValue(Connection& c, std::int64_t key, DWORD index, std::wstring& name, DWORD& type, std::vector<BYTE>* data,
               DWORD& size);
LONG QueryInfo(Connection& c, std::int64_t key, KeyInfo& info);

} // namespace velmora::registry::detail
