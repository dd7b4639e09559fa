// The sign-up proof of work: SHA-256 over "vantrel v1 signup pow", the account identifier and
// an 8-byte big-endian nonce must start with at least `bits` zero bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vn::client {

inline const Sentinel ErrPoWBits{"client: proof-of-work bits must be at most 256"};

// Leading zero bits of the proof-of-work hash for this account and nonce (256 for all zero).
int PoWZeroBits(std::string_view account, uint64_t nonce);

// Whether the nonce proves `bits` of work; bits of 0 or less always hold.
bool PoWValid(std::string_view account, uint64_t nonce, int bits);

// The first nonce from 0 upward that proves `bits` of work: 0 at once for bits of 0 or less,
// which always hold. Bits above 256 are refused at once with ErrPoWBits; the search stops
// with the context's error at its deadline or when it is cancelled.
Result<uint64_t> SolvePoW(const Context& ctx, std::string_view account, int bits);

}  // namespace vn::client
