/*
 * The deterministic and buffered sources share one scheme: hand out what is left of a fixed block,
 * refill it once the read position reaches its end, and repeat until the request is met. Both
 * start with that position at the end, so the first draw fills the block. The fixed source copies
 * from its own byte string instead, and the system source keeps no state.
 */
#include "base/random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crypto/crypto.h"

namespace vn {

RandomSource::~RandomSource() = default;

namespace {
class SystemRandomSource final : public RandomSource {
 public:
  void Fill(std::span<uint8_t> out) override { crypto::RandomBytes(out); }
};
}  // namespace

RandomSource& SystemRandom() {
  static SystemRandomSource src;
  return src;
}

DeterministicRandom::DeterministicRandom(ByteView seed) : seed_(seed.begin(), seed.end()) {}
DeterministicRandom::DeterministicRandom(std::string_view seed) : DeterministicRandom(AsBytes(seed)) {}

void DeterministicRandom::Fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (pos_ == sizeof buf_) {
      uint8_t counter[8];
      for (int i = 0; i < 8; i++) counter[i] = static_cast<uint8_t>(block_ >> (8 * i));
      crypto::Shake256Into({seed_, ByteView(counter)}, buf_);
      block_++;
      pos_ = 0;
    }
    // pos_ carries over between calls: a draw of 100 bytes and then one of 50 takes 36 from block
    // 0 and 14 from block 1.
    size_t n = std::min(sizeof buf_ - pos_, out.size() - done);
    std::memcpy(out.data() + done, buf_ + pos_, n);
    pos_ += n;
    done += n;
  }
}

BufferedRandom::~BufferedRandom() { crypto::SecureZero(buf_, sizeof buf_); }

void BufferedRandom::Fill(std::span<uint8_t> out) {
  // Held through the refill as well, so two threads never get the same buffered bytes.
  std::lock_guard lock(mu_);
  size_t done = 0;
  while (done < out.size()) {
    if (pos_ == sizeof buf_) {
      if (out.size() - done >= sizeof buf_) {  // the rest of a large draw comes straight from the source
        src_.Fill(out.subspan(done));
        return;
      }
      src_.Fill(buf_);
      pos_ = 0;
    }
    const size_t n = std::min(sizeof buf_ - pos_, out.size() - done);
    std::memcpy(out.data() + done, buf_ + pos_, n);
    std::memset(buf_ + pos_, 0, n);  // handed out: no copy stays behind
    pos_ += n;
    done += n;
  }
}

void FixedRandom::Fill(std::span<uint8_t> out) {
  if (out.size() > Remaining()) {
    std::fprintf(stderr, "FixedRandom: asked for %zu bytes, %zu left\n", out.size(), Remaining());
    std::abort();
  }
  // An empty span may carry a null pointer, which memcpy does not accept even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size());
  pos_ += out.size();
}

}  // namespace vn
