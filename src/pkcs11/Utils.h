// CUtils: the token engine's static helpers: texts of return values and token fields, PIN
// requests and logins, engines for every token type, and the object dump.
#pragma once

#include "pkcs11/Engine.h"
#include "pkcs11/Session.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QuorPKCS11 {

class CObject;

class CUtils {
public:
    CUtils() = delete;

    // The text of a return value; with code (always for values outside the table) followed by
    // " (PKCS#11: 0x%08lx)".
    static std::wstring GetErrorText(CK_RV code, bool withCode);

    // A blank-padded field as text: cut at its first NUL, trimmed; UTF-8, or the legacy charset.
    static std::wstring ToWide(const unsigned char* bytes, size_t length, bool utf8);
    static std::string ToUtf8(const std::wstring& text);
    // A PIN as the UTF-8 bytes a module takes (out is meant to be wiped by the caller); a
    // character that is not a Unicode scalar value raises 1113 (kind 2).
    static void PinToUtf8(const std::wstring& pin, std::string& out);
    // major in the low byte, minor in the high byte.
    static unsigned short VersionToWord(const CK_VERSION* version);
    // True for a 32-byte manufacturer field of the vendors that keep token texts in a legacy code
    // page ("ARDS", "Aladdin R.D.").
    static bool UsesAnsiText(const unsigned char* bytes, size_t length);
    // The legacy charset setting ("PKCS11", value "LegacyCharset"), CP1251 by default.
    static std::wstring GetLegacyCharset();

    // PIN requests and logins.
    static std::wstring GetPin(std::vector<CSlot>& slots, CPinRequest* request, CK_USER_TYPE userType,
                               const PinCallback& callback, void* context, int memoryCheck);
    static CSession OpenSessionWithPin(std::vector<CSlot>* slots, CK_USER_TYPE userType, const PinCallback& callback,
                                       void* context, CK_FLAGS flags, CK_VOID_PTR application);
    static CSession OpenSessionOnAnyToken(const std::vector<CEngine>& engines, CK_USER_TYPE userType,
                                          const PinCallback& callback, void* context, CK_FLAGS flags,
                                          CK_VOID_PTR application);
    static bool FindTokenAndLogin(std::vector<CSlot>& slots, CPinRequest& request, const std::wstring& pin,
                                  CK_USER_TYPE userType);
    // One engine per token type of the module table whose module loads (types 1 to 4 and any
    // other the settings name); the others are logged and skipped.
    static std::vector<CEngine> CreateEngines(const wchar_t* directory);

    // The object dump: every attribute of every object of the session, written to a file created
    // 0600. Values of private and secret keys (CKA_VALUE) and the private RSA components are
    // masked unless showSecrets. Returns the number of attribute lines.
    static std::int64_t DumpObjects(CSession& session, const std::wstring& path, bool append,
                                    bool showSecrets = false);
    static std::int64_t DumpObjectAttributes(const CObject& object, std::string& out, bool showSecrets = false);
    static int DumpAttribute(const CAttribute& attribute, std::string& out, bool masked = false);
};

} // namespace QuorPKCS11
