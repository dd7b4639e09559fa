// Bitwarden's card, identity and SSH-key members as item fields (in sections "Card", "Identity"
// and "SSH key"). The Bitwarden connector and the import of Bitwarden's JSON export read these
// items alike.
#pragma once

#include <string_view>

namespace vn::pw::model {

// One row of a field table: the member, the field it becomes, whether it is concealed.
struct BitwardenSubField {
  std::string_view member;
  std::string_view name;
  bool concealed;
};

inline constexpr BitwardenSubField kBitwardenCardFields[] = {
    {"cardholderName", "Cardholder name", false}, {"brand", "Brand", false},         {"number", "Number", true},
    {"expMonth", "Expiry month", false},          {"expYear", "Expiry year", false}, {"code", "Security code", true},
};

inline constexpr BitwardenSubField kBitwardenIdentityFields[] = {
    {"title", "Title", false},
    {"firstName", "First name", false},
    {"middleName", "Middle name", false},
    {"lastName", "Last name", false},
    {"company", "Company", false},
    {"email", "Email", false},
    {"phone", "Phone", false},
    {"username", "Username", false},
    {"address1", "Address 1", false},
    {"address2", "Address 2", false},
    {"address3", "Address 3", false},
    {"city", "City", false},
    {"state", "State", false},
    {"postalCode", "Postal code", false},
    {"country", "Country", false},
    {"ssn", "SSN", true},
    {"passportNumber", "Passport number", true},
    {"licenseNumber", "License number", true},
};

inline constexpr BitwardenSubField kBitwardenSSHKeyFields[] = {
    {"privateKey", "Private key", true},
    {"publicKey", "Public key", false},
    {"keyFingerprint", "Fingerprint", false},
};

}  // namespace vn::pw::model
