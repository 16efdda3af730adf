// CKeyCarrierInfo: a kind of key carrier a provider can keep keys on (the registry, a hard-disk
// image, FAT12 media, a smart card), with its medium (fixed or removable).
#pragma once

namespace Tavi::Crypto {

class CKeyCarrierInfo {
public:
    // Carrier types.
    static constexpr int kRegistry = 1;
    static constexpr int kHardDiskImage = 2;
    static constexpr int kFat12 = 4;
    static constexpr int kSmartCard = 8;
    // Media kinds.
    static constexpr int kFixed = 1;
    static constexpr int kRemovable = 2;

    CKeyCarrierInfo(int carrierType = 0, int mediaKind = 0) : m_nCarrierType(carrierType), m_nMediaKind(mediaKind) {}
    CKeyCarrierInfo(const CKeyCarrierInfo&) = default;
    CKeyCarrierInfo& operator=(const CKeyCarrierInfo&) = default;
    virtual ~CKeyCarrierInfo() = default;

    // A pattern member of 0 or below matches any value.
    bool Matches(const CKeyCarrierInfo& pattern) const
    {
        if (pattern.m_nCarrierType > 0 && pattern.m_nCarrierType != m_nCarrierType) {
            return false;
        }
        return !(pattern.m_nMediaKind > 0 && pattern.m_nMediaKind != m_nMediaKind);
    }

    int m_nCarrierType;
    int m_nMediaKind;
};

} // namespace Tavi::Crypto
