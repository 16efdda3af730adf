#include "platform/registry/transaction.h"

#include "platform/registry/store.h"
#include "platform/win/winerror.h"

namespace velmora::registry {

namespace {

enum class Step { Begin, Commit, Rollback };

LONG RunOn(Hive hive, const std::string& path, Step step)
{
    detail::Connection* c = nullptr;
    if (LONG err = detail::Acquire(hive, path, step == Step::Begin, c))
        return err;
    switch (step) {
    case Step::Begin:
        return c->Begin();
    case Step::Commit:
        return c->Commit();
    case Step::Rollback:
        return c->Rollback();
    }
    return ERROR_INVALID_FUNCTION;
}

LONG Run(HKEY hKey, Step step)
{
    Hive hive = Hive::CurrentUser;
    std::string path;
    if (LONG err = detail::HiveOfHandle(hKey, hive, path))
        return err;
    return RunOn(hive, path, step);
}

} // namespace

LONG BeginTransaction(HKEY hKey)
{
    return Run(hKey, Step::Begin);
}
LONG CommitTransaction(HKEY hKey)
{
    return Run(hKey, Step::Commit);
}
LONG RollbackTransaction(HKEY hKey)
{
    return Run(hKey, Step::Rollback);
}

RegTransaction::RegTransaction(HKEY hKey) : m_status(detail::HiveOfHandle(hKey, m_hive, m_path)), m_open(false)
{
    if (m_status == 0)
        m_status = RunOn(m_hive, m_path, Step::Begin);
    m_open = m_status == 0;
}

RegTransaction::~RegTransaction()
{
    if (m_open)
        RunOn(m_hive, m_path, Step::Rollback);
}

LONG RegTransaction::Commit()
{
    if (!m_open)
        return m_status ? m_status : ERROR_INVALID_FUNCTION;
    m_open = false;
    return RunOn(m_hive, m_path, Step::Commit);
}

LONG RegTransaction::Rollback()
{
    if (!m_open)
        return m_status ? m_status : ERROR_INVALID_FUNCTION;
    m_open = false;
    return RunOn(m_hive, m_path, Step::Rollback);
}

} // namespace velmora::registry
