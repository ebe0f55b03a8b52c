/*
 * Implements algorithm and key objects whose behaviour comes from tables of function pointers.
 * Setting an info on an algorithm object copies the caller's parameters into memory the object
 * owns and gives the object a handler. An init call then walks a caller-supplied chooser for a
 * method record that matches the handler's info type and direction, and builds a context with it.
 * Update, final, phase and generate calls go through the bound record and are refused until an
 * init has succeeded. The address of an info function serves as the identity of that info type,
 * and internal method codes are mapped to toolkit codes on the way out.
 */
#include "crypto/toolkit/toolkit.h"

#include <cstring>
#include <new>

#include "crypto/toolkit/asn1.h"
#include "crypto/toolkit/dh.h"
#include "crypto/toolkit/md5.h"
#include "crypto/toolkit/memory.h"
#include "crypto/toolkit/prime.h"
#include "crypto/toolkit/rc5.h"

namespace {

// The address marks an object, not the character: validObject and validKey compare pointers, so
// the values themselves carry no weight.
const char kAlgorithmTag = 'A';
const char kKeyTag = 'K';
// Bits of CkAlgorithmObject::flags, so they must stay distinct powers of two. The first is set by
// a successful bind and tested by checkReady; the second lets CkSetAlgorithmInfo accept a new IV
// on an object that already has its info.
constexpr uint32_t kFlagInitialised = 1;
constexpr uint32_t kFlagRc5Params = 2;
// Slots for cached infos per object. Setting Diffie-Hellman parameters from BER uses two of them,
// one for the encoding and one for the decoded record; a full table is reported as kCkNoMemory
// instead of growing.
constexpr int kMaxInfos = 4;

// A non-null release runs before the block is freed. ownAlloc leaves it null, which means that
// freeing the block is enough.
struct OwnedBlock {
  void* block;
  size_t size;
  void (*release)(void*);
};

// Memory that lives as long as its object. Growth moves the entries array but not the blocks it
// lists, so record pointers already handed out stay valid until freeOwned.
struct OwnedList {
  uint32_t count = 0;
  uint32_t capacity = 0;
  OwnedBlock* entries = nullptr;
};

// One replaceable block, in contrast to OwnedList, where blocks pile up until the object dies. The
// release hook tears down whatever the contents hold before the block itself goes.
struct WorkBuffer {
  void* block = nullptr;
  size_t size = 0;
  void (*release)(void*) = nullptr;
};

// type is a function address compared for equality. record may be null, as randomSet stores it, so
// a null record does not mean a free slot; the owner's infoCount tells which slots are in use.
template <typename T>
struct InfoPair {
  T type;
  void* record;
};

void* ownAlloc(OwnedList* list, size_t size) {
  // Capacity goes 0, 10, 20 and so on. The list's fields change only after the new array is
  // filled, so a failed CkMalloc leaves the old list usable.
  if (list->count == list->capacity) {
    size_t cap = list->capacity + 10;
    auto* fresh = static_cast<OwnedBlock*>(CkMalloc(cap * sizeof(OwnedBlock)));
    if (fresh == nullptr) return nullptr;
    CkMemcpy(fresh, list->entries, list->count * sizeof(OwnedBlock));
    CkFree(list->entries);
    list->entries = fresh;
    list->capacity = static_cast<uint32_t>(cap);
  }
  void* p = CkCalloc(size);
  if (p == nullptr) return nullptr;
  // Recorded only after the allocation succeeded, so freeOwned meets no null block. From here on
  // the list is the owner and callers must not free the result themselves.
  list->entries[list->count++] = {p, size, nullptr};
  return p;
}

void* ownCopy(OwnedList* list, const void* bytes, size_t size) {
  void* p = ownAlloc(list, size);
  if (p != nullptr) CkMemcpy(p, bytes, size);
  return p;
}

// Ends the life of every record and copy made through ownAlloc, so anything that points into the
// list, such as a handler's info, must be gone first. The final reset leaves an empty list that
// can be filled again.
void freeOwned(OwnedList* list) {
  for (uint32_t i = 0; i < list->count; ++i) {
    OwnedBlock& b = list->entries[i];
    if (b.release != nullptr) b.release(b.block);
    CkFree(b.block);  // wipes
  }
  CkFree(list->entries);
  *list = OwnedList{};
}

void freeWork(WorkBuffer* w) {
  // The hook needs the block's contents intact, so it runs before CkFree. The reset that follows
  // drops the pointer and the hook together, which keeps a second call from releasing the same
  // contents twice.
  if (w->block != nullptr && w->release != nullptr) w->release(w->block);
  CkFree(w->block);
  *w = WorkBuffer{};
}

// Replaces the buffer with a zeroed one of `size` bytes (the old one wiped).
bool resizeWork(WorkBuffer* w, size_t size, void (*release)(void*)) {
  // The old block is torn down with its own hook before the new one is stored. If the allocation
  // then fails, the buffer stays empty and the previous context is already lost.
  freeWork(w);
  w->block = CkCalloc(size);
  if (w->block == nullptr) return false;
  w->size = size;
  w->release = release;
  return true;
}

// Selects which method-table struct bindRecord casts to. Each info type fixes its kind in its
// makeHandler routine, and the records carrying that info type must point at a table of the same
// kind.
enum class HandlerKind { Cipher, KeyAgree, Random, ParamGen };

}  // namespace

// Binding state of one algorithm object. info points into the object's owned list and is not freed
// here; method and surrender are borrowed pointers that must stay valid for as long as operations
// use this binding.
struct CkHandler {
  HandlerKind kind;
  CkInfoType infoType;
  void* info;
  const CkMethodRecord* method = nullptr;
  WorkBuffer context;
  WorkBuffer second;
  // Scratch space sized by the method at bind time. It is refilled from the random object for each
  // use and wiped once the operation has consumed it.
  uint8_t* randomBytes = nullptr;
  size_t randomLength = 0;
  const CkSurrender* surrender = nullptr;
};

// The owned list holds the info records, infos indexes them by type, and the handler refers to one
// of them. Pointers returned by CkGetAlgorithmInfo lead into this memory and die with the object.
struct CkAlgorithmObject {
  OwnedList owned;
  uint32_t infoCount = 0;
  InfoPair<CkInfoType> infos[kMaxInfos];
  WorkBuffer work;
  CkHandler* handler = nullptr;
  uint32_t flags = 0;
  const void* tag = nullptr;
  // Holds the object's own address. A byte-for-byte copy at another address fails validObject, so
  // two copies cannot both free the same lists.
  CkAlgorithmObject* self = nullptr;
};

