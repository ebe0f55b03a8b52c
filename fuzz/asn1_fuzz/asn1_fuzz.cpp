// Feeds arbitrary bytes to the ASN.1 decoder through both toolkit templates
// and the DER parameter path of the algorithm objects; re-encodes what decodes.
#include <cstddef>
#include <cstdint>

#include "crypto/toolkit/asn1.h"
#include "crypto/toolkit/memory.h"
#include "crypto/toolkit/toolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CkItem oid, params;
  void* algValues[] = {&oid, &params};
  size_t used = 0;
  if (CkAsnDecode(CkAsnAlgorithmIdentifierTemplate, nullptr, data, size, algValues, &used) == 0) {
    CkAsnOutput out;
    if (CkAsnEncodeNew(CkAsnAlgorithmIdentifierTemplate, algValues, &out) == 0) CkFree(out.buffer);
  }
  CkItem prime, base;
  CkAsnUint16 pvl;
  void* dhValues[] = {&prime, &base, &pvl};
  if (CkAsnDecode(CkAsnDhParameterTemplate, nullptr, data, size, dhValues, &used) == 0) {
    void* encodeValues[] = {&prime, &base, pvl.present ? &pvl : nullptr};
    CkAsnOutput out;
    if (CkAsnEncodeNew(CkAsnDhParameterTemplate, encodeValues, &out) == 0) CkFree(out.buffer);
  }
  CkAlgorithmObject* object = nullptr;
  if (CkCreateAlgorithmObject(&object) == 0) {
    CkItem der{data, static_cast<uint32_t>(size)};
    if (CkSetAlgorithmInfo(object, CkInfoDhParamsBer, &der) == 0) {
      void* info = nullptr;
      CkGetAlgorithmInfo(&info, object, CkInfoDhParams);
    }
    CkDestroyAlgorithmObject(&object);
  }
  return 0;
}
