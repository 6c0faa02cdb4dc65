#include "twin/key.h"

#include <array>
#include <atomic>
#include <mutex>
#include <ostream>

namespace twin {

namespace {

// An open-addressed table of interned texts. Slots are only ever filled,
// never emptied, so readers probe without a lock; writers take turns on mu and
// publish each new text with a release store. The texts live as long as the
// process (the table reaches them all, so they are no leak).
class Interned {
 public:
  static Interned& Get() {
    static Interned* table = new Interned();
    return *table;
  }

  // The shared text equal to s, or null when the table is full.
  const std::string* Find(std::string_view s) {
    const std::size_t h = Hash(s);
    for (std::size_t i = 0; i < kSlots; ++i) {
      const std::string* at = slots_[(h + i) & (kSlots - 1)].load(std::memory_order_acquire);
      if (at == nullptr) return Insert(s, h);
      if (*at == s) return at;
    }
    return nullptr;
  }

  const std::string* Empty() const { return &empty_; }

 private:
  // Twice as many slots as texts: probes stay short.
  static constexpr std::size_t kSlots = 2 * Key::kInternedCount;

  static std::size_t Hash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  const std::string* Insert(std::string_view s, std::size_t h) {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < kSlots; ++i) {
      std::atomic<const std::string*>& slot = slots_[(h + i) & (kSlots - 1)];
      const std::string* at = slot.load(std::memory_order_relaxed);
      if (at == nullptr) {
        if (count_ == Key::kInternedCount) return nullptr;
        ++count_;
        const std::string* made = new std::string(s);
        slot.store(made, std::memory_order_release);
        return made;
      }
      if (*at == s) return at;
    }
    return nullptr;
  }

  std::mutex mu_;
  std::size_t count_ = 0;
  const std::string empty_;
  std::array<std::atomic<const std::string*>, kSlots> slots_{};
};

}  // namespace

std::uintptr_t Key::emptyBits() noexcept {
  static const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(Interned::Get().Empty());
  return bits;
}

Key::Key() noexcept : bits_(emptyBits()) {}

Key::Key(std::string_view text) {
  if (text.empty()) {
    bits_ = emptyBits();
    return;
  }
  const std::string* shared = text.size() <= kInternedMax ? Interned::Get().Find(text) : nullptr;
  bits_ = shared ? reinterpret_cast<std::uintptr_t>(shared) : own(text);
}

std::uintptr_t Key::own(std::string_view text) {
  return reinterpret_cast<std::uintptr_t>(new std::string(text)) | 1;
}

void Key::release() noexcept { delete reinterpret_cast<std::string*>(bits_ & ~std::uintptr_t{1}); }

std::ostream& operator<<(std::ostream& os, const Key& k) { return os << k.str(); }

}  // namespace twin
