/*
 * Stores revocation lists by issuer and finds, downloads and parses them. A store from
 * crlCreateStore reads the cache directory on demand, and crlLookupCached searches it for a
 * certificate's issuer. On a miss, a caller can take URIs from crlDistributionPointUri and pass
 * them to crlDownload, which returns a parsed list but does not save it; that takes a separate
 * crlAddToCache. Temporary files live in the cache directory too.
 */
#include "crypto/tls/crl_cache.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/tls/http_fetch.h"
#include "crypto/vlt/vlt.h"
#include "platform/private_files.h"

namespace {

// An empty result means there is no directory, which callers test for. Trailing slashes go, so
// "/a/crls//" becomes "/a/crls", but a lone "/" stays.
std::string crlDirectory() {
  char* dir = vltGetDirectory(6);
  if (!dir) return "";
  std::string s = dir;
  free(dir);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool ensureDirectory(const std::string& dir) { return platform::makePrivateDirectories(dir); }

// Tries DER, then PEM, then bare base64 around DER. The file stays open for the caller to close,
// and each attempt rewinds first because a failed parser has already consumed input.
X509_CRL* parseFile(FILE* f) {
  auto rewindFile = [&] {
    fflush(f);
    rewind(f);
  };
  rewindFile();
  X509_CRL* crl = d2i_X509_CRL_fp(f, nullptr);
  if (crl) return crl;
  ERR_clear_error();
  vltLog(2, "[===> %s: CRL is not in DERm trying PEM!", "crlDownload");
  rewindFile();
  crl = PEM_read_X509_CRL(f, nullptr, nullptr, nullptr);
  if (crl) return crl;
  ERR_clear_error();
  // The first pass expects the base64 on a single line, the second expects line breaks; OpenSSL's
  // decoder needs the flag to tell them apart.
  for (int noNewlines = 1; noNewlines >= 0 && !crl; --noNewlines) {
    rewindFile();
    BIO* file = BIO_new_fp(f, BIO_NOCLOSE);
    BIO* b64 = BIO_new(BIO_f_base64());
    if (file && b64) {
      if (noNewlines) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
      BIO* chain = BIO_push(b64, file);
      crl = d2i_X509_CRL_bio(chain, nullptr);
      // Unlinks the pair so that each BIO is freed exactly once below. BIO_NOCLOSE keeps f open
      // for the next pass.
      BIO_pop(b64);
    }
    BIO_free(b64);
    BIO_free(file);
    ERR_clear_error();
  }
  return crl;
}

}  // namespace

std::string crlCachePath(X509_NAME* issuer) {
  std::string dir = crlDirectory();
  if (dir.empty() || !issuer) return "";
  char name[32];
  // A hash of 0x1a2b gives "00001a2b.r0". The suffix is fixed, so a newly saved list replaces the
  // issuer's former one.
  snprintf(name, sizeof name, "%08lx.r0", X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr));
  return dir + "/" + name;
}

X509_STORE* crlCreateStore(X509** chain, int count) {
  static const char* fn = "crlCreateStore";
  if (!chain || count <= 0) {
    vltLog(1, "[===> %s: No certificates!", fn);
    return nullptr;
  }
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    vltLog(1, "[===> %s: Out of memory for X509_STORE_new()!", fn);
    return nullptr;
  }
  // A lone certificate is added itself; otherwise index 0 is left out, so a chain of three adds
  // chain[1] and chain[2].
  if (count == 1) X509_STORE_add_cert(store, chain[0]);
  for (int i = 1; i < count; ++i) X509_STORE_add_cert(store, chain[i]);
  ERR_clear_error();
  std::string dir = crlDirectory();
  if (dir.empty() || !ensureDirectory(dir)) {
    vltLog(1, "[===> %s: error creating CRL directory: %s", fn, strerror(errno));
    // The store is still usable without a directory; it just finds no cached lists.
    return store;
  }
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup) X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
  return store;
}

X509_CRL* crlLookupCached(X509_STORE* store, X509* cert) {
  if (!store || !cert) return nullptr;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_OBJECT* obj = X509_OBJECT_new();
  X509_CRL* crl = nullptr;
  if (ctx && obj && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1) {
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_IGNORE_CRITICAL);
    if (X509_STORE_CTX_get_by_subject(ctx, X509_LU_CRL, X509_get_issuer_name(cert), obj) == 1) {
      crl = X509_OBJECT_get0_X509_CRL(obj);
      // The object only lends its CRL, so a reference must be taken before X509_OBJECT_free below.
      // The caller releases it.
      if (crl) X509_CRL_up_ref(crl);
    }
  }
  ERR_clear_error();
  X509_OBJECT_free(obj);
  X509_STORE_CTX_free(ctx);
  return crl;
}

