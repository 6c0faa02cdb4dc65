// A list kept as its JSON text, for Compacted values.
//
// The text is kept with the phrases that blocks repeat ("type":"text",
// "elements":[ ...) each replaced by one byte from 0x01 to 0x1F: the writer
// escapes every control character, so its text never holds those bytes
// raw, and each stands for its phrase alone. Header and text share one
// allocation; holds are counted atomically, like a shared_ptr's. The tree is
// read from the text at most once, on the first list(), from whichever
// thread asks first, and kept until the last hold goes.
#ifndef TWIN_PLATFORM_COMPACT_LIST_H_
#define TWIN_PLATFORM_COMPACT_LIST_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "twin/value.h"

namespace twin {

class CompactList {
 public:
  // A new list holding the writer's text json, with one hold (for a
  // CompactRef to adopt). may_name_url: some text in it begins with "http".
  // html_bytes: it holds < > or &.
  static const CompactList* Make(std::string_view json, bool may_name_url, bool html_bytes);

  CompactList(const CompactList&) = delete;
  CompactList& operator=(const CompactList&) = delete;

  // Appends the JSON text, with < > & as \u003c \u003e \u0026 when html.
  void AppendJSON(std::string* out, bool html = false) const;
  std::string JSON() const {
    std::string out;
    AppendJSON(&out);
    return out;
  }
  // Equal texts: equal lists.
  bool SameText(const CompactList& o) const { return kept() == o.kept(); }
  // The bytes kept for the text (phrases replaced).
  std::size_t kept_size() const { return size_; }
  bool may_name_url() const { return may_name_url_; }
  bool html_bytes() const { return html_bytes_; }

  // The tree, read from the text on the first call.
  const ListRef& list() const;
  // The tree when some list() has read it, else null.
  const List* read() const {
    const ListRef* l = list_.load(std::memory_order_acquire);
    return l ? l->get() : nullptr;
  }
  // A tree of its own, read from the text now, shared with nothing.
  Value ReadFresh() const;

 private:
  friend class CompactRef;
  friend class ValueTeardown;
  CompactList(std::uint32_t size, bool may_name_url, bool html_bytes) noexcept
      : size_(size), may_name_url_(may_name_url), html_bytes_(html_bytes) {}
  ~CompactList() { delete list_.load(std::memory_order_relaxed); }
  std::string_view kept() const { return {reinterpret_cast<const char*>(this + 1), size_}; }
  void Hold() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Drop() const noexcept;
  // Whether one hold is all there is.
  bool sole() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }

  mutable std::atomic<std::uint32_t> refs_{1};
  const std::uint32_t size_;
  const bool may_name_url_;
  const bool html_bytes_;
  mutable std::atomic<const ListRef*> list_{nullptr};
  // The kept bytes follow the object.
};

}  // namespace twin

#endif  // TWIN_PLATFORM_COMPACT_LIST_H_