// Has no handler and no flags: a key only supplies data while an algorithm object is being bound.
struct CkKeyObject {
  OwnedList owned;
  uint32_t infoCount = 0;
  InfoPair<CkKeyInfoType> infos[kMaxInfos];
  WorkBuffer work;
  const void* tag = nullptr;
  CkKeyObject* self = nullptr;
};

namespace {

bool validObject(const CkAlgorithmObject* o) { return o != nullptr && o->self == o && o->tag == &kAlgorithmTag; }
bool validKey(const CkKeyObject* k) { return k != nullptr && k->self == k && k->tag == &kKeyTag; }

// Returns null both when the type is missing and when its stored record is null, as for
// CkInfoRandom. Callers that treat null as "not set" therefore must not rely on it for that type.
void* cachedInfo(CkAlgorithmObject* o, CkInfoType type) {
  for (uint32_t i = 0; i < o->infoCount; ++i)
    if (o->infos[i].type == type) return o->infos[i].record;
  return nullptr;
}

// Does not look for duplicates. Callers either work on an object without infos or have just
// searched for the type and not found it.
int cacheInfo(CkAlgorithmObject* o, CkInfoType type, void* record) {
  if (o->infoCount == kMaxInfos) return kCkNoMemory;
  o->infos[o->infoCount++] = {type, record};
  return 0;
}

void destroyHandler(CkHandler* h) {
  if (h == nullptr) return;
  // The context's release hook runs in here, so the block is still whole when the method cleans
  // up. The CkHandler itself needs no destructor call because its members are plain pointers,
  // sizes and enums.
  freeWork(&h->context);
  freeWork(&h->second);
  CkFree(h->randomBytes);
  CkFree(h);
}

// The info must be cached before this runs, because the handler picks up its record here and is
// not refreshed later. A later IV change still reaches it, since rc5IvSet edits the same record in
// place.
int makeHandler(CkAlgorithmObject* o, HandlerKind kind, CkInfoType infoType) {
  void* h = CkCalloc(sizeof(CkHandler));
  if (h == nullptr) return kCkNoMemory;
  // Placement new runs the member initialisers on the raw block, so method starts out null and
  // checkReady can tell that nothing is bound yet.
  auto* handler = new (h) CkHandler{};
  handler->kind = kind;
  handler->infoType = infoType;
  handler->info = cachedInfo(o, infoType);
  o->handler = handler;
  return 0;
}

// ---------- method tables ----------

struct CipherMethods {
  // Asked first at bind time, so a method can refuse the info before memory is spent. Like the
  // other int results in these tables, the status is an internal code, with 0 for success, and
  // needs CkMapMethodStatus before a caller sees it.
  int (*contextSize)(const void* info, size_t* size);
  int (*init)(void* ctx, const void* info, const CkItem* key, int holdBack, const CkSurrender* surrender);
  int (*update)(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* in, size_t inLength);
  int (*final)(void* ctx, uint8_t* out, size_t* outLength, size_t capacity);
  size_t (*outputSize)(size_t inputLength);
  size_t (*blockSize)();
};

// Call order is contextSize, init, then any mix of seed and generate on the same context.
struct RandomMethods {
  int (*contextSize)(const void* info, size_t* size);
  int (*init)(void* ctx);
  int (*seed)(void* ctx, const uint8_t* bytes, size_t length);
  int (*generate)(void* ctx, uint8_t* out, size_t length);
};

// bindRecord calls sizes, setup and init in that order; phase1 and phase2 then work on the same
// context. release belongs to the context block and runs when that block is replaced or destroyed.
struct KeyAgreeMethods {
  int (*sizes)(const void* info, size_t* contextSize, size_t* secondSize, size_t* randomLength);
  int (*init)(void* ctx, const void* info);
  int (*phase1)(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* random,
                size_t randomLength, const CkSurrender* surrender);
  int (*phase2)(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* peer, size_t peerLength,
                const CkSurrender* surrender);
  int (*outputLength)(void* ctx, uint32_t* length);
  void (*setup)(void* ctx);
  void (*release)(void* ctx);
};

// Follows the same bind sequence as key agreement, but has a single generate step, which may
// report kCkPrimeNotFound to ask for another try with new random bytes.
struct ParamGenMethods {
  int (*sizes)(const void* info, size_t* contextSize, size_t* secondSize, size_t* randomLength);
  int (*init)(void* ctx, const void* info);
  int (*generate)(void* ctx, CkDhGenerated* out, const uint8_t* random, size_t randomLength,
                  const CkSurrender* surrender);
  void (*setup)(void* ctx);
  void (*release)(void* ctx);
};

// RC5-CBC
struct Rc5Stored {
  CkRc5Params params;
};

int rc5ContextSize(const void* info, size_t* size) {
  // 255 rounds is the most the key record can hold: S has 2 * 255 + 2 = 512 words. Refusing here
  // comes before the context is allocated.
  if (static_cast<const Rc5Stored*>(info)->params.rounds > 255) return kCkRc5BadKey;
  *size = sizeof(CkRc5CbcContext);
  return 0;
}
// key is dereferenced without a check because both RC5 records name CkKeyInfoItem, so bindHandler
// skips the record unless it has fetched a key item.
int rc5EncInit(void* ctx, const void* info, const CkItem* key, int, const CkSurrender*) {
  return CkRc5CbcEncryptInit(static_cast<CkRc5CbcContext*>(ctx), key->data, key->length,
                             static_cast<const Rc5Stored*>(info)->params);
}
int rc5DecInit(void* ctx, const void* info, const CkItem* key, int, const CkSurrender*) {
  return CkRc5CbcDecryptInit(static_cast<CkRc5CbcContext*>(ctx), key->data, key->length,
                             static_cast<const Rc5Stored*>(info)->params);
}
int rc5EncUpdate(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* in, size_t inLength) {
  return CkRc5CbcEncryptUpdate(static_cast<CkRc5CbcContext*>(ctx), out, outLength, capacity, in, inLength);
}
int rc5DecUpdate(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* in, size_t inLength) {
  return CkRc5CbcDecryptUpdate(static_cast<CkRc5CbcContext*>(ctx), out, outLength, capacity, in, inLength);
}
// Encryption adds no padding and its final step takes no output buffer, so the reported length is
// zero whatever the status.
int rc5EncFinal(void* ctx, uint8_t*, size_t* outLength, size_t) {
  *outLength = 0;
  return CkRc5CbcEncryptFinal(static_cast<CkRc5CbcContext*>(ctx));
}
int rc5DecFinal(void* ctx, uint8_t* out, size_t* outLength, size_t capacity) {
  return CkRc5CbcDecryptFinal(static_cast<CkRc5CbcContext*>(ctx), out, outLength, capacity);
}
// Rounds up to whole 8-byte blocks: 13 becomes 20 and, with the low three bits cleared, 16; an
// input of 16 stays 16.
size_t rc5OutputSize(size_t n) { return (n + 7) & ~size_t{7}; }
size_t rc5BlockSize() { return 8; }

const CipherMethods kRc5EncryptMethods = {rc5ContextSize, rc5EncInit, rc5EncUpdate, rc5EncFinal, rc5OutputSize,
                                          rc5BlockSize};
const CipherMethods kRc5DecryptMethods = {rc5ContextSize, rc5DecInit, rc5DecUpdate, rc5DecFinal, rc5OutputSize,
                                          rc5BlockSize};

// MD5 random generator
int md5RandomSize(const void*, size_t* size) {
  *size = sizeof(CkDigestRandom);
  return 0;
}
// CkMd5RandomInit, like the seed and generate calls below, yields no status, so these wrappers
// return 0 just to fit the table's signatures.
int md5RandomInit(void* ctx) {
  CkMd5RandomInit(static_cast<CkDigestRandom*>(ctx));
  return 0;
}
int md5RandomSeed(void* ctx, const uint8_t* bytes, size_t length) {
  CkDigestRandomSeed(static_cast<CkDigestRandom*>(ctx), bytes, length);
  return 0;
}
int md5RandomGenerate(void* ctx, uint8_t* out, size_t length) {
  CkDigestRandomGenerate(static_cast<CkDigestRandom*>(ctx), out, length);
  return 0;
}
const RandomMethods kMd5RandomMethods = {md5RandomSize, md5RandomInit, md5RandomSeed, md5RandomGenerate};

// Diffie-Hellman
int dhSizes(const void* info, size_t* contextSize, size_t* secondSize, size_t* randomLength) {
  // The random request is privateBits rounded up to whole bytes: 160 bits need 20 bytes, 161 need
  // 21. A second size of zero tells bindRecord to leave the second buffer alone.
  const auto* p = static_cast<const CkDhParamsInfo*>(info);
  *contextSize = sizeof(CkDhContext);
  *secondSize = 0;
  *randomLength = (p->privateBits + 7) / 8;
  return 0;
}
// Must run on the zeroed block before dhInit loads the parameters; bindRecord keeps that order.
void dhSetup(void* ctx) { CkDhContextInit(static_cast<CkDhContext*>(ctx)); }
void dhRelease(void* ctx) { CkDhContextFree(static_cast<CkDhContext*>(ctx)); }
// Builds a view of the stored record without copying it: the prime and base pointers lead into
// memory owned by the algorithm object.
int dhInit(void* ctx, const void* info) {
  const auto* p = static_cast<const CkDhParamsInfo*>(info);
  CkDhParams params;
  params.prime = p->prime.data;
  params.primeLength = p->prime.length;
  params.base = p->base.data;
  params.baseLength = p->base.length;
  params.privateBits = p->privateBits;
  return CkDhSetParameters(static_cast<CkDhContext*>(ctx), params);
}
int dhPhase1(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* random, size_t randomLength,
             const CkSurrender* surrender) {
  return CkDhPhase1(static_cast<CkDhContext*>(ctx), out, outLength, capacity, random, randomLength, surrender);
}
int dhPhase2(void* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* peer, size_t peerLength,
             const CkSurrender* surrender) {
  return CkDhPhase2(static_cast<CkDhContext*>(ctx), out, outLength, capacity, peer, peerLength, surrender);
}
int dhOutputLength(void* ctx, uint32_t* length) { return CkDhOutputLength(static_cast<CkDhContext*>(ctx), length); }
const KeyAgreeMethods kDhMethods = {dhSizes, dhInit, dhPhase1, dhPhase2, dhOutputLength, dhSetup, dhRelease};

// Parameter generation
int genSizes(const void* info, size_t* contextSize, size_t* secondSize, size_t* randomLength) {
  const auto* p = static_cast<const CkDhParamGenInfo*>(info);
  // The size limits are enforced here and not in genSet, so an info with unsuitable sizes can be
  // set without error and is refused at CkGenerateParametersInit.
  if (p->primeBits < 256 || p->primeBits > 2048 || p->subprimeBits < 128 || p->subprimeBits > 2047)
    return kCkPrimeBadSizes;
  *contextSize = sizeof(CkDhParamGenContext);
  *secondSize = 0;
  *randomLength = CkDhParamGenRandomLength(p->primeBits);
  return 0;
}
int genInit(void* ctx, const void* info) {
  const auto* p = static_cast<const CkDhParamGenInfo*>(info);
  return CkDhParamGenInit(static_cast<CkDhParamGenContext*>(ctx), p->primeBits, p->subprimeBits);
}
int genGenerate(void* ctx, CkDhGenerated* out, const uint8_t* random, size_t randomLength,
                const CkSurrender* surrender) {
  return CkDhParamGenerate(static_cast<CkDhParamGenContext*>(ctx), out, random, randomLength, surrender);
}
// Needed although it does nothing, because bindRecord calls the setup slot without testing it for
// null. It relies on resizeWork handing over a zeroed context.
void genSetup(void*) {}
void genRelease(void* ctx) { CkDhParamGenFree(static_cast<CkDhParamGenContext*>(ctx)); }
const ParamGenMethods kParamGenMethods = {genSizes, genInit, genGenerate, genSetup, genRelease};

}  // namespace

