// The object dump of CUtils: a diagnostic text of every attribute of every object of a session.
#include "core/base/tavi_log.h"
#include "pkcs11/Errors.h"
#include "pkcs11/Object.h"
#include "pkcs11/Utils.h"
#include "platform/win/output_file.h"
#include "platform/win/unicode.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

TAVI_SOURCE_FILE("Utils")

namespace QuorPKCS11 {

namespace {

constexpr CK_ATTRIBUTE_TYPE kRanges[2][2] = {{0x0, 0x2503}, {0x80000000, 0x80002000}};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

std::string Narrow(const wchar_t* text) { return velmora::win::WideToUtf8(text ? text : L""); }

// Values that a dump does not show unless asked: secret key material.
bool IsSecretValue(CK_ATTRIBUTE_TYPE type, bool secretObject)
{
    switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT: return true;
    case CKA_VALUE: return secretObject;
    default: return false;
    }
}

[[noreturn]] void RaiseErrno(int error)
{
    P11_THROW(CUtils, CPkcs11ErrorIdSpec(error, 1));
}

} // namespace

int CUtils::DumpAttribute(const CAttribute& attribute, std::string& out, bool masked)
{
    const CK_ATTRIBUTE_TYPE type = attribute.getType();
    const Tavi::CBlob& value = attribute.getValue();
    out += Format("%s (type=0x%08lx, len=%ld):", Narrow(CAttribute::getTypeName(type, false)).c_str(),
                  static_cast<unsigned long>(type), static_cast<long>(value.size()));
    if (masked) {
        out += " (<masked>)\n";
        return 1;
    }
    if (type == CKA_CLASS && value.size() == sizeof(CK_ULONG))
        out += " " + Narrow(CObject::GetClassName(attribute.getULong(), false));
    else if (type == CKA_KEY_TYPE && value.size() == sizeof(CK_ULONG))
        out += " " + Narrow(CObject::GetKeyTypeName(attribute.getULong(), false));
    else if (CAttribute::isBoolType(type) && value.size() == 1)
        out += value[0] ? " CK_TRUE" : " CK_FALSE";

    if (value.empty())
        out += " (<no value> ";
    else if (value.size() == 1)
        out += Format(" (hex=0x%02x ", value[0]);
    else if (value.size() == sizeof(CK_ULONG))
        out += Format(" (hex=0x%08lx ", static_cast<unsigned long>(attribute.getULong()));
    else {
        out += " (hex=";
        for (unsigned char b : value)
            out += Format("%02x ", b);
    }
    out += "text='";
    for (unsigned char b : value)
        out += (b < 0x20 || b >= 0x7f) ? '.' : static_cast<char>(b);
    out += "')\n";
    return 1;
}

std::int64_t CUtils::DumpObjectAttributes(const CObject& object, std::string& out, bool showSecrets)
{
    P11_TRY
    {
        bool secretObject = true; // an object whose class cannot be read is treated as a key
        CAttribute cls(CKA_CLASS);
        try {
            if (object.GetAttributeValue(cls, false)) {
                CK_ULONG c = cls.getULong();
                secretObject = c == CKO_PRIVATE_KEY || c == CKO_SECRET_KEY;
            }
        } catch (...) {
        }
        out += "=====\n";
        out += Format("scanning 0x%08lx-0x%08lx & 0x%08lx-0x%08lx:\n", kRanges[0][0], kRanges[0][1], kRanges[1][0],
                      kRanges[1][1]);
        std::int64_t count = 0;
        CAttribute attribute(static_cast<CK_ATTRIBUTE_TYPE>(-1));
        for (const auto& range : kRanges) {
            for (CK_ATTRIBUTE_TYPE type = range[0]; type <= range[1]; ++type) {
                attribute.setType(type);
                attribute.getValue().clear();
                bool present = false;
                try {
                    present = object.GetAttributeValue(attribute, false);
                } catch (...) {
                    continue; // one type that cannot be read does not stop the scan
                }
                if (present)
                    count += DumpAttribute(attribute, out, !showSecrets && IsSecretValue(type, secretObject));
            }
        }
        return count;
    }
    P11_CATCH(CUtils, 227)
}

std::int64_t CUtils::DumpObjects(CSession& session, const std::wstring& path, bool append, bool showSecrets)
{
    P11_TRY
    {
        const std::string file = velmora::win::WideToUtf8(path);
        std::string text;
        if (append) {
            std::ifstream in(file, std::ios::binary);
            if (in)
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        velmora::win::OutputFile output;
        if (int rc = output.Open(file))
            RaiseErrno(rc);
        output.SetMode(S_IRUSR | S_IWUSR); // the dump may show what a token keeps: the owner's only
        std::int64_t count = 0;
        for (const CObject& object : session.FindObjects())
            count += DumpObjectAttributes(object, text, showSecrets);
        if (int rc = output.Write(text.data(), text.size()))
            RaiseErrno(rc);
        if (int rc = output.Commit())
            RaiseErrno(rc);
        return count;
    }
    P11_CATCH(CUtils, 226)
}

} // namespace QuorPKCS11
