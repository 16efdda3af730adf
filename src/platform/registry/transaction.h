// Registry transactions: a store that rewrites a tree either saves all of it or leaves the old
// content whole.
//
// A transaction belongs to one hive and to the calling thread: every registry call the thread
// makes on that hive between Begin and Commit/Rollback (through any handle) is part of it, and
// other threads and processes see none of it before the commit. Other writers of the hive wait
// for the commit (up to the busy timeout, then their calls give 170, ERROR_BUSY).
//
// Nesting on the same thread is well-defined: an inner Begin opens a savepoint; an inner Commit
// keeps its changes as part of the outer transaction; an inner Rollback undoes only the changes
// made since the inner Begin. Nothing reaches the file before the outermost Commit, and an
// outermost Rollback undoes everything. Commit or Rollback without an open transaction gives 1
// (ERROR_INVALID_FUNCTION); Begin on a hive that cannot be written gives 5.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/winreg.h"

#include <string>

namespace velmora::registry {

// hKey: a predefined root or an open key; the transaction covers its whole hive. Commit and
// Rollback take any handle of the same hive.
LONG BeginTransaction(HKEY hKey);
LONG CommitTransaction(HKEY hKey);
LONG RollbackTransaction(HKEY hKey);

// A scoped transaction: begun by the constructor, rolled back by the destructor unless
// committed (or rolled back) before. It remembers the hive, so the handle it was given may be
// closed before it ends.
class RegTransaction {
public:
    explicit RegTransaction(HKEY hKey);
    ~RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;

    // The result of the begin.
    LONG Status() const { return m_status; }
    LONG Commit();
    LONG Rollback();

private:
    Hive m_hive = Hive::CurrentUser;
    std::string m_path;
    LONG m_status;
    bool m_open;
};

} // namespace velmora::registry
