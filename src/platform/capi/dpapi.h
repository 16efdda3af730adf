// Data protection: the stand-in for CryptProtectData / CryptUnprotectData.
//
// Data is sealed with AES-256-GCM under a key that belongs to the user: 32 random bytes in the
// key file UserDataDir()/protect/user.key (folder 0700, file 0600, owned by the user). The key
// file is made on the first ProtectData, never by UnprotectData; two processes that make it at
// the same time agree on one key (each writes a private temporary file and links it to the
// final name, which never replaces an existing key; the loser reads the winner's key).
// Only a regular file of the user is taken as the key (a link, FIFO or device is refused with 5,
// without blocking); a key file or folder open to others is made private again and that is
// logged at WARN ("Tavi.Protect").
//
// A protected blob (all numbers little-endian):
//   0  "VDPB"                 magic
//   4  1                      format version
//   5  1                      algorithm (AES-256-GCM)
//   6  0, 0                   reserved
//   8  key id (8 bytes)       first bytes of SHA-256("velmora data protection key id" || key)
//   16 description length d   32 bits
//   20 description            d bytes of UTF-8
//   20+d nonce                12 random bytes, fresh for every call
//   32+d ciphertext           as long as the data
//   ...  tag                  16 bytes
// The header (bytes 0 .. 20+d), the length of the optional entropy and the entropy itself are
// authenticated as additional data: a blob opens only with the same key and the same entropy,
// and any change to header, description, nonce, ciphertext or tag is refused.
//
// Results are Win32 codes: 0; 87 for bad arguments; 13 (ERROR_INVALID_DATA) for a blob that
// is not whole, was changed or needs other entropy; NTE_BAD_KEY_STATE when it was sealed under
// another key (or there is no key file yet); 5 when the key file or its folder belongs to
// someone else or is not a plain file / folder; other file errors mapped from errno.
//
// Plain bytes handed out are the caller's to wipe (OPENSSL_cleanse or WipeBytes); the layer
// wipes every copy of its own, and the key after each call.
#pragma once

#include "platform/capi/wincrypt.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::capi {

// CryptoAPI's codes of the calls (kept here: only this layer raises them so far).
inline constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000Bu;

// The user's key file.
std::filesystem::path DataProtectionKeyPath();

// Seals size bytes of data. description is stored in the blob in the clear (authenticated);
// entropy, when given, must be given again to open the blob. out receives the blob.
DWORD ProtectData(const void* data, std::size_t size, std::string_view description, const void* entropy,
                  std::size_t entropySize, std::vector<BYTE>& out);

// Opens a blob made by ProtectData. out receives the plain bytes (empty on failure);
// description, when asked, the stored description.
DWORD UnprotectData(const void* blob, std::size_t size, const void* entropy, std::size_t entropySize,
                    std::vector<BYTE>& out, std::string* description = nullptr);

// Overwrites the bytes, then empties the vector.
void WipeBytes(std::vector<BYTE>& bytes);

} // namespace velmora::capi

// ---- The CryptoAPI-named calls ---------------------------------------------------------------
// CRYPTPROTECT_LOCAL_MACHINE is not supported (the key is the user's): 50. Prompts are never
// shown (pPromptStruct must be null). pDataOut->pbData and *ppszDataDescr are LocalAlloc'd;
// the caller frees them with LocalFree (after wiping the plain data). Failures return FALSE
// and set the thread's last error to the code above.
constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

BOOL CryptProtectData(const DATA_BLOB* pDataIn, LPCWSTR szDataDescr, const DATA_BLOB* pOptionalEntropy,
                      void* pvReserved, void* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
BOOL CryptUnprotectData(const DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, const DATA_BLOB* pOptionalEntropy,
                        void* pvReserved, void* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
