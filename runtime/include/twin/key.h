// A map key: a text of eight bytes' footprint.
//
// Records hold the same few keys over and over ("type", "text", "ts"), so a
// key is a pointer to one shared, immutable copy of its text: keys up to
// kInternedMax bytes are interned in a process-wide table the first time they
// are made, and live as long as the process. Once that table is full, and for
// longer keys, a key owns a copy of its own instead. Either way it reads as
// the std::string it holds, and compares by its bytes.
//
// Thread safety: keys may be made, copied and destroyed from any thread; a
// single Key object is as thread-compatible as a std::string.
#ifndef TWIN_KEY_H_
#define TWIN_KEY_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace twin {

class Key {
 public:
  // Keys longer than this are never interned.
  static constexpr std::size_t kInternedMax = 48;
  // How many distinct keys the table takes; later ones are owned.
  static constexpr std::size_t kInternedCount = 16384;

  Key() noexcept;
  Key(std::string_view text);  // NOLINT: keys are made from any text
  Key(const std::string& text) : Key(std::string_view(text)) {}  // NOLINT
  Key(const char* text) : Key(std::string_view(text)) {}         // NOLINT
  Key(const Key& o) : bits_(o.owned() ? own(o.str()) : o.bits_) {}
  Key(Key&& o) noexcept : bits_(std::exchange(o.bits_, emptyBits())) {}
  Key& operator=(const Key& o) {
    if (this != &o) {
      Key copy(o);
      std::swap(bits_, copy.bits_);
    }
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    std::swap(bits_, o.bits_);
    return *this;
  }
  ~Key() {
    if (owned()) release();
  }

  const std::string& str() const noexcept {
    return *reinterpret_cast<const std::string*>(bits_ & ~std::uintptr_t{1});
  }
  operator const std::string&() const noexcept { return str(); }  // NOLINT
  operator std::string_view() const noexcept { return str(); }    // NOLINT

  // The std::string reads the runtime uses.
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  bool empty() const noexcept { return str().empty(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  char operator[](std::size_t i) const noexcept { return str()[i]; }
  char front() const noexcept { return str().front(); }
  char back() const noexcept { return str().back(); }
  bool starts_with(std::string_view s) const noexcept { return str().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return str().ends_with(s); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept {
    return str().find(s, pos);
  }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return str().find(c, pos); }
  std::size_t rfind(char c, std::size_t pos = std::string::npos) const noexcept {
    return str().rfind(c, pos);
  }
  std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const {
    return str().substr(pos, n);
  }
  int compare(std::string_view s) const noexcept { return std::string_view(str()).compare(s); }

  friend bool operator==(const Key& a, const Key& b) noexcept {
    return a.bits_ == b.bits_ || a.str() == b.str();
  }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const Key& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const Key& a, const char* b) noexcept {
    return std::string_view(a.str()) == b;
  }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept {
    if (a.bits_ == b.bits_) return std::strong_ordering::equal;
    return Order(a.str(), b.str());
  }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept {
    return Order(a.str(), b);
  }
  friend std::strong_ordering operator<=>(const Key& a, const std::string& b) noexcept {
    return std::string_view(a.str()) <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Key& a, const char* b) noexcept {
    return std::string_view(a.str()) <=> std::string_view(b);
  }
  friend std::string operator+(const Key& a, std::string_view b) {
    std::string out(a.str());
    out.append(b);
    return out;
  }
  friend std::string operator+(std::string_view a, const Key& b) {
    std::string out(a);
    out.append(b.str());
    return out;
  }
  friend std::ostream& operator<<(std::ostream& os, const Key& k);

  // Byte order, as std::string_view compares. Keys mostly differ in their
  // first byte, which settles the order without a call to memcmp.
  static std::strong_ordering Order(std::string_view a, std::string_view b) noexcept {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
      return static_cast<unsigned char>(a.front()) <=> static_cast<unsigned char>(b.front());
    }
    return a <=> b;
  }

  // Whether this key owns its text (the table was full, or the key too long).
  bool owned() const noexcept { return (bits_ & 1) != 0; }

 private:
  static std::uintptr_t emptyBits() noexcept;
  static std::uintptr_t own(std::string_view text);
  void release() noexcept;

  // An interned const std::string*, or an owned std::string* with the low bit set.
  std::uintptr_t bits_;
};

}  // namespace twin

#endif  // TWIN_KEY_H_
