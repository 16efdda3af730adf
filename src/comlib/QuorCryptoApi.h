// QUORCRYPTO_API marks what libQuorCrypto.so exports: its server entry points and the classes
// and functions that other modules and the tests use. Everything else stays inside the module.
#pragma once

#define QUORCRYPTO_API __attribute__((visibility("default")))