// The second field is the direction, 1 for encryption and 0 for decryption, which bindHandler
// matches exactly. The third names the key info the method needs; null means it binds without a
// key.
const CkMethodRecord kRc5CbcEncryptRecord = {CkInfoRc5Cbc, 1, CkKeyInfoItem, &kRc5EncryptMethods};
const CkMethodRecord kRc5CbcDecryptRecord = {CkInfoRc5Cbc, 0, CkKeyInfoItem, &kRc5DecryptMethods};
// Operations without a direction use 0 here, and their init functions pass 0 to match.
const CkMethodRecord kMd5RandomRecord = {CkInfoRandom, 0, nullptr, &kMd5RandomMethods};
const CkMethodRecord kDhKeyAgreeRecord = {CkInfoDhParams, 0, nullptr, &kDhMethods};
const CkMethodRecord kDhParamGenRecord = {CkInfoDhParamGen, 0, nullptr, &kParamGenMethods};

// Searched from the front until the null entry, so the terminator is required and order matters
// when several records fit. For decryption the first entry fails on direction, and the second one
// is tried.
const CkMethodRecord* const CkChooserCipher[] = {&kRc5CbcEncryptRecord, &kRc5CbcDecryptRecord, &kMd5RandomRecord,
                                                 nullptr};
const CkMethodRecord* const CkChooserKeyAgree[] = {&kDhKeyAgreeRecord, &kMd5RandomRecord, &kDhParamGenRecord,
                                                   nullptr};

