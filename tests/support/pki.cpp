/*
 * Makes test keys, certificates, CRLs and OCSP responses by running the openssl command-line tool
 * and leaving its files in the caller's directory. makeTestPki and PkiBuilder report a failure as
 * text, empty for success, while the CertFiles helpers throw. PkiBuilder's issue remembers the
 * key, issuer and database that go with a certificate name, and later calls look them up. An
 * issuer therefore has to be issued before what it signs, and a certificate before it is revoked
 * or asked about over OCSP.
 */
#include "support/pki.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

namespace testsupport {

// Gives -1 when the pipe cannot be opened or the shell does not exit normally. A program that is
// not found comes back as the shell's own 127.
int runCommand(const std::string& command, std::string* output) {
  std::string full = command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The output is read to its end first, since closing the pipe early would lose text and could
  // kill the child with SIGPIPE.
  int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Turns an exit status into the error convention used here: nothing for 0, otherwise the command
// with its output, so a failed test shows which call went wrong.
std::string step(const std::string& cmd) {
  std::string out;
  if (runCommand(cmd, &out) != 0) return cmd + ": " + out;
  return "";
}

}  // namespace

// The paths in pki are filled in before a command runs, so after a failure some may name files
// that do not exist.
std::string makeTestPki(const std::filesystem::path& dir, const std::string& hostName, TestPki& pki) {
  std::filesystem::create_directories(dir);
  pki.dir = dir;
  pki.hostName = hostName;
  pki.caCert = dir / "ca.pem";
  pki.caKey = dir / "ca.key";
  pki.serverCert = dir / "server.pem";
  pki.serverKey = dir / "server.key";
  pki.selfSignedCert = dir / "self.pem";
  pki.selfSignedKey = dir / "self.key";
  pki.expiredCert = dir / "expired.pem";
  pki.expiredKey = dir / "expired.key";
  const auto ext = dir / "server.ext";
  // The temporary stream closes at the end of the statement, so the text is on disk before openssl
  // reads it. The same holds for the other files written this way.
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:" << hostName << "\n";
  const auto reqConf = dir / "req.cnf";
  // Shared by the four req commands. Their -subj replaces CN=unused, and -extensions picks v3_ca
  // or v3_srv for the two self-signed certificates.
  std::ofstream(reqConf) << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=unused\n"
                            "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                            "subjectKeyIdentifier=hash\n[v3_srv]\nbasicConstraints=CA:FALSE\n"
                            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
                         << hostName << "\n";
  // openssl ca back-dates the expired certificate.
  const auto caConf = dir / "ca.cnf";
  // openssl itself expands $dir from the dir line. Extensions come from the srv section, as
  // copy_extensions=none ignores those of the request.
  std::ofstream(caConf) << "[ca]\ndefault_ca=test\n[test]\ndir=" << dir.string()
                        << "\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\nserial=$dir/serial\n"
                           "default_md=sha256\npolicy=any\nunique_subject=no\ncopy_extensions=none\n"
                           "x509_extensions=srv\n[any]\ncommonName=supplied\n[srv]\nbasicConstraints=CA:FALSE\n"
                           "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
                        << hostName << "\n";
  // openssl ca refuses to run without a database file, but an empty one will do. The serial is
  // hexadecimal, so the expired certificate gets 0x1000, distinct from the 2 given to the server
  // certificate of the same CA.
  std::ofstream(dir / "index.txt");
  std::ofstream(dir / "serial") << "1000\n";
  const std::string subj = "/CN=" + hostName;
  // The order matters: the CA pair comes first because it signs the server and expired
  // certificates, and each request comes before the command that signs it.
  for (const std::string& cmd : {
           "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/CN=Portivo Test CA' -keyout " +
               q(pki.caKey) + " -out " + q(pki.caCert) + " -config " + q(reqConf) + " -extensions v3_ca",
           "openssl req -config " + q(reqConf) + " -newkey rsa:2048 -nodes -sha256 -subj '" + subj + "' -keyout " + q(pki.serverKey) + " -out " +
               q(dir / "server.csr"),
           "openssl x509 -req -sha256 -days 30 -in " + q(dir / "server.csr") + " -CA " + q(pki.caCert) + " -CAkey " +
               q(pki.caKey) + " -set_serial 2 -extfile " + q(ext) + " -out " + q(pki.serverCert),
           "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '" + subj + "' -keyout " +
               q(pki.selfSignedKey) + " -out " + q(pki.selfSignedCert) + " -config " + q(reqConf) + " -extensions v3_srv",
           "openssl req -config " + q(reqConf) + " -newkey rsa:2048 -nodes -sha256 -subj '" + subj + "' -keyout " + q(pki.expiredKey) + " -out " +
               q(dir / "expired.csr"),
           "openssl ca -batch -notext -config " + q(caConf) + " -cert " + q(pki.caCert) + " -keyfile " + q(pki.caKey) +
               " -startdate 20200101000000Z -enddate 20200201000000Z -in " + q(dir / "expired.csr") + " -out " +
               q(pki.expiredCert),
       }) {
    std::string err = step(cmd);
    if (!err.empty()) return err;
  }
  return "";
}

// The directory is created from dir_, because the parameter has been moved from by then.
PkiBuilder::PkiBuilder(std::filesystem::path dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

// Uses gmtime_r because the closing Z means UTC. With a four-digit year the text is 15 characters
// long.
std::string PkiBuilder::timeText(long offsetSeconds) {
  time_t t = time(nullptr) + offsetSeconds;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

// A name that was not issued here falls back to rsa-a, the default of CertSpec, so the result is a
// path and not proof that the name is known.
std::filesystem::path PkiBuilder::key(const std::string& name) const {
  auto it = keyOf_.find(name);
  return keyFile(it == keyOf_.end() ? "rsa-a" : it->second);
}

// A key is generated once per pool name and then reused, so certificates naming the same pool
// share a key, while rsa-a and rsa-b differ.
std::string PkiBuilder::ensureKey(const std::string& pool) {
  auto file = keyFile(pool);
  if (std::filesystem::exists(file)) return "";
  std::string alg;
  // The sized names are tested before the bare rsa prefix, which would match them too: rsa-1024
  // would otherwise get 2048 bits. A name matching no branch gets P-256.
  if (pool.rfind("rsa-1024", 0) == 0) alg = "-algorithm RSA -pkeyopt rsa_keygen_bits:1024";
  else if (pool.rfind("rsa-4096", 0) == 0) alg = "-algorithm RSA -pkeyopt rsa_keygen_bits:4096";
  else if (pool.rfind("rsa", 0) == 0) alg = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  else if (pool == "ec-p521") alg = "-algorithm EC -pkeyopt ec_paramgen_curve:P-521";
  else alg = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  return step("openssl genpkey " + alg + " -out " + q(file));
}

// An existing index.txt marks the database as set up. Writing it again would forget the issued and
// revoked certificates and restart the serials.
std::string PkiBuilder::ensureDatabase(const std::string& name) {
  auto db = dir_ / (name + ".db");
  if (std::filesystem::exists(db / "index.txt")) return "";
  std::filesystem::create_directories(db);
  std::ofstream(db / "index.txt");
  std::ofstream(db / "index.txt.attr") << "unique_subject = no\n";
  // Shared by all builders in the process and raised before use: the first database starts at
  // 0x1100, the second at 0x1200. Serials of two databases stay apart for the first 256
  // certificates in each.
  static int serialBase = 0x1000;
  std::ofstream(db / "serial") << std::hex << (serialBase += 0x100) << "\n";
  std::ofstream(db / "crlnumber") << "01\n";
  return "";
}

// Rewritten at each call with the same text for a given database. The req and dn sections let
// openssl req read this file as well as openssl ca.
std::string PkiBuilder::caConfig(const std::string& database) {
  auto db = dir_ / (database + ".db");
  auto conf = db / "ca.cnf";
  std::ofstream(conf) << "[ca]\ndefault_ca=c\n[c]\ndatabase=" << (db / "index.txt").string() << "\nnew_certs_dir="
                      << db.string() << "\nserial=" << (db / "serial").string() << "\ncrlnumber="
                      << (db / "crlnumber").string()
                      << "\ndefault_md=sha256\npolicy=any\nunique_subject=no\ncopy_extensions=none\n"
                         "default_crl_days=7\n[any]\ncommonName=optional\n[req]\ndistinguished_name=dn\n[dn]\n";
  return conf.string();
}

std::string PkiBuilder::issue(const CertSpec& spec) {
  if (std::string e = ensureKey(spec.key); !e.empty()) return e;
  keyOf_[spec.name] = spec.key;
  // An issuer named root records its own certificate and those it signs in root.db. Setting
  // spec.database to other sends a record to other.db instead, where makeCrl for root does not see
  // it.
  std::string database = spec.database.empty() ? (spec.issuer.empty() ? spec.name : spec.issuer) : spec.database;
  if (std::string e = ensureDatabase(database); !e.empty()) return e;
  dbOf_[spec.name] = database;
  issuerOf_[spec.name] = spec.issuer;
  std::string conf = caConfig(database);
  auto ext = dir_ / (spec.name + ".ext");
  // The section name x has to match the -extensions x passed to openssl ca below.
  std::ofstream(ext) << "[x]\n" << spec.extensions << "\n";
  auto csr = dir_ / (spec.name + ".csr");
  std::string e = step("openssl req -new -config " + q(conf) + " -key " + q(keyFile(spec.key)) + " -subj '" +
                       spec.subject + "' -out " + q(csr));
  if (!e.empty()) return e;
  // Starting 86400 seconds back makes the certificate valid at once, even for a peer whose clock
  // runs a little behind.
  std::string start = spec.startDate.empty() ? timeText(-86400) : spec.startDate;
  std::string end = spec.endDate.empty() ? timeText(30 * 86400) : spec.endDate;
  // A self-signed certificate uses its own pool key. Otherwise the issuer's certificate file must
  // already exist, and key() finds the pool it was issued with.
  std::string signer = spec.issuer.empty() ? "-selfsign -keyfile " + q(keyFile(spec.key))
                                           : "-cert " + q(cert(spec.issuer)) + " -keyfile " + q(key(spec.issuer));
  return step("openssl ca -batch -notext -config " + q(conf) + " " + signer + " -md " + spec.digest + " -in " + q(csr) +
              " -out " + q(cert(spec.name)) + " -extfile " + q(ext) + " -extensions x -startdate " + start +
              " -enddate " + end);
}

// Only marks the entry in the database, so CRLs and OCSP responses made earlier do not change. The
// name must have been issued by another certificate, whose key signs here.
std::string PkiBuilder::revoke(const std::string& name, const std::string& reason) {
  std::string issuer = issuerOf_[name];
  std::string conf = caConfig(dbOf_[name]);
  return step("openssl ca -config " + q(conf) + " -cert " + q(cert(issuer)) + " -keyfile " + q(key(issuer)) +
              " -revoke " + q(cert(name)) + " -crl_reason " + reason);
}

// Lists what is revoked in the issuer's own database at this moment, so call revoke first. That
// database must already have been created by issue.
std::string PkiBuilder::makeCrl(const std::string& issuer, const std::filesystem::path& out, int days) {
  std::string conf = caConfig(issuer);
  return step("openssl ca -gencrl -config " + q(conf) + " -cert " + q(cert(issuer)) + " -keyfile " + q(key(issuer)) +
              " -crldays " + std::to_string(days) + " -out " + q(out));
}

// Needs no running responder: the first command writes a request file, the second answers it from
// the index where issue recorded the certificate. The issuer signs the response itself, and
// without a nonce it is not tied to one request.
std::string PkiBuilder::makeOcspResponse(const std::string& name, const std::string& issuer,
                                         const std::filesystem::path& out) {
  auto req = dir_ / (name + ".ocspreq");
  std::string e = step("openssl ocsp -no_nonce -issuer " + q(cert(issuer)) + " -cert " + q(cert(name)) + " -reqout " +
                       q(req));
  if (!e.empty()) return e;
  return step("openssl ocsp -index " + q(indexOf(dbOf_[name])) + " -rsigner " + q(cert(issuer)) + " -rkey " +
              q(key(issuer)) + " -CA " + q(cert(issuer)) + " -reqin " + q(req) + " -respout " + q(out) + " -ndays 1");
}

namespace {
// Puts the command and its output into the exception, for helpers whose return value has no room
// for an error.
void runOrThrow(const std::string& cmd) {
  std::string output;
  if (runCommand(cmd, &output) != 0) throw std::runtime_error("command failed: " + cmd + "\n" + output);
}
}  // namespace

// Both alternative names are needed: a client connecting by address checks the IP entry, one
// connecting by name the DNS entry.
CertFiles makeSelfSigned(const std::filesystem::path& dir, const std::string& name) {
  CertFiles f{dir / (name + ".crt"), dir / (name + ".key")};
  runOrThrow("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1"
             " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + f.key.string() + " -out " + f.cert.string());
  return f;
}

// The name serves as file stem and as common name. CA:TRUE is what lets verifiers accept
// certificates signed with this key.
CertFiles makeCa(const std::filesystem::path& dir, const std::string& name) {
  CertFiles f{dir / (name + ".crt"), dir / (name + ".key")};
  runOrThrow("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + name +
             " -addext basicConstraints=critical,CA:TRUE -keyout " + f.key.string() + " -out " + f.cert.string());
  return f;
}

CertFiles makeSignedClient(const std::filesystem::path& dir, const std::string& name, const CertFiles& ca,
                           const std::string& commonName) {
  CertFiles f{dir / (name + ".crt"), dir / (name + ".key")};
  auto csr = dir / (name + ".csr");
  runOrThrow("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + commonName +
             " -keyout " + f.key.string() + " -out " + csr.string());
  // The serial file is created at the first signing and continued by later ones, so clients of one
  // CA get different serials.
  runOrThrow("openssl x509 -req -days 2 -in " + csr.string() + " -CA " + ca.cert.string() + " -CAkey " +
             ca.key.string() + " -CAcreateserial -out " + f.cert.string());
  return f;
}

}  // namespace testsupport
