// Zip archives made on the spot, signatures, and a static HTTPS server on loopback for the
// update feed and its archives.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account-server/tls.h"
#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/fs.h"

namespace vn::app::testing {

// Makes what an update test publishes: MakeZip turns a list of members into real zip bytes, Sign
// signs such bytes and encodes the signature as Base64, and the server hands bodies out by path.
// Member names are passed on unchecked, so a test can build archives with unsafe names or links.
// The server answers on threads other than the test's, so its files and hit counts are shared
// under one mutex.
struct Member {
  std::string name;
  std::string content;
  mode_t mode = 0644;
  bool symlink = false;
};

// The bytes of a zip archive with these members, in order (made in `dir`).
inline std::string MakeZip(const std::string& dir, const std::vector<Member>& members) {
  // Shared by all calls, so archives made in the same folder get different file names.
  static int n = 0;
  const std::string path = dir + "/made-" + std::to_string(n++) + ".zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const Member& m : members) {
    zip_int64_t i;
    if (!m.name.empty() && m.name.back() == '/') {
      i = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves ownership with the caller, and libzip reads the buffer only in
      // zip_close, so `members` must live until then. For a symbolic link the content is the
      // link's target.
      zip_source_t* s = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
      i = zip_file_add(z, m.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    EXPECT_GE(i, 0) << m.name << ": " << zip_strerror(z);
    const mode_t type = m.symlink ? S_IFLNK : (m.name.back() == '/' ? S_IFDIR : S_IFREG);
    // The Unix type and mode go in the upper 16 bits: a regular file with 0644 is 0x81A4, stored
    // as 0x81A40000.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(type | m.mode) << 16);
  }
  // Closing is what writes the archive, so the file can be read back only after this.
  EXPECT_EQ(zip_close(z), 0);
  Result<Bytes> bytes = RealFS().ReadFile(path, 64 << 20);
  EXPECT_TRUE(bytes.has_value());
  return std::string(bytes->begin(), bytes->end());
}

inline std::string Sign(const crypto::Ed25519PrivateKey& priv, const std::string& data) {
  auto sig = crypto::Ed25519Sign(priv, AsBytes(data));
  return Base64Encode(sig);
}

// Serves files from memory over HTTPS on 127.0.0.1 with a certificate made for the test.
class StaticHttpsServer {
 public:
  StaticHttpsServer() {
    cert_ = vn::testing::MakeSelfSignedCert().value();
    BIO* cb = BIO_new_mem_buf(cert_.cert_pem.data(), static_cast<int>(cert_.cert_pem.size()));
    BIO* kb = BIO_new_mem_buf(cert_.key_pem.data(), static_cast<int>(cert_.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO_free(kb);
    server_ = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's SSL context holds its own references, so these can be released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Counted before the lookup, so requests answered with 404 count too.
      ++hits_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port is known, and Url() usable, once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~StaticHttpsServer() {
    // listen_after_bind blocks the thread until the server is stopped; joining first would wait
    // forever.
    server_->stop();
    thread_.join();
  }
  void Put(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(body);
  }
  int Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    // A path never asked for gets an entry of 0 here, which is why this method is not const.
    return hits_[path];
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The certificate is self-signed, so it also serves as the authority a client has to accept.
  const std::string& CaPem() const { return cert_.cert_pem; }

 private:
  vn::testing::TestCert cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

}  // namespace vn::app::testing