// Uses the internal code as an index into 21 entries. With the RC5 codes, a partial block (6)
// becomes 525, a bad key (9) becomes 535 and too little output room (10) becomes 536. Codes
// outside 0 to 20 become kCkBadData, so a new internal code needs both a table entry and a wider
// range check.
int CkMapMethodStatus(int s) {
  static const int kMap[21] = {0,   519, 520, 521, 522, 524, 525, 533, 520, 535, 536,
                               534, 528, 527, 520, 513, 518, 547, 523, 550, 551};
  if (s < 0 || s > 20) return kCkBadData;
  return kMap[s];
}

// ---------- info types ----------

namespace {

int noHandler(CkAlgorithmObject*) { return 0; }

int rc5Set(CkAlgorithmObject* o, const void* info) {
  const auto* in = static_cast<const CkRc5CbcInfo*>(info);
  // rounds below 256 keeps within the key table's size, and a word size of 32 is the one this RC5
  // code works with. Everything is checked before the first allocation.
  if (in == nullptr || in->iv == nullptr || in->version > 16 || in->rounds >= 256 || in->wordBits != 32)
    return kCkInfoUnavailable;
  auto* stored = static_cast<Rc5Stored*>(ownAlloc(&o->owned, sizeof(Rc5Stored)));
  if (stored == nullptr) return kCkNoMemory;
  stored->params.version = in->version;
  stored->params.rounds = in->rounds;
  stored->params.wordBits = in->wordBits;
  CkMemcpy(stored->params.iv, in->iv, 8);
  // The flag is raised only after the record is cached, since it tells CkSetAlgorithmInfo that
  // there is a stored record whose IV can be replaced.
  if (int rc = cacheInfo(o, CkInfoRc5Cbc, stored)) return rc;
  o->flags |= kFlagRc5Params;
  return 0;
}
int rc5MakeHandler(CkAlgorithmObject* o) { return makeHandler(o, HandlerKind::Cipher, CkInfoRc5Cbc); }
// Serves as the get routine of info types that cannot be produced from other infos.
int unavailable(void**, CkAlgorithmObject*) { return kCkInfoUnavailable; }

// Overwrites the IV inside the stored RC5 record instead of caching a second info. info is read as
// exactly 8 raw bytes. Without an earlier CkInfoRc5Cbc there is no record to edit, hence
// kCkNoInfo.
int rc5IvSet(CkAlgorithmObject* o, const void* info) {
  auto* stored = static_cast<Rc5Stored*>(cachedInfo(o, CkInfoRc5Cbc));
  if (stored == nullptr) return kCkNoInfo;
  if (info == nullptr) return kCkInfoUnavailable;
  // Applied at the next init; a bound context keeps its own IV until then.
  CkMemcpy(stored->params.iv, info, 8);
  return 0;
}

// Caches a null record: the entry still raises infoCount, which marks the object as set and blocks
// a second info.
int randomSet(CkAlgorithmObject* o, const void*) { return cacheInfo(o, CkInfoRandom, nullptr); }
int randomMakeHandler(CkAlgorithmObject* o) { return makeHandler(o, HandlerKind::Random, CkInfoRandom); }

// Drops leading zero bytes without copying, so the result points into the caller's item. Bytes 00
// 00 05 give a length of 1 and a pointer to 05; an all-zero or empty item gives length 0, and the
// pointer must then not be read.
const uint8_t* stripZeros(const CkItem& item, uint32_t* length) {
  const uint8_t* p = item.data;
  uint32_t n = item.length;
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  *length = n;
  return p;
}

// Expects leading zeros to be stripped already, since __builtin_clz is undefined for 0. The bytes
// 01 00 give 8 * 1 + (32 - 31) = 9 bits.
int bitLengthOf(const uint8_t* p, uint32_t n) {
  if (n == 0) return 0;
  return static_cast<int>(8 * (n - 1)) + (32 - __builtin_clz(p[0]));
}

int dhSet(CkAlgorithmObject* o, const void* info) {
  const auto* in = static_cast<const CkDhParamsInfo*>(info);
  if (in == nullptr) return kCkBadInput;
  uint32_t pn = 0, gn = 0;
  const uint8_t* p = stripZeros(in->prime, &pn);
  const uint8_t* g = stripZeros(in->base, &gn);
  // A zero prime or base strips down to nothing and is refused here, which also means bitLengthOf
  // sees a non-zero first byte.
  if (pn == 0 || gn == 0) return kCkBadInput;
  // A private value may have as many bits as the prime but not more.
  if (bitLengthOf(p, pn) < static_cast<int>(in->privateBits)) return kCkBadInput;
  auto* stored = static_cast<CkDhParamsInfo*>(ownAlloc(&o->owned, sizeof(CkDhParamsInfo)));
  if (stored == nullptr) return kCkNoMemory;
  // The record and both numbers are separate owned blocks. If one copy fails, the others stay in
  // the owned list until the object is destroyed, so no clean-up is needed on this path.
  stored->prime.data = static_cast<uint8_t*>(ownCopy(&o->owned, p, pn));
  stored->base.data = static_cast<uint8_t*>(ownCopy(&o->owned, g, gn));
  if (stored->prime.data == nullptr || stored->base.data == nullptr) return kCkNoMemory;
  stored->prime.length = pn;
  stored->base.length = gn;
  stored->privateBits = in->privateBits;
  return cacheInfo(o, CkInfoDhParams, stored);
}
int dhMakeHandler(CkAlgorithmObject* o) { return makeHandler(o, HandlerKind::KeyAgree, CkInfoDhParams); }
int dhGet(void** info, CkAlgorithmObject* o) {
  void* stored = cachedInfo(o, CkInfoDhParams);
  if (stored == nullptr) return kCkNoInfo;
  *info = stored;
  return 0;
}

// 1.2.840.113549.1.3.1
const uint8_t kDhKeyAgreementOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x03, 0x01};

