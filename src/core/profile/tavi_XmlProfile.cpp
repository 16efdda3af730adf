#include "core/profile/tavi_XmlProfile.h"

#include "core/base/tavi_exception.h"
#include "core/profile/tavi_XmlStoreFile.h"
#include "core/base/tavi_log.h"
#include "core/profile/tavi_ProfileCertStores.h"
#include "core/profile/tavi_RegProfileStore.h"
#include "core/profile/tavi_StoredPassword.h"
#include "core/profile/tavi_XmlPolicyProfile.h"
#include "platform/win/unicode.h"

#include <algorithm>
#include <map>
#include <vector>

TAVI_SOURCE_FILE("src/profile/tavi_XmlProfile")

namespace Tavi::TaviProfile {

namespace {

constexpr int kPolicyOrder = 74;
// The elements after which an empty line is written.
constexpr int kEmptyLineAfter[] = {5, 26, 28, 38, 40, 41, 51, 53, 56, 73};

std::string XmlName(const ProfileValueSpec& spec)
{
    return spec.xmlName ? std::string(spec.xmlName) : velmora::win::WideToUtf8(spec.name);
}

// The values the XML form keeps, in element order.
const std::vector<const ProfileValueSpec*>& XmlValues()
{
    static const std::vector<const ProfileValueSpec*> values = [] {
        std::vector<const ProfileValueSpec*> v;
        for (const auto& spec : ProfileRegistryValues())
            if (spec.xmlOrder > 0)
                v.push_back(&spec);
        std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->xmlOrder < b->xmlOrder; });
        return v;
    }();
    return values;
}

const ProfileValueSpec* FindXmlValue(const std::string& name)
{
    static const std::map<std::string, const ProfileValueSpec*> byName = [] {
        std::map<std::string, const ProfileValueSpec*> m;
        for (const ProfileValueSpec* spec : XmlValues())
            m.emplace(XmlName(*spec), spec);
        return m;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

void ReadValue(const ProfileValueSpec& spec, const CXMLNode& node, CTaviProfile& profile)
{
    switch (spec.kind) {
    case ProfileValueKind::String:
        profile.*spec.wide = node.GetValue();
        break;
    case ProfileValueKind::AnsiString:
        profile.*spec.narrow = ToAnsi(node.GetValue());
        break;
    case ProfileValueKind::ProviderName:
        profile.EncryptCryptoProviderName.first = node.GetValue();
        break;
    case ProfileValueKind::Dword:
        profile.*spec.number = XmlNumber(node);
        break;
    case ProfileValueKind::SendEmail:
        profile.EmailInfo.SetIsNeedSendEmail(XmlNumber(node));
        break;
    case ProfileValueKind::OpenEmailClient:
        profile.EmailInfo.SetIsNeedOpenEmailClient(XmlNumber(node));
        break;
    case ProfileValueKind::Binary:
        profile.*spec.blob = XmlBlob(node);
        break;
    case ProfileValueKind::Pin:
        profile.*spec.narrow = UnprotectStoredPassword(XmlBlob(node));
        break;
    case ProfileValueKind::Ctls: {
        // A hex text that does not parse fails the profile like any other blob; bytes that are
        // no serialized store leave the profile without trust lists (logged) and reading goes on.
        const CBlob stored = XmlBlob(node);
        profile.Ctls.clear();
        try {
            ReadStoredCtls(stored, profile.Ctls);
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        }
        break;
    }
    }
}

CXMLNode WriteValue(const ProfileValueSpec& spec, const CTaviProfile& profile)
{
    const std::string name = XmlName(spec);
    switch (spec.kind) {
    case ProfileValueKind::String:
        return CXMLNode(name, profile.*spec.wide);
    case ProfileValueKind::AnsiString:
        return CXMLNode(name, ToWide(profile.*spec.narrow));
    case ProfileValueKind::ProviderName:
        return CXMLNode(name, profile.EncryptCryptoProviderName.first);
    case ProfileValueKind::Dword:
        if (spec.xmlUnsigned)
            return CXMLNode(name, static_cast<unsigned int>(profile.*spec.number));
        return CXMLNode(name, profile.*spec.number);
    case ProfileValueKind::SendEmail:
        return CXMLNode(name, profile.EmailInfo.GetIsNeedSendEmail());
    case ProfileValueKind::OpenEmailClient:
        return CXMLNode(name, profile.EmailInfo.GetIsNeedOpenEmailClient());
    case ProfileValueKind::Binary:
        return CXMLNode(name, profile.*spec.blob);
    case ProfileValueKind::Ctls:
        return CXMLNode(name, StoredCtls(profile.Ctls));
    case ProfileValueKind::Pin:
        return CXMLNode(name, ProtectStoredPassword(profile.*spec.narrow));
    }
    return CXMLNode(name, L"");
}

} // namespace

CXmlProfile::~CXmlProfile() = default;

void CXmlProfile::ReadFromXML(const CXMLNode& element)
{
    if (element.GetName() != "Profile")
        TAVI_THROW(CXmlProfile, CErrorIdSpec(459, 0), L"The element is not Profile");
    CTaviProfile profile(*this); // filled aside: a failure leaves this record as it was
    profile.Clear();
    for (const CXMLNode* child : element.GetChildren()) {
        const std::string& name = child->GetName();
        try {
            if (name == "ID") {
                profile.ID = child->GetValue();
            } else if (name == "Name") {
                profile.Name = child->GetValue();
            } else if (name == "PolicyProfile") {
                CXmlPolicyProfile policy;
                policy.ReadFromXML(*child);
                profile.Policy = policy;
            } else if (const ProfileValueSpec* spec = FindXmlValue(name)) {
                ReadValue(*spec, *child, profile);
            }
        } catch (const std::exception& e) {
            // Which value of which profile: the cause keeps its own id.
            throw CExceptionImplEx<CXmlProfile>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(0, 0),
                                                L"Element " + ToWide(name) + L" of the profile \"" + profile.ID +
                                                    L"\"");
        }
        if (!profile.DefaultPath.empty() && profile.OutputFolder.empty()) {
            profile.OutputFolder = profile.DefaultPath;
            profile.SecurityControlMode = 1;
        }
    }
    static_cast<CTaviProfile&>(*this) = profile;
}

void CXmlProfile::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode element("Profile", L"");
    element.AddChild(CXMLNode("ID", ID));
    element.AddChild(CXMLNode("Name", Name));
    int order = 2;
    auto emptyLineAfter = [](int n) {
        return std::find(std::begin(kEmptyLineAfter), std::end(kEmptyLineAfter), n) != std::end(kEmptyLineAfter);
    };
    for (const ProfileValueSpec* spec : XmlValues()) {
        if (spec->xmlOrder > kPolicyOrder && order < kPolicyOrder) {
            CXmlPolicyProfile(Policy).WriteToXMLTree(element);
            order = kPolicyOrder;
        }
        element.AddChild(WriteValue(*spec, *this));
        order = spec->xmlOrder;
        if (emptyLineAfter(order))
            element.AddChild(CXMLNodeEmptyLine());
    }
    parent.AddChild(element);
}

} // namespace Tavi::TaviProfile
