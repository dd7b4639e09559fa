// A self-signed certificate made on the spot, so the test servers can speak HTTPS and the
// clients can be handed the certificate as their only trusted authority.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vn::testing {

struct TestCert {
  std::string cert_pem;  // the certificate, also the authority a client trusts
  std::string key_pem;   // its private key (PKCS#8)
};

inline const Sentinel ErrCert{"testing: cannot make certificate"};

// A P-256 certificate valid for a day, naming "localhost" and 127.0.0.1 (and any further
// DNS names given) as subject alternative names.
Result<TestCert> MakeSelfSignedCert(const std::vector<std::string>& dns_names = {});

}  // namespace vn::testing