// Keeps two forms of the parameters: the encoding as given, and the decoded numbers that dhSet
// stores for the handler. Both are cached, so a later request for either type is answered from the
// cache.
int dhBerSet(CkAlgorithmObject* o, const void* info) {
  const auto* der = static_cast<const CkItem*>(info);
  if (der == nullptr || der->data == nullptr) return kCkBadInput;
  // Decode from an owned copy so that the stored record outlives the caller's bytes.
  auto* copy = static_cast<uint8_t*>(ownCopy(&o->owned, der->data, der->length));
  if (copy == nullptr) return kCkNoMemory;
  CkItem oid, params;
  void* algValues[] = {&oid, &params};
  size_t used = 0;
  if (int rc = CkAsnDecode(CkAsnAlgorithmIdentifierTemplate, nullptr, copy, der->length, algValues, &used))
    return CkAsnToToolkitCode(rc);
  // Bytes after the outer structure are refused; the same test below applies to the parameters
  // inside it.
  if (used != der->length) return kCkBadInput;
  // The length is compared first, so the byte comparison cannot run past a shorter identifier.
  if (oid.length != sizeof kDhKeyAgreementOid || CkMemcmp(oid.data, kDhKeyAgreementOid, oid.length) != 0)
    return kCkInfoUnavailable;
  if (params.data == nullptr) return kCkBadInput;
  CkItem prime, base;
  CkAsnUint16 pvl;
  void* dhValues[] = {&prime, &base, &pvl};
  if (int rc = CkAsnDecode(CkAsnDhParameterTemplate, nullptr, params.data, params.length, dhValues, &used))
    return CkAsnToToolkitCode(rc);
  if (used != params.length) return kCkBadInput;
  CkDhParamsInfo dh;
  dh.prime = prime;
  dh.base = base;
  uint32_t pn = 0;
  const uint8_t* p = stripZeros(prime, &pn);
  // Without an explicit private length, one bit less than the prime is used: a 512-bit prime gives
  // 511. A zero prime gives 0 here and is then refused by dhSet.
  dh.privateBits = pvl.present ? pvl.value : static_cast<uint32_t>(bitLengthOf(p, pn) > 0 ? bitLengthOf(p, pn) - 1 : 0);
  auto* item = static_cast<CkItem*>(ownAlloc(&o->owned, sizeof(CkItem)));
  if (item == nullptr) return kCkNoMemory;
  item->data = copy;
  item->length = der->length;
  // Caching comes before dhSet can still refuse the numbers. That is acceptable because
  // CkSetAlgorithmInfo resets infoCount when set fails, which drops this entry again.
  if (int rc = cacheInfo(o, CkInfoDhParamsBer, item)) return rc;
  return dhSet(o, &dh);
}

// Produces the encoding from the stored numbers, for objects set through CkInfoDhParams or by
// parameter generation. CkGetAlgorithmInfo caches the result, so the encoding is built once per
// object.
int dhBerGet(void** info, CkAlgorithmObject* o) {
  auto* dh = static_cast<CkDhParamsInfo*>(cachedInfo(o, CkInfoDhParams));
  if (dh == nullptr) return kCkNoInfo;
  CkAsnUint16 pvl{static_cast<uint16_t>(dh->privateBits), 1};
  // A private length that does not fit in 16 bits gets a null slot, so the truncated value in pvl
  // is not encoded.
  void* dhValues[] = {&dh->prime, &dh->base, dh->privateBits <= 0xFFFF ? &pvl : nullptr};
  CkAsnOutput params;
  if (int rc = CkAsnEncodeNew(CkAsnDhParameterTemplate, dhValues, &params)) return CkAsnToToolkitCode(rc);
  CkItem oid{kDhKeyAgreementOid, sizeof kDhKeyAgreementOid};
  CkItem paramItem{params.buffer, params.length};
  void* algValues[] = {&oid, &paramItem};
  CkAsnOutput out;
  int rc = CkAsnEncodeNew(CkAsnAlgorithmIdentifierTemplate, algValues, &out);
  // The inner encoding has been used by the outer one at this point, so it is freed before the
  // status is looked at and neither path leaks it.
  CkFree(params.buffer);
  if (rc) return CkAsnToToolkitCode(rc);
  auto* item = static_cast<CkItem*>(ownAlloc(&o->owned, sizeof(CkItem)));
  // Copied into owned memory because the caller receives a pointer and never frees it. The
  // encoder's own buffer is then freed whether or not the copy worked.
  void* copy = item != nullptr ? ownCopy(&o->owned, out.buffer, out.length) : nullptr;
  CkFree(out.buffer);
  if (copy == nullptr) return kCkNoMemory;
  item->data = static_cast<uint8_t*>(copy);
  item->length = out.length;
  *info = item;
  return 0;
}

// A plain byte copy of the structure is enough, and its sizes are judged later by genSizes.
int genSet(CkAlgorithmObject* o, const void* info) {
  const auto* in = static_cast<const CkDhParamGenInfo*>(info);
  if (in == nullptr) return kCkBadInput;
  void* stored = ownCopy(&o->owned, in, sizeof *in);
  if (stored == nullptr) return kCkNoMemory;
  return cacheInfo(o, CkInfoDhParamGen, stored);
}
int genMakeHandler(CkAlgorithmObject* o) { return makeHandler(o, HandlerKind::ParamGen, CkInfoDhParamGen); }
int genGet(void** info, CkAlgorithmObject* o) {
  void* stored = cachedInfo(o, CkInfoDhParamGen);
  if (stored == nullptr) return kCkNoInfo;
  *info = stored;
  return 0;
}

int keyItemSet(CkKeyObject* k, const void* info) {
  const auto* in = static_cast<const CkItem*>(info);
  // A null pointer is accepted only together with length 0; otherwise the copy below would read
  // from null.
  if (in == nullptr || (in->data == nullptr && in->length != 0)) return kCkBadInput;
  auto* stored = static_cast<CkItem*>(ownAlloc(&k->owned, sizeof(CkItem)));
  if (stored == nullptr) return kCkNoMemory;
  void* bytes = ownCopy(&k->owned, in->data, in->length);
  if (bytes == nullptr) return kCkNoMemory;
  stored->data = static_cast<uint8_t*>(bytes);
  stored->length = in->length;
  if (k->infoCount == kMaxInfos) return kCkNoMemory;
  // Registered as the last step, so any failure above leaves infoCount at 0 and the key can be set
  // again. This is why CkSetKeyInfo needs no rollback.
  k->infos[k->infoCount++] = {CkKeyInfoItem, stored};
  return 0;
}
int keyItemGet(void**, CkKeyObject*) { return kCkKeyInfoUnavailable; }

}  // namespace

// Fills a descriptor with the set, make-handler and get routines, and its address doubles as the
// type's identity in the cache and in method records. Returns 0 for success.
int CkInfoRc5Cbc(CkInfoDescriptor* out) {
  *out = {rc5Set, rc5MakeHandler, unavailable};
  return 0;
}
int CkInfoRc5CbcIv(CkInfoDescriptor* out) {
  *out = {rc5IvSet, noHandler, unavailable};
  return 0;
}
int CkInfoRandom(CkInfoDescriptor* out) {
  *out = {randomSet, randomMakeHandler, unavailable};
  return 0;
}
int CkInfoDhParams(CkInfoDescriptor* out) {
  *out = {dhSet, dhMakeHandler, dhGet};
  return 0;
}
// Shares dhMakeHandler with CkInfoDhParams, so an object set from BER binds to the same method
// records as one set from plain numbers.
int CkInfoDhParamsBer(CkInfoDescriptor* out) {
  *out = {dhBerSet, dhMakeHandler, dhBerGet};
  return 0;
}
int CkInfoDhParamGen(CkInfoDescriptor* out) {
  *out = {genSet, genMakeHandler, genGet};
  return 0;
}
// Key info functions report success as 1, the opposite of the algorithm info functions above.
// CkSetKeyInfo and CkGetKeyInfo therefore treat 0 as failure.
int CkKeyInfoItem(CkKeyInfoDescriptor* out) {
  *out = {keyItemSet, keyItemGet};
  return 1;
}

