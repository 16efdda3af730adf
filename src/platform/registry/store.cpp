#include "platform/registry/store.h"

#include "platform/win/filetime.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

namespace velmora::registry::detail {

namespace {

std::uint64_t NowTicks()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return win::FileTimeToTicks(ft);
}

std::string ToUtf8(const std::wstring& text)
{
    return win::WideToUtf8(text);
}

std::wstring ColumnText(sqlite3_stmt* s, int col)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? win::Utf8ToWide(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, col)))) : std::wstring();
}

// One use of a cached statement: reset and unbound when the scope ends.
class Stmt {
public:
    Stmt(Connection& c, const char* sql) : m_stmt(c.Prepare(sql, m_err)) {}
    ~Stmt()
    {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    LONG Error() const { return m_err; }
    Stmt& Int(int i, std::int64_t v)
    {
        if (m_stmt)
            sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& Text(int i, const std::string& v)
    {
        if (m_stmt)
            sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, const void* data, DWORD size)
    {
        // A zero-length blob must not be bound from a null pointer (that binds NULL).
        if (!m_stmt)
            return *this;
        const int rc = size == 0 ? sqlite3_bind_zeroblob(m_stmt, i, 0)
                                 : sqlite3_bind_blob64(m_stmt, i, data, size, SQLITE_TRANSIENT);
        // A value that could not be bound must not run as NULL.
        if (rc != SQLITE_OK && m_err == 0)
            m_err = Win32FromSqlite(rc, true);
        return *this;
    }
    int Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE; }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    LONG m_err = 0;
    sqlite3_stmt* m_stmt;
};

// Runs a statement that returns no rows.
LONG Run(Stmt& s, bool writing)
{
    if (s.Error())
        return s.Error();
    int rc = s.Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : Win32FromSqlite(rc, writing);
}

LONG Touch(Connection& c, std::int64_t key)
{
    Stmt s(c, "UPDATE keys SET modified = ?1 WHERE id = ?2");
    s.Int(1, static_cast<std::int64_t>(NowTicks())).Int(2, key);
    return Run(s, true);
}

} // namespace

// ---- Storage operations ----------------------------------------------------------------------

LONG KeyExists(Connection& c, std::int64_t id)
{
    if (c.Absent())
        return id == kRootKeyId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    Stmt s(c, "SELECT 1 FROM keys WHERE id = ?1");
    if (s.Error())
        return s.Error();
    s.Int(1, id);
    int rc = s.Step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Win32FromSqlite(rc, false);
}

