// A CAdES library without "CadesMsgGetSignatureTimestamps" and the entry points after it; the
// loader refuses it, so its exports are never called.
#define STUB(name)                                                                                                \
    extern "C" __attribute__((visibility("default"))) int name()                                                  \
    {                                                                                                             \
        return 0;                                                                                                 \
    }

STUB(CadesMsgOpenToEncode)
STUB(CadesMsgEnhanceSignature)
STUB(CadesMsgEnhanceSignatureAll)
STUB(CadesMsgAddEnhancedSignature)
STUB(CadesMsgVerifySignature)
STUB(CadesMsgCountersignEncoded)
STUB(CadesMsgCountersign)
STUB(CadesMsgVerifyCountersignatureEncoded)
STUB(CadesMsgVerifyCountersignatureEncodedEx)
STUB(CadesMsgGetSigningCertIdHashAlg)