// ---------- objects ----------

int CkCreateAlgorithmObject(CkAlgorithmObject** out) {
  if (out == nullptr) return kCkInvalidObject;
  void* mem = CkCalloc(sizeof(CkAlgorithmObject));
  *out = nullptr;
  if (mem == nullptr) return kCkNoMemory;
  auto* o = new (mem) CkAlgorithmObject{};
  // tag and self are filled in last, and validObject requires both before any other call accepts
  // the object.
  o->tag = &kAlgorithmTag;
  o->self = o;
  *out = o;
  return 0;
}

void CkDestroyAlgorithmObject(CkAlgorithmObject** object) {
  if (object == nullptr) return;
  CkAlgorithmObject* o = *object;
  *object = nullptr;
  if (!validObject(o)) return;
  // From here on the object no longer passes validObject, while its parts are being taken down.
  o->self = nullptr;
  freeWork(&o->work);
  // The handler goes before the owned list because its info pointer leads into that list.
  destroyHandler(o->handler);
  freeOwned(&o->owned);
  CkFree(o);
}

int CkSetAlgorithmInfo(CkAlgorithmObject* object, CkInfoType type, const void* info) {
  if (!validObject(object)) return kCkInvalidObject;
  CkInfoDescriptor d;
  if (type == nullptr || type(&d) != 0) return kCkInfoTypeFailed;
  // An object takes one info in its life. The exception is a new IV on an RC5 object, which edits
  // the existing record and needs no new handler.
  if (object->infoCount != 0) {
    if (type != CkInfoRc5CbcIv || !(object->flags & kFlagRc5Params)) return kCkInfoAlreadySet;
    return d.set(object, info);
  }
  // set must succeed before makeHandler, which looks up the record that set has cached. Blocks
  // allocated by a failed attempt remain owned and are freed with the object.
  if (int rc = d.set(object, info)) {
    // A half-made binding would let a second attempt see "already set".
    object->infoCount = 0;
    object->flags &= ~kFlagRc5Params;
    return rc;
  }
  if (d.makeHandler(object) != 0) return kCkNoMemory;
  return 0;
}

int CkGetAlgorithmInfo(void** info, CkAlgorithmObject* object, CkInfoType type) {
  if (!validObject(object)) return kCkInvalidObject;
  CkInfoDescriptor d;
  if (type == nullptr || type(&d) != 0) return kCkInfoTypeFailed;
  if (object->infoCount == 0) return kCkNoInfo;
  // The cache is searched before the type's get routine, so infos that were set directly come back
  // as stored. For CkInfoRandom the cached record is null, so control falls through to its get
  // routine, which answers kCkInfoUnavailable.
  if (void* cached = cachedInfo(object, type)) {
    *info = cached;
    return 0;
  }
  void* produced = nullptr;
  if (int rc = d.get(&produced, object)) return rc;
  // Keeps a produced form for later requests. The pointer reaches the caller only if it could be
  // cached.
  if (int rc = cacheInfo(object, type, produced)) return rc;
  *info = produced;
  return 0;
}

int CkCreateKeyObject(CkKeyObject** out) {
  if (out == nullptr) return kCkInvalidKey;
  void* mem = CkCalloc(sizeof(CkKeyObject));
  *out = nullptr;
  if (mem == nullptr) return kCkNoMemory;
  auto* k = new (mem) CkKeyObject{};
  k->tag = &kKeyTag;
  k->self = k;
  *out = k;
  return 0;
}

void CkDestroyKeyObject(CkKeyObject** key) {
  if (key == nullptr) return;
  CkKeyObject* k = *key;
  *key = nullptr;
  if (!validKey(k)) return;
  // Makes validKey fail for this key before its memory is released.
  k->self = nullptr;
  freeWork(&k->work);
  freeOwned(&k->owned);
  CkFree(k);
}

int CkSetKeyInfo(CkKeyObject* key, CkKeyInfoType type, const void* info) {
  if (!validKey(key)) return kCkInvalidKey;
  CkKeyInfoDescriptor d;
  if (type == nullptr || type(&d) == 0) return kCkWrongKind;
  // Checked before set runs, so key data already stored cannot be replaced; a different key needs
  // a new key object.
  if (key->infoCount != 0) return kCkKeyAlreadySet;
  return d.set(key, info);
}

int CkGetKeyInfo(void** info, CkKeyObject* key, CkKeyInfoType type) {
  if (!validKey(key)) return kCkInvalidKey;
  CkKeyInfoDescriptor d;
  if (type == nullptr || type(&d) == 0) return kCkWrongKind;
  if (key->infoCount == 0) return kCkKeyNotSet;
  // A key set with CkKeyInfoItem is found here. Other types go on to their get routine, whose
  // result takes up one more slot.
  for (uint32_t i = 0; i < key->infoCount; ++i)
    if (key->infos[i].type == type) {
      *info = key->infos[i].record;
      return 0;
    }
  void* produced = nullptr;
  if (int rc = d.get(&produced, key)) return rc;
  if (key->infoCount == kMaxInfos) return kCkNoMemory;
  key->infos[key->infoCount++] = {type, produced};
  *info = produced;
  return 0;
}

// ---------- binding ----------