// Writes a temporary file and renames it, so a reader sees the old list or the complete new one.
// Both are in one directory because rename cannot cross file systems. crl must not be null.
int crlAddToCache(X509_CRL* crl) {
  static const char* fn = "crlAddToCache";
  std::string path = crlCachePath(X509_CRL_get_issuer(crl));
  std::string dir = crlDirectory();
  if (path.empty() || !ensureDirectory(dir)) {
    vltLog(1, "[===> %s: Error saving CRL", fn);
    return -1;
  }
  std::string temp = dir + "/.crl-XXXXXX";
  int fd = mkstemp(temp.data());
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  bool ok = f && PEM_write_X509_CRL(f, crl) == 1;
  // fclose comes first in the expression so that it runs even after a failed write; a full disk
  // may show up only here.
  if (f) ok = fclose(f) == 0 && ok;
  else if (fd >= 0) close(fd);
  ok = ok && chmod(temp.c_str(), 0600) == 0 && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    vltLog(1, "[===> %s: Error saving CRL", fn);
    return -1;
  }
  vltLog(3, "[===> %s: CRL saved successfully", fn);
  return 0;
}

int crlRemoveFromCache(X509_CRL* crl) {
  std::string path = crl ? crlCachePath(X509_CRL_get_issuer(crl)) : "";
  if (path.empty()) return -1;
  return unlink(path.c_str());
}

// n counts from 0 across all points: if the first has two URIs and the second one, n = 2 gives the
// second point's. Null marks the end. The caller frees the copy.
char* crlDistributionPointUri(STACK_OF(DIST_POINT)* points, int n) {
  int seen = 0;
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    DIST_POINT* dp = sk_DIST_POINT_value(points, i);
    if (!dp || !dp->distpoint || dp->distpoint->type != 0) continue;
    GENERAL_NAMES* names = dp->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, j);
      if (gn->type != GEN_URI) continue;
      if (seen++ == n) {
        ASN1_IA5STRING* s = gn->d.uniformResourceIdentifier;
        return strndup(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
      }
    }
  }
  return nullptr;
}

FILE* getTempFile(std::string* path) {
  static const char* fn = "getTempFile";
  std::string dir = crlDirectory();
  if (dir.empty()) {
    vltLog(1, "[===> %s: No CRL path!", fn);
    return nullptr;
  }
  if (!ensureDirectory(dir)) {
    vltLog(1, "[===> %s: tmpnam failed!", fn);
    return nullptr;
  }
  std::string name = dir + "/crl-download-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) {
    vltLog(1, "[===> %s: tmpnam failed!", fn);
    return nullptr;
  }
  // Opened for both writing and reading, because crlDownload parses through the same stream the
  // callback filled.
  FILE* f = fdopen(fd, "w+b");
  if (!f) {
    close(fd);
    unlink(name.c_str());
    vltLog(1, "[===> %s: No memory!", fn);
    return nullptr;
  }
  if (path) *path = name;
  return f;
}

// The callback must leave the file open, since it is parsed and closed here. Returning 0 without
// writing anything still ends in null, because an empty file does not parse.
X509_CRL* crlDownload(SslContext* c, const char* uri) {
  static const char* fn = "crlDownload";
  CrlDownloadCallback cb = c && c->policy ? c->policy->crlDownload : nullptr;
  if (!cb) {
    vltLog(1, "[===> %s: No callback set!", fn);
    return nullptr;
  }
  std::string path;
  FILE* f = getTempFile(&path);
  if (!f) return nullptr;
  X509_CRL* crl = nullptr;
  if (cb(uri, f) != 0) vltLog(1, "[===> %s: Download cb failed.", fn);
  else crl = parseFile(f);
  fclose(f);
  unlink(path.c_str());
  vltLog(3, "[===> %s: Returning downloaded CRL: %p!", fn, static_cast<void*>(crl));
  return crl;
}

int crlDownloadOverHttp(const char* uri, FILE* file) {
  if (!uri || !file) return -1;
  if (strncasecmp(uri, "http://", 7) != 0 && strncasecmp(uri, "https://", 8) != 0) return 0;
  std::vector<unsigned char> body;
  HttpFetchLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.stallTimeoutMs = 2000;
  limits.totalTimeoutMs = 15000;
  // 16u << 20 is 16777216 bytes, or 16 MiB.
  limits.maxBytes = 16u << 20;
  if (httpFetch(uri, nullptr, nullptr, limits, body) != 0) return -1;
  if (!body.empty() && fwrite(body.data(), 1, body.size(), file) != body.size()) return -1;
  return 0;
}