namespace {
// One step down: the child of parent with the given name; 2 when there is none.
LONG FindChild(Connection& c, std::int64_t parent, const std::wstring& name, std::int64_t& id)
{
    Stmt s(c, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    if (s.Error())
        return s.Error();
    s.Int(1, parent).Text(2, FoldName(name));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(s.get(), 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Win32FromSqlite(rc, false);
}
} // namespace

LONG FindKey(Connection& c, std::int64_t parent, const std::vector<std::wstring>& path, std::int64_t& id)
{
    if (c.Absent()) {
        if (parent != kRootKeyId)
            return ERROR_KEY_DELETED;
        if (!path.empty())
            return ERROR_FILE_NOT_FOUND;
        id = kRootKeyId;
        return ERROR_SUCCESS;
    }
    std::int64_t current = parent;
    for (const auto& name : path) {
        LONG err = FindChild(c, current, name, current);
        if (err == ERROR_FILE_NOT_FOUND && current == parent) {
            if (LONG gone = KeyExists(c, parent))
                return gone;
        }
        if (err)
            return err;
    }
    if (path.empty()) {
        if (LONG gone = KeyExists(c, parent))
            return gone;
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG CreateKey(Connection& c, std::int64_t parent, const std::vector<std::wstring>& path, std::int64_t& id,
               bool& created)
{
    created = false;
    if (LONG err = KeyExists(c, parent))
        return err;
    std::int64_t current = parent;
    for (const auto& name : path) {
        std::int64_t child = 0;
        LONG err = FindChild(c, current, name, child);
        if (err == ERROR_FILE_NOT_FOUND) {
            Stmt s(c, "INSERT INTO keys(parent, name, folded, modified) VALUES(?1, ?2, ?3, ?4)");
            s.Int(1, current)
                .Text(2, ToUtf8(name))
                .Text(3, FoldName(name))
                .Int(4, static_cast<std::int64_t>(NowTicks()));
            if (LONG e = Run(s, true))
                return e;
            child = sqlite3_last_insert_rowid(c.Db());
            if (LONG e = Touch(c, current))
                return e;
            created = true;
        } else if (err) {
            return err;
        }
        current = child;
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG GetValue(Connection& c, std::int64_t key, const std::wstring& name, DWORD& type, std::vector<BYTE>* data,
              DWORD& size)
{
    if (c.Absent())
        return key == kRootKeyId ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    Stmt s(c, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
    if (s.Error())
        return s.Error();
    s.Int(1, key).Text(2, FoldName(name));
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
        LONG gone = KeyExists(c, key);
        return gone ? gone : ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW)
        return Win32FromSqlite(rc, false);
    type = static_cast<DWORD>(sqlite3_column_int64(s.get(), 0));
    const void* p = sqlite3_column_blob(s.get(), 1);
    size = static_cast<DWORD>(sqlite3_column_bytes(s.get(), 1));
    if (data) {
        const auto* b = static_cast<const BYTE*>(p);
        data->assign(b, b + (p ? size : 0));
    }
    return ERROR_SUCCESS;
}

LONG SetValue(Connection& c, std::int64_t key, const std::wstring& name, DWORD type, const BYTE* data, DWORD size)
{
    if (LONG err = KeyExists(c, key))
        return err;
    // Larger than SQLite stores in one row: refused before the data is copied.
    if (size > static_cast<DWORD>(sqlite3_limit(c.Db(), SQLITE_LIMIT_LENGTH, -1)))
        return ERROR_FILE_TOO_LARGE;
    // A value written again keeps its row, and so its place in the enumeration order.
    Stmt s(c, "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
              "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Int(1, key).Text(2, ToUtf8(name)).Text(3, FoldName(name)).Int(4, type).Blob(5, data, size);
    if (LONG err = Run(s, true))
        return err;
    return Touch(c, key);
}

LONG DeleteValue(Connection& c, std::int64_t key, const std::wstring& name)
{
    Stmt s(c, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    s.Int(1, key).Text(2, FoldName(name));
    if (LONG err = Run(s, true))
        return err;
    if (sqlite3_changes(c.Db()) == 0) {
        LONG gone = KeyExists(c, key);
        return gone ? gone : ERROR_FILE_NOT_FOUND;
    }
    return Touch(c, key);
}

namespace {
LONG ParentOf(Connection& c, std::int64_t id, std::int64_t& parent)
{
    Stmt s(c, "SELECT parent FROM keys WHERE id = ?1");
    if (s.Error())
        return s.Error();
    s.Int(1, id);
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        parent = sqlite3_column_int64(s.get(), 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Win32FromSqlite(rc, false);
}

LONG DeleteOwn(Connection& c, std::int64_t id)
{
    std::int64_t parent = 0;
    if (LONG err = ParentOf(c, id, parent))
        return err;
    Stmt v(c, "DELETE FROM vals WHERE key = ?1");
    v.Int(1, id);
    if (LONG err = Run(v, true))
        return err;
    Stmt k(c, "DELETE FROM keys WHERE id = ?1");
    k.Int(1, id);
    if (LONG err = Run(k, true))
        return err;
    return Touch(c, parent);
}
} // namespace

LONG DeleteKey(Connection& c, std::int64_t id)
{
    if (id == kRootKeyId)
        return ERROR_ACCESS_DENIED;
    Stmt s(c, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    if (s.Error())
        return s.Error();
    s.Int(1, id);
    int rc = s.Step();
    if (rc == SQLITE_ROW)
        return ERROR_ACCESS_DENIED; // as Windows: a key with sub-keys is not deleted
    if (rc != SQLITE_DONE)
        return Win32FromSqlite(rc, false);
    return DeleteOwn(c, id);
}

LONG DeleteTree(Connection& c, std::int64_t id, bool self)
{
    if (LONG err = KeyExists(c, id))
        return err;
    if (self && id == kRootKeyId)
        return ERROR_ACCESS_DENIED;
    Stmt v(c, "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1"
              " UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id)"
              " DELETE FROM vals WHERE key IN (SELECT id FROM sub)");
    v.Int(1, id);
    if (LONG err = Run(v, true))
        return err;
    Stmt k(c, "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1"
              " UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id)"
              " DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
    k.Int(1, id);
    if (LONG err = Run(k, true))
        return err;
    if (self)
        return DeleteOwn(c, id);
    Stmt own(c, "DELETE FROM vals WHERE key = ?1");
    own.Int(1, id);
    if (LONG err = Run(own, true))
        return err;
    return Touch(c, id);
}

LONG EnumKey(Connection& c, std::int64_t key, DWORD index, std::wstring& name, std::uint64_t& modified)
{
    if (c.Absent())
        return key == kRootKeyId ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    Stmt s(c, "SELECT name, modified FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    if (s.Error())
        return s.Error();
    s.Int(1, key).Int(2, index);
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
        LONG gone = KeyExists(c, key);
        return gone ? gone : ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW)
        return Win32FromSqlite(rc, false);
    name = ColumnText(s.get(), 0);
    modified = static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 1));
    return ERROR_SUCCESS;
}

LONG EnumValue(Connection& c, std::int64_t key, DWORD index, std::wstring& name, DWORD& type, std::vector<BYTE>* data,
               DWORD& size)
{
    if (c.Absent())
        return key == kRootKeyId ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    Stmt s(c, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    if (s.Error())
        return s.Error();
    s.Int(1, key).Int(2, index);
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
        LONG gone = KeyExists(c, key);
        return gone ? gone : ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW)
        return Win32FromSqlite(rc, false);
    name = ColumnText(s.get(), 0);
    type = static_cast<DWORD>(sqlite3_column_int64(s.get(), 1));
    const void* p = sqlite3_column_blob(s.get(), 2);
    size = static_cast<DWORD>(sqlite3_column_bytes(s.get(), 2));
    if (data) {
        const auto* b = static_cast<const BYTE*>(p);
        data->assign(b, b + (p ? size : 0));
    }
    return ERROR_SUCCESS;
}

LONG QueryInfo(Connection& c, std::int64_t key, KeyInfo& info)
{
    info = KeyInfo{};
    if (c.Absent())
        return key == kRootKeyId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    Stmt m(c, "SELECT modified FROM keys WHERE id = ?1");
    if (m.Error())
        return m.Error();
    m.Int(1, key);
    int rc = m.Step();
    if (rc == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW)
        return Win32FromSqlite(rc, false);
    info.modified = static_cast<std::uint64_t>(sqlite3_column_int64(m.get(), 0));

    Stmt k(c, "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1");
    k.Int(1, key);
    if ((rc = k.Step()) != SQLITE_ROW)
        return Win32FromSqlite(rc, false);
    info.subKeys = static_cast<DWORD>(sqlite3_column_int64(k.get(), 0));
    info.maxSubKeyLen = static_cast<DWORD>(sqlite3_column_int64(k.get(), 1));

    Stmt v(c, "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) FROM vals "
              "WHERE key = ?1");
    v.Int(1, key);
    if ((rc = v.Step()) != SQLITE_ROW)
        return Win32FromSqlite(rc, false);
    info.values = static_cast<DWORD>(sqlite3_column_int64(v.get(), 0));
    info.maxValueNameLen = static_cast<DWORD>(sqlite3_column_int64(v.get(), 1));
    info.maxValueLen = static_cast<DWORD>(sqlite3_column_int64(v.get(), 2));
    return ERROR_SUCCESS;
}

} // namespace velmora::registry::detail