namespace {

// Errors that another method could not cure, such as lack of memory or cancellation. 523 is the
// toolkit code that CkMapMethodStatus gives for internal code 18.
bool stopsWalk(int rc) { return rc == kCkNoMemory || rc == kCkCancelled || rc == 523; }

// Runs one record's size, set-up and init routines on the handler.
int bindRecord(CkHandler* h, const CkMethodRecord* rec, const CkItem* key, const CkSurrender* surrender) {
  // methodTable is an untyped pointer, so the cast in each case relies on bindHandler having
  // matched the record's info type to the handler's.
  switch (h->kind) {
    case HandlerKind::Cipher: {
      const auto* m = static_cast<const CipherMethods*>(rec->methodTable);
      size_t size = 0;
      if (int s = m->contextSize(h->info, &size)) return CkMapMethodStatus(s);
      // Every bind starts from a new zeroed context, so running an init again discards buffered
      // data and chaining state and reads the stored IV afresh.
      if (!resizeWork(&h->context, size, nullptr)) return kCkNoMemory;
      return CkMapMethodStatus(m->init(h->context.block, h->info, key, 0, surrender));
    }
    case HandlerKind::Random: {
      const auto* m = static_cast<const RandomMethods*>(rec->methodTable);
      size_t size = 0;
      if (int s = m->contextSize(h->info, &size)) return CkMapMethodStatus(s);
      if (!resizeWork(&h->context, size, nullptr)) return kCkNoMemory;
      return CkMapMethodStatus(m->init(h->context.block));
    }
    case HandlerKind::KeyAgree: {
      const auto* m = static_cast<const KeyAgreeMethods*>(rec->methodTable);
      size_t size = 0, second = 0, random = 0;
      if (int s = m->sizes(h->info, &size, &second, &random)) return CkMapMethodStatus(s);
      // The release hook is attached before setup has run. If the random buffer cannot be
      // allocated, the hook is later called on a block that is merely zeroed, so a method's
      // release must cope with that state.
      if (!resizeWork(&h->context, size, m->release)) return kCkNoMemory;
      if (second != 0 && !resizeWork(&h->second, second, nullptr)) return kCkNoMemory;
      // A repeated bind may need a different amount of random data, so the old buffer is freed
      // first.
      CkFree(h->randomBytes);
      h->randomBytes = static_cast<uint8_t*>(CkCalloc(random));
      h->randomLength = random;
      if (h->randomBytes == nullptr) return kCkNoMemory;
      m->setup(h->context.block);
      return CkMapMethodStatus(m->init(h->context.block, h->info));
    }
    case HandlerKind::ParamGen: {
      const auto* m = static_cast<const ParamGenMethods*>(rec->methodTable);
      size_t size = 0, second = 0, random = 0;
      if (int s = m->sizes(h->info, &size, &second, &random)) return CkMapMethodStatus(s);
      if (!resizeWork(&h->context, size, m->release)) return kCkNoMemory;
      CkFree(h->randomBytes);
      h->randomBytes = static_cast<uint8_t*>(CkCalloc(random));
      h->randomLength = random;
      if (h->randomBytes == nullptr) return kCkNoMemory;
      m->setup(h->context.block);
      return CkMapMethodStatus(m->init(h->context.block, h->info));
    }
  }
  return kCkBadData;
}

int bindHandler(CkAlgorithmObject* o, HandlerKind kind, int direction, CkKeyObject* key, CkChooser chooser,
                const CkSurrender* surrender) {
  CkHandler* h = o->handler;
  if (h == nullptr) return kCkNoInfo;
  if (h->kind != kind) return kCkWrongKind;
  // Result for a null or empty chooser, or one in which nothing matches. Once a matching record
  // has been tried, its error replaces this value, so the caller sees the latest reason for
  // failure.
  int last = kCkNoMethod;
  for (size_t i = 0; chooser != nullptr && chooser[i] != nullptr; ++i) {
    const CkMethodRecord* rec = chooser[i];
    // Function addresses are compared here, which ties a record to the info that was set on the
    // object.
    if (rec->infoType != h->infoType || rec->direction != direction) continue;
    CkItem* keyItem = nullptr;
    if (rec->keyInfoType != nullptr) {
      void* info = nullptr;
      // A missing key only rules out this record; a later one that needs no key, or another kind
      // of key info, may still bind.
      int rc = key == nullptr ? kCkInvalidKey : CkGetKeyInfo(&info, key, rec->keyInfoType);
      if (rc != 0) {
        if (stopsWalk(rc)) return rc;
        last = rc;
        continue;
      }
      keyItem = static_cast<CkItem*>(info);
    }
    int rc = bindRecord(h, rec, keyItem, surrender);
    if (rc == 0) {
      h->method = rec;
      // The pointer is kept, not the structure. Key agreement uses it again in both phases, so it
      // must outlive the init call.
      h->surrender = surrender;
      o->flags |= kFlagInitialised;
      return 0;
    }
    if (stopsWalk(rc)) return rc;
    last = rc;
  }
  return last;
}

// Tells apart three states: no info set, the wrong kind of algorithm, and not yet bound. The
// caller supplies the last code because random objects report their own.
int checkReady(CkAlgorithmObject* o, HandlerKind kind, int notReady) {
  if (o->handler == nullptr) return kCkNoInfo;
  if (o->handler->kind != kind) return kCkWrongKind;
  if (!(o->flags & kFlagInitialised) || o->handler->method == nullptr) return notReady;
  return 0;
}

int cipherInit(CkAlgorithmObject* o, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender,
               int direction) {
  if (!validObject(o)) return kCkInvalidObject;
  if (key != nullptr && !validKey(key)) return kCkInvalidKey;
  return bindHandler(o, HandlerKind::Cipher, direction, key, chooser, surrender);
}

int cipherUpdate(CkAlgorithmObject* o, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                 uint32_t inLength, CkAlgorithmObject* random, int direction) {
  if (!validObject(o)) return kCkInvalidObject;
  if (random != nullptr && !validObject(random)) return kCkInvalidRandom;
  if (int rc = checkReady(o, HandlerKind::Cipher, kCkNotInitialised)) return rc;
  // An object bound for encryption must not be driven through the decrypt calls, or the reverse,
  // because both directions share one context type.
  if (o->handler->method->direction != direction) return kCkBadState;
  const auto* m = static_cast<const CipherMethods*>(o->handler->method->methodTable);
  size_t produced = 0;
  int rc = CkMapMethodStatus(m->update(o->handler->context.block, out, &produced, capacity, in, inLength));
  // On failure the caller's length is left untouched, unlike in cipherFinal, which stores the
  // count whatever the status.
  if (rc == 0 && outLength != nullptr) *outLength = static_cast<uint32_t>(produced);
  return rc;
}

int cipherFinal(CkAlgorithmObject* o, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                CkAlgorithmObject* random, int direction) {
  if (!validObject(o)) return kCkInvalidObject;
  if (random != nullptr && !validObject(random)) return kCkInvalidRandom;
  if (int rc = checkReady(o, HandlerKind::Cipher, kCkNotInitialised)) return rc;
  if (o->handler->method->direction != direction) return kCkBadState;
  const auto* m = static_cast<const CipherMethods*>(o->handler->method->methodTable);
  size_t produced = 0;
  int rc = CkMapMethodStatus(m->final(o->handler->context.block, out, &produced, capacity));
  if (outLength != nullptr) *outLength = static_cast<uint32_t>(produced);
  return rc;
}

}  // namespace

