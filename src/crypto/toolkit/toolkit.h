#pragma once
// The session-encryption toolkit: algorithm and key objects bound by info
// types, choosers of methods, and the cipher, key-agreement and random
// operations the RC5 encryption protocol driver calls. Every operation returns
// 0 or a toolkit code from 512 up.

#include <cstddef>
#include <cstdint>

#include "crypto/toolkit/bigint.h"
#include "crypto/toolkit/item.h"

// Toolkit result codes.
enum : int {
  kCkInfoAlreadySet = 512,
  kCkMalformedInfo = 513,
  kCkNotInitialised = 514,
  kCkNoInfo = 515,
  kCkInvalidObject = 516,
  kCkWrongKind = 517,
  kCkNoMemory = 518,
  kCkCancelled = 519,
  kCkBadData = 520,
  kCkBadInput = 524,
  kCkBadLength = 525,
  kCkKeyAlreadySet = 526,
  kCkKeyNotSet = 529,
  kCkInvalidKey = 530,
  kCkInfoTypeFailed = 531,
  kCkPrimeTooLong = 533,
  kCkBadState = 534,
  kCkBadKeyLength = 535,
  kCkOutputTooSmall = 536,
  kCkRandomNotInitialised = 538,
  kCkInvalidRandom = 539,
  kCkInfoUnavailable = 541,
  kCkKeyInfoUnavailable = 542,
  kCkNoMethod = 545,
};

struct CkAlgorithmObject;
struct CkKeyObject;
struct CkHandler;

// An info type: fills its descriptor and returns 0.
struct CkInfoDescriptor {
  int (*set)(CkAlgorithmObject* object, const void* info);
  int (*makeHandler)(CkAlgorithmObject* object);
  int (*get)(void** info, CkAlgorithmObject* object);
};
using CkInfoType = int (*)(CkInfoDescriptor* out);

// A key info type: fills its descriptor and returns non-zero.
struct CkKeyInfoDescriptor {
  int (*set)(CkKeyObject* key, const void* info);
  int (*get)(void** info, CkKeyObject* key);
};
using CkKeyInfoType = int (*)(CkKeyInfoDescriptor* out);

int CkInfoRc5Cbc(CkInfoDescriptor* out);
int CkInfoRc5CbcIv(CkInfoDescriptor* out);  // new IV on an object that has RC5 parameters
int CkInfoRandom(CkInfoDescriptor* out);
int CkInfoDhParams(CkInfoDescriptor* out);
int CkInfoDhParamsBer(CkInfoDescriptor* out);
int CkInfoDhParamGen(CkInfoDescriptor* out);
int CkKeyInfoItem(CkKeyInfoDescriptor* out);

struct CkRc5CbcInfo {
  uint32_t version;   // at most 16
  uint32_t rounds;    // below 256
  uint32_t wordBits;  // 32
  const uint8_t* iv;  // 8 bytes
};

struct CkDhParamsInfo {
  CkItem prime;
  CkItem base;
  uint32_t privateBits;
};

struct CkDhParamGenInfo {
  uint32_t primeBits;     // 256 .. 2048
  uint32_t subprimeBits;  // 128 .. 2047
};

struct CkMethodRecord {
  CkInfoType infoType;
  int direction;  // 1 encrypt, 0 otherwise
  CkKeyInfoType keyInfoType;
  const void* methodTable;
};

using CkChooser = const CkMethodRecord* const*;
extern const CkMethodRecord* const CkChooserCipher[];
extern const CkMethodRecord* const CkChooserKeyAgree[];

// Method status (0 .. 20, anything above) to toolkit code.
int CkMapMethodStatus(int status);

// Objects.
int CkCreateAlgorithmObject(CkAlgorithmObject** out);
void CkDestroyAlgorithmObject(CkAlgorithmObject** object);
int CkSetAlgorithmInfo(CkAlgorithmObject* object, CkInfoType type, const void* info);
int CkGetAlgorithmInfo(void** info, CkAlgorithmObject* object, CkInfoType type);
int CkCreateKeyObject(CkKeyObject** out);
void CkDestroyKeyObject(CkKeyObject** key);
int CkSetKeyInfo(CkKeyObject* key, CkKeyInfoType type, const void* info);
int CkGetKeyInfo(void** info, CkKeyObject* key, CkKeyInfoType type);

// Cipher.
int CkEncryptInit(CkAlgorithmObject* object, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender);
int CkEncryptUpdate(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                    const uint8_t* in, uint32_t inLength, CkAlgorithmObject* random);
int CkEncryptFinal(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                   CkAlgorithmObject* random);
int CkDecryptInit(CkAlgorithmObject* object, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender);
int CkDecryptUpdate(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                    const uint8_t* in, uint32_t inLength, CkAlgorithmObject* random);
int CkDecryptFinal(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                   CkAlgorithmObject* random);

// Key agreement.
int CkKeyAgreeInit(CkAlgorithmObject* object, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender);
int CkKeyAgreePhase1(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                     CkAlgorithmObject* random);
int CkKeyAgreePhase2(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                     const uint8_t* peer, uint32_t peerLength);

// Random generator.
int CkRandomInit(CkAlgorithmObject* object, CkChooser chooser, const CkSurrender* surrender);
int CkRandomUpdate(CkAlgorithmObject* object, const uint8_t* bytes, uint32_t length, const CkSurrender* surrender);
int CkGenerateRandomBytes(CkAlgorithmObject* object, uint8_t* out, uint32_t length, const CkSurrender* surrender);

// Parameter generation: binds the generator on an object that holds a
// CkInfoDhParamGen request, then sets the generated p and g as CkInfoDhParams
// on `result` (a fresh object).
int CkGenerateParametersInit(CkAlgorithmObject* object, CkChooser chooser, const CkSurrender* surrender);
int CkGenerateParameters(CkAlgorithmObject* object, CkAlgorithmObject* result, CkAlgorithmObject* random,
                         const CkSurrender* surrender);
