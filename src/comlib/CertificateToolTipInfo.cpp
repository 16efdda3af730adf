#include "comlib/CertificateToolTipInfo.h"

CCertificateToolTipInfo::CCertificateToolTipInfo(OBJECT_TYPE kind) : m_ObjectType(kind) {}

CCertificateToolTipInfo::CCertificateToolTipInfo(const CCertificateToolTipInfo& other)
    : m_ObjectType(other.m_ObjectType), m_Texts(other.m_Texts), m_nNumber(other.m_nNumber)
{
}

CCertificateToolTipInfo& CCertificateToolTipInfo::operator=(const CCertificateToolTipInfo& other)
{
    m_ObjectType = other.m_ObjectType;
    m_Texts = other.m_Texts;
    m_nNumber = other.m_nNumber;
    return *this;
}

CCertificateToolTipInfo::~CCertificateToolTipInfo() = default;