int CkEncryptInit(CkAlgorithmObject* object, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender) {
  return cipherInit(object, key, chooser, surrender, 1);
}
int CkDecryptInit(CkAlgorithmObject* object, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender) {
  return cipherInit(object, key, chooser, surrender, 0);
}
int CkEncryptUpdate(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                    const uint8_t* in, uint32_t inLength, CkAlgorithmObject* random) {
  return cipherUpdate(object, out, outLength, capacity, in, inLength, random, 1);
}
int CkDecryptUpdate(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                    const uint8_t* in, uint32_t inLength, CkAlgorithmObject* random) {
  return cipherUpdate(object, out, outLength, capacity, in, inLength, random, 0);
}
int CkEncryptFinal(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                   CkAlgorithmObject* random) {
  return cipherFinal(object, out, outLength, capacity, random, 1);
}
int CkDecryptFinal(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                   CkAlgorithmObject* random) {
  return cipherFinal(object, out, outLength, capacity, random, 0);
}

int CkRandomInit(CkAlgorithmObject* object, CkChooser chooser, const CkSurrender* surrender) {
  if (!validObject(object)) return kCkInvalidRandom;
  return bindHandler(object, HandlerKind::Random, 0, nullptr, chooser, surrender);
}

// Mixes in seed bytes after CkRandomInit. Running that init again builds a new generator context,
// so all earlier seeding has to be repeated.
int CkRandomUpdate(CkAlgorithmObject* object, const uint8_t* bytes, uint32_t length, const CkSurrender*) {
  if (!validObject(object)) return kCkInvalidRandom;
  if (int rc = checkReady(object, HandlerKind::Random, kCkRandomNotInitialised)) return rc;
  const auto* m = static_cast<const RandomMethods*>(object->handler->method->methodTable);
  return CkMapMethodStatus(m->seed(object->handler->context.block, bytes, length));
}

int CkGenerateRandomBytes(CkAlgorithmObject* object, uint8_t* out, uint32_t length, const CkSurrender*) {
  if (!validObject(object)) return kCkInvalidRandom;
  if (int rc = checkReady(object, HandlerKind::Random, kCkRandomNotInitialised)) return rc;
  const auto* m = static_cast<const RandomMethods*>(object->handler->method->methodTable);
  return CkMapMethodStatus(m->generate(object->handler->context.block, out, length));
}

int CkKeyAgreeInit(CkAlgorithmObject* object, CkKeyObject* key, CkChooser chooser, const CkSurrender* surrender) {
  if (!validObject(object)) return kCkInvalidObject;
  if (key != nullptr && !validKey(key)) return kCkInvalidKey;
  return bindHandler(object, HandlerKind::KeyAgree, 0, key, chooser, surrender);
}

int CkKeyAgreePhase1(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                     CkAlgorithmObject* random) {
  if (!validObject(object)) return kCkInvalidObject;
  if (random != nullptr && !validObject(random)) return kCkInvalidRandom;
  if (int rc = checkReady(object, HandlerKind::KeyAgree, kCkNotInitialised)) return rc;
  CkHandler* h = object->handler;
  if (random == nullptr) return kCkInvalidRandom;
  // The number of bytes comes from the method's sizes routine at bind time. random must be a
  // separate, already bound random object, or its own readiness error is returned from here.
  if (int rc = CkGenerateRandomBytes(random, h->randomBytes, static_cast<uint32_t>(h->randomLength), h->surrender))
    return rc;
  const auto* m = static_cast<const KeyAgreeMethods*>(h->method->methodTable);
  size_t produced = 0;
  int rc = CkMapMethodStatus(
      m->phase1(h->context.block, out, &produced, capacity, h->randomBytes, h->randomLength, h->surrender));
  // These bytes feed the private value, so they are wiped whether phase 1 succeeded or not.
  CkWipe(h->randomBytes, h->randomLength);
  if (rc == 0 && outLength != nullptr) *outLength = static_cast<uint32_t>(produced);
  return rc;
}

int CkKeyAgreePhase2(CkAlgorithmObject* object, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                     const uint8_t* peer, uint32_t peerLength) {
  if (!validObject(object)) return kCkInvalidObject;
  if (int rc = checkReady(object, HandlerKind::KeyAgree, kCkNotInitialised)) return rc;
  CkHandler* h = object->handler;
  if (peer == nullptr) return kCkBadInput;
  const auto* m = static_cast<const KeyAgreeMethods*>(h->method->methodTable);
  size_t produced = 0;
  int rc = CkMapMethodStatus(m->phase2(h->context.block, out, &produced, capacity, peer, peerLength, h->surrender));
  if (rc == 0 && outLength != nullptr) *outLength = static_cast<uint32_t>(produced);
  return rc;
}

int CkGenerateParametersInit(CkAlgorithmObject* object, CkChooser chooser, const CkSurrender* surrender) {
  if (!validObject(object)) return kCkInvalidObject;
  return bindHandler(object, HandlerKind::ParamGen, 0, nullptr, chooser, surrender);
}

// Searches for a prime and base with the bound method and stores them in result as Diffie-Hellman
// parameters. result must not have an info yet; otherwise the closing CkSetAlgorithmInfo refuses
// it after the whole search has been done.
int CkGenerateParameters(CkAlgorithmObject* object, CkAlgorithmObject* result, CkAlgorithmObject* random,
                         const CkSurrender* surrender) {
  if (!validObject(object) || !validObject(result)) return kCkInvalidObject;
  if (!validObject(random)) return kCkInvalidRandom;
  if (int rc = checkReady(object, HandlerKind::ParamGen, kCkNotInitialised)) return rc;
  CkHandler* h = object->handler;
  const auto* m = static_cast<const ParamGenMethods*>(h->method->methodTable);
  CkDhGenerated gen{};
  // Starting with this code lets the loop run its first attempt. Any other status, success
  // included, ends the loop.
  int status = kCkPrimeNotFound;
  // "No prime from this random start" is retried with fresh bytes; the bound
  // keeps a broken generator from spinning forever.
  for (int attempt = 0; attempt < 64 && status == kCkPrimeNotFound; ++attempt) {
    if (int rc = CkGenerateRandomBytes(random, h->randomBytes, static_cast<uint32_t>(h->randomLength), surrender))
      return rc;
    status = m->generate(h->context.block, &gen, h->randomBytes, h->randomLength, surrender);
  }
  CkWipe(h->randomBytes, h->randomLength);
  // Also reached when all 64 attempts ended without a prime, which then comes back as the mapped
  // form of kCkPrimeNotFound.
  if (status != 0) return CkMapMethodStatus(status);
  CkDhParamsInfo info;
  info.prime = {gen.prime, static_cast<uint32_t>(gen.primeLength)};
  info.base = {gen.base, static_cast<uint32_t>(gen.baseLength)};
  // One bit less than the prime, the same default that dhBerSet applies, so a 1024-bit prime gives
  // 1023 and passes the length check in dhSet.
  info.privateBits = static_cast<uint32_t>(bitLengthOf(gen.prime, static_cast<uint32_t>(gen.primeLength)) - 1);
  return CkSetAlgorithmInfo(result, CkInfoDhParams, &info);
}
