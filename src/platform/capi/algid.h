// Algorithm identifiers (ALG_ID, CALG_*), provider types and the provider-parameter constants
// and structures of the CryptoAPI-compatible layer, with CryptoAPI's names and values, for the
// algorithms and providers the suite knows (RSA, ECDSA, DSA, SHA-1/SHA-2, AES, 3DES, GOST).
#pragma once

#include "platform/win/wintypes.h"

using ALG_ID = unsigned int;

// ---- Classes and types --------------------------------------------------------------------------

constexpr ALG_ID ALG_CLASS_ANY = 0;
constexpr ALG_ID ALG_CLASS_SIGNATURE = 1u << 13;    // 0x2000
constexpr ALG_ID ALG_CLASS_MSG_ENCRYPT = 2u << 13;  // 0x4000
constexpr ALG_ID ALG_CLASS_DATA_ENCRYPT = 3u << 13; // 0x6000
constexpr ALG_ID ALG_CLASS_HASH = 4u << 13;         // 0x8000
constexpr ALG_ID ALG_CLASS_KEY_EXCHANGE = 5u << 13; // 0xA000
constexpr ALG_ID ALG_CLASS_ALL = 7u << 13;          // 0xE000
constexpr ALG_ID GET_ALG_CLASS(ALG_ID x)
{
    return x & (7u << 13);
}
constexpr ALG_ID GET_ALG_TYPE(ALG_ID x)
{
    return x & (15u << 9);
}
constexpr ALG_ID GET_ALG_SID(ALG_ID x)
{
    return x & 511u;
}

// ---- Algorithm identifiers -----------------------------------------------------------------------

// Hashes.
constexpr ALG_ID CALG_MD5 = 0x00008003;
constexpr ALG_ID CALG_SHA1 = 0x00008004;
constexpr ALG_ID CALG_SHA = CALG_SHA1;
constexpr ALG_ID CALG_SHA_256 = 0x0000800C;
constexpr ALG_ID CALG_SHA_384 = 0x0000800D;
constexpr ALG_ID CALG_SHA_512 = 0x0000800E;
constexpr ALG_ID CALG_GR3411 = 0x0000801E;          // GOST R 34.11-94
constexpr ALG_ID CALG_GR3411_2012_256 = 0x00008021; // GOST R 34.11-2012, 256 bits
constexpr ALG_ID CALG_GR3411_2012_512 = 0x00008022; // GOST R 34.11-2012, 512 bits
// Signatures and public keys.
constexpr ALG_ID CALG_RSA_SIGN = 0x00002400;
constexpr ALG_ID CALG_DSS_SIGN = 0x00002200;
constexpr ALG_ID CALG_ECDSA = 0x00002203;
constexpr ALG_ID CALG_GR3410 = 0x00002E1E;        // GOST R 34.10-94
constexpr ALG_ID CALG_GR3410EL = 0x00002E23;      // GOST R 34.10-2001
constexpr ALG_ID CALG_GR3410_12_256 = 0x00002E49; // GOST R 34.10-2012, 256 bits
constexpr ALG_ID CALG_GR3410_12_512 = 0x00002E3D; // GOST R 34.10-2012, 512 bits
// Key exchange.
constexpr ALG_ID CALG_RSA_KEYX = 0x0000A400;
constexpr ALG_ID CALG_ECDH = 0x0000AA05;
constexpr ALG_ID CALG_DH_EL_SF = 0x0000AA24; // GOST R 34.10-2001 Diffie-Hellman
constexpr ALG_ID CALG_DH_GR3410_12_256_SF = 0x0000AA46;
constexpr ALG_ID CALG_DH_GR3410_12_512_SF = 0x0000AA42;
// Data encryption.
constexpr ALG_ID CALG_DES = 0x00006601;
constexpr ALG_ID CALG_RC2 = 0x00006602;
constexpr ALG_ID CALG_3DES = 0x00006603;
constexpr ALG_ID CALG_RC4 = 0x00006801;
constexpr ALG_ID CALG_AES_128 = 0x0000660E;
constexpr ALG_ID CALG_AES_192 = 0x0000660F;
constexpr ALG_ID CALG_AES_256 = 0x00006610;
constexpr ALG_ID CALG_AES = 0x00006611;
constexpr ALG_ID CALG_G28147 = 0x0000661E; // GOST 28147-89
constexpr ALG_ID CALG_PRO_EXPORT = 0x0000661F; // GOST 28147-89 key export (the CryptoPro key wrap)
// Values of the OID information table that stand for "no ALG_ID".
constexpr ALG_ID CALG_OID_INFO_CNG_ONLY = 0xFFFFFFFF;
constexpr ALG_ID CALG_OID_INFO_PARAMETERS = 0xFFFFFFFE;

// ---- Providers --------------------------------------------------------------------------------------

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_SIG = 2;
constexpr DWORD PROV_DSS = 3;
constexpr DWORD PROV_FORTEZZA = 4;
constexpr DWORD PROV_MS_EXCHANGE = 5;
constexpr DWORD PROV_SSL = 6;
constexpr DWORD PROV_RSA_SCHANNEL = 12;
constexpr DWORD PROV_DSS_DH = 13;
constexpr DWORD PROV_DH_SCHANNEL = 18;
constexpr DWORD PROV_RSA_AES = 24;
constexpr DWORD PROV_GOST_94_DH = 71;
constexpr DWORD PROV_GOST_2001_DH = 75;
constexpr DWORD PROV_GOST_2012_256 = 80;
constexpr DWORD PROV_GOST_2012_512 = 81;

// Key specs.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

// Acquire flags.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
constexpr DWORD CRYPT_SILENT = 0x00000040;

// Provider parameters and their enumeration flags.
constexpr DWORD PP_ENUMALGS = 1;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD PP_PROVTYPE = 16;
constexpr DWORD PP_ENUMALGS_EX = 22;
constexpr DWORD PP_SIG_KEYSIZE_INC = 34;
constexpr DWORD PP_KEYX_KEYSIZE_INC = 35;
constexpr DWORD PP_UNIQUE_CONTAINER = 36;
constexpr DWORD PP_KEYSPEC = 39;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;
constexpr DWORD CRYPT_UNIQUE = 8;

// Provider features as the provider objects report them.
constexpr DWORD CSP_FEATURE_KEY_EXCHANGE = 1;
constexpr DWORD CSP_FEATURE_KEY_SIGNATURE = 2;
constexpr DWORD CSP_FEATURE_EXPORTABLE_KEYS = 16;
constexpr DWORD CSP_FEATURE_CONNECT_REMOVABLE_KEY_CARRIER = 32;

// One algorithm of a provider (PP_ENUMALGS_EX). The lengths count the terminating zero.
struct PROV_ENUMALGS_EX {
    ALG_ID aiAlgid;
    DWORD dwDefaultLen;
    DWORD dwMinLen;
    DWORD dwMaxLen;
    DWORD dwProtocols;
    DWORD dwNameLen;
    CHAR szName[20];
    DWORD dwLongNameLen;
    CHAR szLongName[40];
};
using PPROV_ENUMALGS_EX = PROV_ENUMALGS_EX*;
