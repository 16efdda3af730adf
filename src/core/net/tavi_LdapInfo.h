// Tavi::CLdapInfo: the connection settings of a directory search (a plain, copyable record).
// With IsUsedLocalDomain the server and credentials are not used.
//
// A password is sent only over TLS (ldaps on port 636, or StartTLS) unless AllowCleartextBind
// says otherwise; UseStartTls makes StartTLS required even for anonymous searches.
#pragma once

#include <string>

namespace Tavi {

class CLdapInfo {
public:
    std::wstring Host;
    int Port = 0;
    std::wstring DN;
    std::wstring User;
    std::wstring Password;
    bool IsUsedLocalDomain = false;
    bool UseStartTls = false;
    bool AllowCleartextBind = false;
};

} // namespace Tavi
